// The player page in headless Chromium, driven as a user drives it: open a
// sample through the file input, play, pause, step, scrub, export, edit; the
// canvas, and a screenshot of it, compared with the native module's pages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  flicTool, launchBrowser, nativePages, readPng, samples, site, startServer, toRgb,
} from './harness.mjs';

let server;
let browser;
let page;
let downloads;
const sample = join(samples, 'sdl_sample.flc');
const native = nativePages(readFileSync(sample));

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  await page.setViewport({ width: 1200, height: 900, deviceScaleFactor: 1 });
  downloads = mkdtempSync(join(tmpdir(), 'flic-web-downloads-'));
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => window.flicPlayer !== undefined);
});

after(async () => {
  await browser?.close();
  server?.server.close();
  if (downloads) rmSync(downloads, { recursive: true, force: true });
});

const state = () => page.evaluate(() => window.flicPlayer.state);

// The canvas's pixels as RGB, with the page number shown at that moment.
async function canvasNow() {
  const { current, rgba } = await page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return { current: window.flicPlayer.state.current, rgba: [...data] };
  });
  const rgb = Buffer.alloc(rgba.length / 4 * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) rgb.set(rgba.slice(i, i + 3), j);
  return { current, rgb };
}

function nativeRgb(n) {
  return toRgb(native[n - 1].indices, native[n - 1].palette);
}

// A download once Chromium has finished it: there under its name, with no
// partial download left, and of the same size on two looks in a row.
async function downloaded(name) {
  const path = join(downloads, name);
  let size = -1;
  for (let tries = 0; tries < 2400; tries += 1) { // up to two minutes on a loaded machine
    const names = readdirSync(downloads);
    const now = names.includes(name) ? statSync(path).size : -1;
    if (now > 0 && now === size && !names.some((other) => other.endsWith('.crdownload'))) {
      return readFileSync(path);
    }
    size = now;
    await new Promise((done) => setTimeout(done, 50));
  }
  throw new Error(`${name} was not downloaded (${readdirSync(downloads).join(', ')})`);
}

