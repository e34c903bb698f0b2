// The player page: opens a FLIC file, plays it at its delay, steps and scrubs,
// shows its facts and postage stamp, exports pages and the edited animation.
// Only the page being shown is in memory: every page is drawn by the module
// from the one before (see flic.js).
import * as flic from './flic.js';

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const context = canvas.getContext('2d');

// Lateness of a page past its due time that a 60 Hz display's frame explains.
const LATE_MS = 1000 / 60 + 4;

const player = {
  animation: null,
  name: '',
  edited: false,
  current: 1,
  playable: 0, // pages from the first that can be read
  playing: false,
  image: null, // the one ImageData the pages are drawn into
  due: 0, // when the next page is due, in performance.now() time
  checked: false, // every page known to read, so the module may edit the file
  stats: newStats(0),
};

// What playing did since play(), on the page's own clock (performance.now):
// the clock runs in stretches, a new one starting where a late page starts
// it again; clockMs adds up each stretch from when its first page was due to
// its last display frame.
function newStats(due) {
  return {
    shown: 0, decoded: 0, skipped: 0, late: 0, worstLateMs: 0, clockMs: 0, stretches: 1,
    stretchDue: due,
  };
}

// A failure as a sentence for people: what could not be done and why, in the
// module's words where it has some; anything else is a fault of the page.
function failure(what, error) {
  const known = error instanceof flic.FlicError || error instanceof RangeError;
  const why = known ? error.message : 'something went wrong in the page itself';
  if (!known) console.warn(error);
  const text = `${what}: ${why}`;
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

function showMessage(text, isError = false) {
  const message = $('message');
  message.hidden = text === '';
  message.textContent = text;
  message.className = isError ? 'error' : '';
}

function baseName() {
  return player.name.replace(/\.[^.]*$/, '') || 'animation';
}

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// The page cannot be read: everything before it still plays, and the page says where the damage is.
function damaged(error) {
  player.playable = error.page - 1;
  const offset = player.animation.damage()?.offset;
  const where = offset !== undefined && !/ at byte /.test(error.message) ? ` (damage at byte ${offset})` : '';
  const shown = player.playable > 0
    ? `pages 1 to ${player.playable} of ${player.animation.frames} are shown`
    : 'no page can be shown';
  showMessage(`Damaged file: ${error.message}${where}; ${shown}.`, true);
  $('edit-note').textContent = 'a damaged file is not edited; its FLC export is a repaired copy of the pages that read';
  updateControls();
  markFrames();
}

// Draws page n (its predecessors too, when the module has to); false when it cannot be read.
function show(n) {
  try {
    player.animation.imageData(n, player.image);
  } catch (error) {
    if (!(error instanceof flic.FlicError) || error.page === undefined) throw error;
    damaged(error);
    return false;
  }
  context.putImageData(player.image, 0, 0);
  player.current = n;
  player.stats.shown += 1;
  player.stats.decoded += 1;
  $('scrub').value = String(n);
  $('page-number').textContent = `${n} / ${player.playable}`;
  updateMoveButtons();
  markCurrentFrame(!player.playing);
  return true;
}

function nextPage(n) {
  return n >= player.playable ? 1 : n + 1;
}

// One display frame: the pages that have come due since the last one are
// decoded in order and the last of them is shown, so the animation keeps its
// time even when its delay is shorter than the display's frame.
function tick(now) {
  if (!player.playing) return;
  const delay = Math.max(player.animation.delayMs, 1);
  if (now >= player.due) {
    const late = now - player.due;
    let n = player.current;
    let due = player.due;
    while (now >= due + delay && player.animation.delayMs > 0) {
      n = nextPage(n);
      try {
        player.animation.decode(n);
      } catch (error) {
        if (!(error instanceof flic.FlicError) || error.page === undefined) throw error;
        damaged(error);
        break;
      }
      player.stats.decoded += 1;
      player.stats.skipped += 1;
      due += delay;
    }
    if (player.playable > 0 && show(nextPage(n))) {
      // A page shown later than one display frame after it was due is late;
      // it starts the clock again rather than hurrying the pages after it.
      const stats = player.stats;
      if (player.animation.delayMs === 0) {
        player.due = now;
      } else if (late > LATE_MS) {
        stats.late += 1;
        stats.clockMs += now - stats.stretchDue;
        stats.stretches += 1;
        player.due = now + delay;
        stats.stretchDue = player.due;
      } else {
        player.due = due + delay;
      }
      if (player.animation.delayMs > 0) stats.worstLateMs = Math.max(stats.worstLateMs, late);
      stats.lastShownAt = now;
    }
  }
  if (player.playable === 0) {
    pause();
    return;
  }
  requestAnimationFrame(tick);
}

function play() {
  if (player.playing || player.playable === 0) return;
  player.playing = true;
  player.due = performance.now() + player.animation.delayMs;
  player.stats = newStats(player.due);
  $('play').textContent = 'Pause';
  requestAnimationFrame(tick);
}

function pause() {
  player.playing = false;
  $('play').textContent = 'Play';
  markCurrentFrame(true);
}

function step(by) {
  pause();
  if (player.playable === 0) return;
  const n = ((player.current - 1 + by) % player.playable + player.playable) % player.playable + 1;
  show(n);
}

function updateControls() {
  const { animation } = player;
  const scrub = $('scrub');
  scrub.max = String(Math.max(player.playable, 1));
  scrub.disabled = player.playable < 2;
  $('page-number').textContent = `${Math.min(player.current, player.playable)} / ${player.playable}`;
  for (const id of ['export-png', 'export-flc']) $(id).disabled = player.playable === 0;
  for (const id of ['play', 'previous', 'next']) $(id).disabled = player.playable < 2;
  $('delete-page').disabled = animation.frames < 2 || player.playable < animation.frames;
  updateMoveButtons();
  $('set-delay').disabled = player.playable < animation.frames;
  $('delay').disabled = $('set-delay').disabled;
  $('delay').value = String(animation.delayMs);
}

function updateMoveButtons() {
  const { animation } = player;
  const whole = player.playable === animation.frames;
  $('move-earlier').disabled = player.current <= 1 || !whole;
  $('move-later').disabled = player.current >= animation.frames || !whole;
}

function describeFile() {
  const { animation } = player;
  const facts = [
    ['file', player.name + (player.edited ? ' (edited)' : '')],
    ['kind', animation.kind === 'FLI' ? 'FLI (read only: edits are saved as FLC)' : 'FLC'],
    ['size', `${animation.width} × ${animation.height}, ${animation.bitsPerPixel} bits per pixel`],
    ['frames', String(animation.frames)],
    ['delay', `${animation.delayMs} ms per frame`],
    ['file size', `${animation.fileSize} bytes`],
  ];
  const damage = animation.damage();
  if (damage) facts.push(['damage', `page ${damage.page} is not whole (byte ${damage.offset})`]);
  const list = $('header-facts');
  list.replaceChildren();
  for (const [term, value] of facts) {
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  }
  const { stamp } = animation;
  $('stamp').hidden = stamp === null;
  $('no-stamp').hidden = stamp !== null;
  if (stamp) {
    const stampCanvas = $('stamp');
    stampCanvas.width = stamp.width;
    stampCanvas.height = stamp.height;
    stampCanvas.getContext('2d').putImageData(new ImageData(stamp.rgba, stamp.width, stamp.height), 0, 0);
  }
  const rows = animation.frameFacts().map((frame) => {
    const row = document.createElement('tr');
    const chunks = frame.chunks.length === 0 ? 'none' : frame.chunks.map((c) => `${c.name} ${c.size}`).join(', ');
    for (const text of [frame.page, frame.offset, frame.size, chunks]) {
      const cell = document.createElement('td');
      cell.textContent = String(text);
      row.append(cell);
    }
    return row;
  });
  $('frames').replaceChildren(...rows);
  markFrames();
}

function markFrames() {
  [...$('frames').rows].forEach((row, i) => {
    row.classList.toggle('broken', i >= player.playable);
  });
  markCurrentFrame(false);
}

function markCurrentFrame(scroll) {
  const rows = $('frames').rows;
  rows[player.previousRow ?? -1]?.classList.remove('current');
  const row = rows[player.current - 1];
  row?.classList.add('current');
  player.previousRow = player.current - 1;
  if (scroll) row?.scrollIntoView({ block: 'nearest' });
}

function setZoom() {
  const zoom = Number($('zoom').value);
  canvas.classList.toggle('fit', zoom === 0);
  canvas.style.width = zoom === 0 ? '' : `${player.animation.width * zoom}px`;
}

async function openBytes(bytes, name) {
  pause();
  let animation;
  try {
    animation = await flic.open(bytes);
  } catch (error) {
    showMessage(failure(`${name} cannot be opened`, error), true);
    return false;
  }
  player.animation?.close();
  Object.assign(player, { animation, name, edited: false, current: 1, checked: false });
  try {
    start();
  } catch (error) {
    // A picture larger than the browser's canvas can hold, for one.
    showMessage(failure(`${name} cannot be shown`, error), true);
    return false;
  }
  return true;
}

// Shows an animation just opened or edited, from page `first`.
function start(first = 1) {
  const { animation } = player;
  showMessage('');
  if (!player.edited) $('edit-note').textContent = '';
  $('player').hidden = false;
  $('file-name').textContent = player.name;
  canvas.width = animation.width;
  canvas.height = animation.height;
  player.image = new ImageData(animation.width, animation.height);
  const damage = animation.damage();
  player.playable = damage ? damage.page - 1 : animation.frames;
  setZoom();
  updateControls();
  describeFile();
  if (player.playable > 0) show(Math.min(first, player.playable));
  else context.clearRect(0, 0, canvas.width, canvas.height);
  if (damage) damaged({ page: damage.page, message: `page ${damage.page} is not whole (${damage.message})` });
  else if (animation.frames === 0) showMessage('The animation has no frames.');
  updateControls();
}

async function openFile(file) {
  if (!file) return;
  await openBytes(new Uint8Array(await file.arrayBuffer()), file.name);
}

// The module edits a file in place, so it must not build on a damaged one;
// an FLI file is first written anew as FLC.
async function editable() {
  const { animation } = player;
  if (!player.checked) {
    for (let n = 1; n <= animation.frames; n += 1) {
      try {
        animation.decode(n);
      } catch (error) {
        if (!(error instanceof flic.FlicError) || error.page === undefined) throw error;
        damaged(error);
        return false;
      }
    }
    player.checked = true;
  }
  if (animation.kind === 'FLI') {
    const flc = await animation.toFlc();
    animation.close();
    player.animation = await flic.open(flc);
    player.name = `${baseName()}.flc`;
    $('edit-note').textContent = 'converted to FLC to edit';
  }
  return true;
}

async function edit(change) {
  pause();
  try {
    if (!(await editable())) return;
    const first = change(player.animation);
    player.edited = true;
    start(first);
  } catch (error) {
    showMessage(failure('The edit cannot be made', error), true);
  }
}

function exportPng() {
  pause();
  if (player.playable === 0) return;
  canvas.toBlob((blob) => download(blob, `${baseName()}-${String(player.current).padStart(4, '0')}.png`), 'image/png');
}

// The file as edited; an FLI file, or the readable pages of a damaged one, written anew as FLC.
async function exportFlc() {
  pause();
  const { animation } = player;
  let bytes;
  const repaired = player.playable < animation.frames;
  try {
    if (repaired) {
      const pages = function* readable() {
        for (let n = 1; n <= player.playable; n += 1) yield animation.page(n);
      };
      bytes = await flic.write(pages(), {
        width: animation.width, height: animation.height, delayMs: animation.delayMs,
        stamp: animation.stamp !== null,
      });
    } else if (animation.kind === 'FLI') {
      bytes = await animation.toFlc();
    } else {
      bytes = animation.bytes();
    }
  } catch (error) {
    showMessage(failure('The animation cannot be exported', error), true);
    return;
  }
  // A copy of the pages that read is the damaged file repaired, not the file.
  const suffix = repaired ? '-repaired' : player.edited ? '-edited' : '';
  download(new Blob([bytes], { type: 'application/octet-stream' }), `${baseName()}${suffix}.flc`);
}

$('file').addEventListener('change', (event) => openFile(event.target.files[0]));
$('play').addEventListener('click', () => (player.playing ? pause() : play()));
$('previous').addEventListener('click', () => step(-1));
$('next').addEventListener('click', () => step(1));
$('scrub').addEventListener('input', (event) => { pause(); show(Number(event.target.value)); });
$('zoom').addEventListener('change', setZoom);
$('export-png').addEventListener('click', exportPng);
$('export-flc').addEventListener('click', exportFlc);
$('delete-page').addEventListener('click', () => edit((animation) => {
  const restamp = player.current === 1 && animation.stamp !== null;
  animation.delete(player.current);
  // The stamp went with the old page 1: the new one gets its own.
  if (restamp) animation.replace(1, animation.page(1), { stamp: true });
  return Math.min(player.current, animation.frames);
}));
$('move-earlier').addEventListener('click', () => edit((animation) => {
  animation.move(player.current, player.current - 1);
  return player.current - 1;
}));
$('move-later').addEventListener('click', () => edit((animation) => {
  animation.move(player.current, player.current + 1);
  return player.current + 1;
}));
$('set-delay').addEventListener('click', () => edit((animation) => {
  animation.setDelay(Number($('delay').value));
  return player.current;
}));

document.addEventListener('keydown', (event) => {
  if (!player.animation || event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
  if (event.key === ' ') player.playing ? pause() : play();
  else if (event.key === 'ArrowLeft') step(-1);
  else if (event.key === 'ArrowRight') step(1);
  else return;
  event.preventDefault();
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  openFile(event.dataTransfer.files[0]);
});

// For scripts driving the page: what it shows, and opening bytes without a file dialog.
window.flicPlayer = {
  get state() {
    const { animation } = player;
    return {
      name: player.name,
      frames: animation?.frames ?? 0,
      delayMs: animation?.delayMs ?? 0,
      current: player.current,
      playable: player.playable,
      playing: player.playing,
      message: $('message').hidden ? '' : $('message').textContent,
      stats: {
        ...player.stats,
        // the stretch still running, up to the last page shown
        clockMs: player.stats.clockMs +
          Math.max((player.stats.lastShownAt ?? player.stats.stretchDue) - player.stats.stretchDue, 0),
      },
    };
  },
  open: openBytes,
  play,
  pause,
};
flic.ready().catch((error) => showMessage(failure('The player cannot start', error), true));