describe('the player page', () => {
  test('before a file is opened, the page shows the open prompt and nothing else', async () => {
    const shown = await page.evaluate(() => {
      const visible = (id) => {
        const element = document.getElementById(id);
        return getComputedStyle(element).display !== 'none' && element.getClientRects().length > 0;
      };
      const controls = [...document.querySelectorAll('#player button, #player input, #player select')];
      return {
        player: visible('player'), message: visible('message'), open: visible('file-name'),
        label: getComputedStyle(document.querySelector('label.button')).display !== 'none',
        enabled: controls.filter((control) => !control.disabled && control.id !== 'zoom').map((c) => c.id),
        icon: document.querySelector('link[rel=icon]')?.getAttribute('href'),
      };
    });
    assert.deepEqual(shown, {
      player: false, message: false, open: true, label: true, enabled: [], icon: 'favicon.svg',
    });
    const icon = await fetch(`${server.url}/favicon.svg`);
    assert.equal(icon.status, 200);
    assert.deepEqual(page.errors, []);
  });

  test('the site folder holds only what the page serves', () => {
    assert.deepEqual(readdirSync(site).sort(),
      ['favicon.svg', 'flic.d.ts', 'flic.js', 'flic_wasm.js', 'index.html', 'page.css', 'player.js']);
  });

  test('opening a file shows page 1, its facts and its frames', async () => {
    const input = await page.$('#file');
    await input.uploadFile(sample);
    await page.waitForFunction(() => window.flicPlayer.state.frames === 200);
    const { current, rgb } = await canvasNow();
    assert.equal(current, 1);
    assert.ok(rgb.equals(nativeRgb(1)), 'the canvas shows page 1');
    const facts = await page.$eval('#header-facts', (list) => list.textContent);
    assert.match(facts, /160 × 124/);
    assert.match(facts, /200/);
    assert.equal(await page.$$eval('#frames tr', (rows) => rows.length), 200);
    assert.equal(await page.$eval('#page-number', (e) => e.textContent), '1 / 200');
    const disabled = await page.$$eval('#player button', (buttons) =>
      Object.fromEntries(buttons.map((button) => [button.id, button.disabled])));
    assert.deepEqual(disabled, {
      play: false, previous: false, next: false, 'export-png': false, 'export-flc': false,
      'delete-page': false, 'move-earlier': true, 'move-later': false, 'set-delay': false,
    }, 'on page 1 of a whole file everything acts but moving page 1 earlier');
  });

  test('playing advances at the file\'s delay, and the canvas and a screenshot show the page', async () => {
    await page.click('#zoom');
    await page.select('#zoom', '1');
    await page.click('#play');
    await page.waitForFunction(() => window.flicPlayer.state.stats.shown >= 2, { timeout: 120000 });
    const playing = await canvasNow();
    assert.ok(playing.current > 1, 'pages advanced');
    assert.ok(playing.rgb.equals(nativeRgb(playing.current)), `the canvas shows page ${playing.current} while playing`);
    await page.click('#play');
    const { current, playing: still, stats } = await state();
    assert.equal(still, false);
    assert.ok(stats.shown >= 2);
    const canvas = await page.$('#canvas');
    const shot = readPng(await canvas.screenshot({ type: 'png' }));
    assert.equal(shot.width, 160);
    assert.equal(shot.height, 124);
    assert.ok(shot.rgb.equals(nativeRgb(current)), `the screenshot shows page ${current}`);
  });

  test('stepping and scrubbing show the pages asked for, wrapping at the ends', async () => {
    await page.click('#next');
    const { current } = await state();
    await page.click('#previous');
    await page.click('#previous');
    let now = await canvasNow();
    assert.equal(now.current, current - 2);
    assert.ok(now.rgb.equals(nativeRgb(now.current)));
    await page.$eval('#scrub', (scrub) => { scrub.value = '1'; scrub.dispatchEvent(new Event('input')); });
    await page.click('#previous');
    now = await canvasNow();
    assert.equal(now.current, 200, 'before page 1 comes the last page');
    assert.ok(now.rgb.equals(nativeRgb(200)));
    await page.click('#next');
    assert.equal((await state()).current, 1);
    await page.$eval('#scrub', (scrub) => { scrub.value = '150'; scrub.dispatchEvent(new Event('input')); });
    now = await canvasNow();
    assert.equal(now.current, 150);
    assert.ok(now.rgb.equals(nativeRgb(150)));
  });

  test('the page exports as PNG, the animation as FLC', async () => {
    await page.click('#export-png');
    const png = readPng(await downloaded('sdl_sample-0150.png'));
    assert.ok(png.rgb.equals(nativeRgb(150)));
    await page.click('#export-flc');
    assert.ok((await downloaded('sdl_sample.flc')).equals(readFileSync(sample)), 'unedited, the file as it was');
  });

  test('edits (delete, move, delay) go into the exported FLC', async () => {
    await page.$eval('#scrub', (scrub) => { scrub.value = '2'; scrub.dispatchEvent(new Event('input')); });
    await page.click('#delete-page');
    await page.waitForFunction(() => window.flicPlayer.state.frames === 199);
    await page.click('#move-later'); // page 2 is now the old page 3; it becomes page 3
    await page.waitForFunction(() => window.flicPlayer.state.current === 3);
    await page.$eval('#delay', (input) => { input.value = '90'; });
    await page.click('#set-delay');
    await page.waitForFunction(() => window.flicPlayer.state.delayMs === 90);
    const now = await canvasNow();
    assert.ok(now.rgb.equals(nativeRgb(3)), 'the moved page is shown');
    await page.click('#export-flc');
    const flc = await downloaded('sdl_sample-edited.flc');
    assert.equal(flc.readUInt32LE(16), 90);
    const pages = nativePages(flc);
    const expected = [1, 4, 3, ...Array.from({ length: 196 }, (_, i) => i + 5)];
    assert.equal(pages.length, expected.length);
    expected.forEach((n, i) => {
      assert.ok(Buffer.from(pages[i].indices).equals(Buffer.from(native[n - 1].indices)), `page ${i + 1} is old page ${n}`);
    });
  });

  test('a damaged file plays the pages before the damage and says where it is', async () => {
    const whole = readFileSync(sample);
    const opened = await page.evaluate(async (text) => {
      const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      return window.flicPlayer.open(bytes, 'cut.flc');
    }, whole.subarray(0, 60000).toString('base64'));
    assert.equal(opened, true);
    const { playable, frames, message } = await state();
    assert.equal(frames, 200);
    assert.ok(playable > 0 && playable < 200);
    assert.match(message, new RegExp(`Damaged file: page ${playable + 1} .*byte \\d+.*pages 1 to ${playable} of 200`));
    await page.click('#previous');
    const now = await canvasNow();
    assert.equal(now.current, playable, 'the last readable page comes before page 1');
    assert.ok(now.rgb.equals(nativeRgb(playable)));
    assert.equal(await page.$eval('#delete-page', (button) => button.disabled), true, 'no edits on a damaged file');
    for (const id of ['delete-page', 'move-earlier', 'move-later', 'set-delay']) {
      assert.equal(await page.$eval(`#${id}`, (control) => control.disabled), true, id);
    }
    await page.click('#export-flc');
    const repaired = await downloaded('cut-repaired.flc');
    assert.ok(repaired.length > 0, 'the export is named as a repaired copy');
    const salvaged = nativePages(repaired);
    assert.equal(salvaged.length, playable, 'the export holds the pages that read');
    salvaged.forEach((picture, i) => {
      assert.ok(Buffer.from(picture.indices).equals(Buffer.from(native[i].indices)), `page ${i + 1}`);
      assert.ok(Buffer.from(picture.palette).equals(Buffer.from(native[i].palette)), `palette of page ${i + 1}`);
    });
  });

  test('a damaged file with a postage stamp is exported as a repaired copy with a stamp', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'flic-web-stamped-'));
    try {
      const tool = (...args) => execFileSync(flicTool, args, { encoding: 'utf8' });
      tool('extract', sample, '--pages', '1-12', '-o', join(folder, '%02d.png'));
      const pngs = readdirSync(folder).sort().map((name) => join(folder, name));
      tool('create', ...pngs, '-o', join(folder, 'stamped.flc'), '--stamp');
      const stamped = readFileSync(join(folder, 'stamped.flc'));
      // Cut inside the frame of page 12.
      const frames = JSON.parse(tool('info', '--json', '--frames', join(folder, 'stamped.flc')))[0];
      const last = frames.frame_list.find((frame) => frame.frame === 12);
      await page.evaluate(async (text) => {
        const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
        await window.flicPlayer.open(bytes, 'stamped.flc');
      }, stamped.subarray(0, last.offset + Math.floor(last.size / 2)).toString('base64'));
      const { playable } = await state();
      assert.equal(playable, 11);
      await page.click('#export-flc');
      const repaired = join(folder, 'repaired.flc');
      writeFileSync(repaired, await downloaded('stamped-repaired.flc'));
      const facts = JSON.parse(tool('info', '--json', repaired))[0];
      assert.equal(facts.frames, playable);
      assert.notEqual(facts.stamp, null, 'the repaired copy keeps a stamp');
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('a short delay plays on past the last page, keeping time by decoding pages it cannot show', async () => {
    const sun = readFileSync(join(samples, 'sun.cel'));
    const sunPages = nativePages(sun);
    await page.evaluate(async (text) => {
      const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      await window.flicPlayer.open(bytes, 'sun.cel');
    }, sun.toString('base64'));
    await page.click('#play');
    // More than twice round the 10 pages, however long the machine takes.
    await page.waitForFunction(() => window.flicPlayer.state.stats.decoded > 20, { timeout: 120000 });
    const shown = await canvasNow();
    await page.click('#play');
    const { stats, delayMs } = await state();
    assert.equal(delayMs, 5);
    // Every page that came due on the page's own clock was decoded, and no more:
    // one per 5 ms of each stretch of it, and its first page.
    const due = stats.clockMs / delayMs;
    assert.ok(stats.decoded >= due - 1e-6 && stats.decoded <= due + stats.stretches + 1e-6,
      `${stats.decoded} decoded in ${stats.clockMs} ms of ${stats.stretches} stretches`);
    assert.ok(stats.skipped > 0, 'pages due within one display frame are decoded, not shown');
    const { indices, palette } = sunPages[shown.current - 1];
    assert.ok(shown.rgb.equals(toRgb(indices, palette)), `the canvas shows page ${shown.current}`);
  });

  test('an FLI file dropped on the page is converted to FLC for an edit', async () => {
    const fli = readFileSync(join(samples, 'a.fli'));
    await page.evaluate(async (text) => {
      const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'a.fli'));
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
    }, fli.toString('base64'));
    await page.waitForFunction(() => window.flicPlayer.state.name === 'a.fli');
    assert.equal((await state()).frames, 384);
    await page.$eval('#delay', (input) => { input.value = '100'; });
    await page.click('#set-delay');
    await page.waitForFunction(() => window.flicPlayer.state.delayMs === 100);
    assert.equal(await page.$eval('#edit-note', (note) => note.textContent), 'converted to FLC to edit');
    await page.click('#export-flc');
    const flc = await downloaded('a-edited.flc');
    assert.equal(flc.readUInt16LE(4), 0xaf12);
    assert.equal(flc.readUInt32LE(16), 100);
    const fliPages = nativePages(fli);
    const pages = nativePages(flc);
    assert.equal(pages.length, 384);
    for (const n of [1, 2, 100, 384]) {
      assert.ok(Buffer.from(pages[n - 1].indices).equals(Buffer.from(fliPages[n - 1].indices)), `page ${n}`);
      assert.ok(Buffer.from(pages[n - 1].palette).equals(Buffer.from(fliPages[n - 1].palette)), `palette of page ${n}`);
    }
  });

  test('the page works from file:// too', async () => {
    const local = await browser.newPage();
    await local.goto(`file://${site}/index.html`);
    await local.waitForFunction(() => window.flicPlayer !== undefined);
    await (await local.$('#file')).uploadFile(sample);
    await local.waitForFunction(() => window.flicPlayer.state.frames === 200);
    await local.click('#next');
    const rgba = await local.evaluate(() => {
      const canvas = document.getElementById('canvas');
      return [...canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data];
    });
    await local.close();
    const rgb = Buffer.alloc(rgba.length / 4 * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) rgb.set(rgba.slice(i, i + 3), j);
    assert.ok(rgb.equals(nativeRgb(2)), 'page 2 is shown');
  });

  test('a file that is no FLIC file is refused with a message', async () => {
    await page.evaluate(() => window.flicPlayer.open(new TextEncoder().encode('hello'), 'hello.txt'));
    assert.match((await state()).message, /^hello\.txt cannot be opened: not a FLIC file.*\.$/);
    assert.deepEqual(page.errors, []);
  });
});
