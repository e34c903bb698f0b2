// The WebAssembly API in headless Chromium: the shared samples page by page
// against the reference decodes, damaged and hostile files, the writer's
// round trip and the page editors, each checked against the native module
// and FFmpeg.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  apiPage, ffmpegFrames, flicTool, hasFfmpeg, launchBrowser, nativePages, references, samples, sha256,
  startServer, toRgb,
} from './harness.mjs';

const regressions = join(samples, '..', 'regressions');

let server;
let browser;
let page;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await apiPage(browser, server.url);
});

after(async () => {
  await browser?.close();
  server?.server.close();
});

// Runs in the page: hashes of every page, read in the given order.
async function pageHashes(name, order) {
  return page.evaluate(async (name, order) => {
    const hex = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
      .map((b) => b.toString(16).padStart(2, '0')).join('');
    const bytes = new Uint8Array(await (await fetch(`/samples/${name}`)).arrayBuffer());
    const animation = await flic.open(bytes);
    const facts = {
      width: animation.width, height: animation.height, frames: animation.frames,
      delayMs: animation.delayMs, kind: animation.kind,
      stamp: animation.stamp && { width: animation.stamp.width, height: animation.stamp.height,
        pixels: await hex(animation.stamp.indices) },
    };
    const pages = {};
    for (const n of order ?? Array.from({ length: animation.frames }, (_, i) => i + 1)) {
      const { indices, palette } = animation.page(n);
      pages[n] = { index: await hex(indices), palette: await hex(palette) };
    }
    animation.close();
    return { facts, pages };
  }, name, order);
}

// Sends bytes from node into the page as window.input (a Uint8Array).
async function give(bytes) {
  await page.evaluate((text) => {
    window.input = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  }, Buffer.from(bytes).toString('base64'));
}

async function take(expression) {
  const text = await page.evaluate(expression);
  return Buffer.from(text, 'base64');
}

const toBase64 = `(bytes) => { let s = ''; for (let i = 0; i < bytes.length; i += 8192)
  s += String.fromCharCode(...bytes.subarray(i, i + 8192)); return btoa(s); }`;

describe('the samples', () => {
  const refs = references();
  for (const name of Object.keys(refs)) {
    test(`${name}: every page equals the reference decode, facts as the header says`, async () => {
      const ref = refs[name];
      const { facts, pages } = await pageHashes(name);
      assert.equal(facts.width, ref.width);
      assert.equal(facts.height, ref.height);
      assert.equal(facts.frames, ref.frameCount);
      assert.equal(facts.kind, ref.magic === 0xaf11 ? 'FLI' : 'FLC');
      const delay = ref.magic === 0xaf11 ? Math.trunc(ref.speed * 1000 / 70) : ref.speed;
      assert.equal(facts.delayMs, delay);
      ref.pages.forEach((expected, i) => {
        assert.equal(pages[i + 1].index, expected.index, `pixels of page ${i + 1}`);
        assert.equal(pages[i + 1].palette, expected.palette, `palette of page ${i + 1}`);
      });
      if (ref.stamp) {
        assert.equal(facts.stamp?.width, ref.stamp.width);
        assert.equal(facts.stamp?.height, ref.stamp.height);
        if (ref.stamp.pixels) assert.equal(facts.stamp.pixels, ref.stamp.pixels);
      } else {
        assert.equal(facts.stamp, null);
      }
    });
  }

  test('pages out of order equal the ascending pass', async () => {
    const ref = refs['sdl_sample.flc'];
    const { pages } = await pageHashes('sdl_sample.flc', [200, 1, 100, 100, 57, 2, 199]);
    for (const [n, hashes] of Object.entries(pages)) {
      assert.equal(hashes.index, ref.pages[n - 1].index, `page ${n}`);
      assert.equal(hashes.palette, ref.pages[n - 1].palette, `palette of page ${n}`);
    }
  });
});

describe('damaged and hostile files', () => {
  test('a truncated file reads up to the damage and says where it is', async () => {
    const whole = readFileSync(join(samples, 'sdl_sample.flc'));
    const ref = references()['sdl_sample.flc'];
    await give(whole.subarray(0, Math.floor(whole.length / 2)));
    const result = await page.evaluate(async () => {
      const animation = await flic.open(input);
      const hashes = [];
      let failure = null;
      for (let n = 1; n <= animation.frames; n += 1) {
        try {
          const { indices } = animation.page(n);
          hashes.push([...new Uint8Array(await crypto.subtle.digest('SHA-256', indices))]
            .map((b) => b.toString(16).padStart(2, '0')).join(''));
        } catch (error) {
          failure = { name: error.name, page: error.page, code: error.code, message: error.message };
          break;
        }
      }
      return { frames: animation.frames, hashes, failure, damage: animation.damage() };
    });
    assert.equal(result.frames, 200);
    assert.ok(result.failure, 'a page past the damage fails');
    assert.equal(result.failure.name, 'FlicError');
    assert.ok(result.hashes.length > 10 && result.hashes.length < 200);
    result.hashes.forEach((hash, i) => assert.equal(hash, ref.pages[i].index, `page ${i + 1}`));
    assert.equal(result.failure.page, result.hashes.length + 1);
    assert.match(result.failure.message, new RegExp(`^page ${result.failure.page} cannot be read: .* at byte \\d+`));
    assert.equal(result.damage.page, result.failure.page);
    assert.ok(result.damage.offset < whole.length / 2);
    // The same words as the tool's, from the same frame walk.
    const folder = mkdtempSync(join(tmpdir(), 'flic-web-'));
    try {
      const file = join(folder, 'half.flc');
      writeFileSync(file, whole.subarray(0, Math.floor(whole.length / 2)));
      const info = spawnSync(flicTool, ['info', file], { encoding: 'utf8' });
      assert.equal(info.stderr.trim(), `flic: ${file}: ${result.damage.message}`);
    } finally {
      rmSync(folder, { recursive: true });
    }
  });

  test('files that are no FLIC files are refused with a message', async () => {
    const cases = [
      ['empty', new Uint8Array(0), /shorter than the 128-byte FLIC header/],
      ['text', new TextEncoder().encode('GIF89a'.padEnd(300, 'x')), /not a FLIC file/],
    ];
    for (const [what, bytes, message] of cases) {
      await give(bytes);
      const error = await page.evaluate(() => flic.open(input).then(() => null, (e) => `${e.name}: ${e.message}`));
      assert.match(error, /^FlicError: /, what);
      assert.match(error, message, what);
    }
  });

  test('hostile files end in a result code, never a crash', async () => {
    const folder = join(samples, 'malformed');
    for (const name of readdirSync(folder)) {
      await give(readFileSync(join(folder, name)));
      const outcome = await page.evaluate(async () => {
        let animation;
        try {
          animation = await flic.open(input);
        } catch (error) {
          return error.name;
        }
        try {
          for (let n = 1; n <= animation.frames; n += 1) animation.page(n);
          animation.frameFacts();
          return 'read';
        } catch (error) {
          return error.name;
        } finally {
          animation.close();
        }
      });
      assert.ok(['FlicError', 'read'].includes(outcome), `${name}: ${outcome}`);
    }
    assert.deepEqual(page.errors, []);
    // The module is still whole afterwards.
    const { pages } = await pageHashes('2422.flc', [27]);
    assert.equal(pages[27].index, references()['2422.flc'].pages[26].index);
  });
});

describe('files that lie', () => {
  test('a file whose prefix frames lead back to themselves is walked to its end', { timeout: 60000 }, async () => {
    await give(readFileSync(join(regressions, 'walk-prefix-leading-to-itself.flc')));
    const outcome = await page.evaluate(async () => {
      const animation = await flic.open(input);
      try {
        return { facts: animation.frameFacts().length, damage: animation.damage()?.message ?? null };
      } finally {
        animation.close();
      }
    });
    assert.ok(outcome.facts <= 3, JSON.stringify(outcome));
    assert.deepEqual(page.errors, []);
  });

  test('a file replaced after it was opened is refused, whatever its size', async () => {
    const outcomes = await page.evaluate(async () => {
      const picture = (width, height) => ({
        indices: Uint8Array.from({ length: width * height }, (_, i) => i % 251),
        palette: Uint8Array.from({ length: 768 }, (_, i) => i % 256),
      });
      const file = async (width, height) => flic.write([picture(width, height), picture(width, height)],
        { width, height });
      const result = {};
      for (const [swap, [width, height]] of Object.entries({
        narrower: [40, 32], wider: [56, 32], taller: [48, 40], shorter: [48, 24] })) {
        const animation = await flic.open(await file(48, 32));
        animation._wasm.FS.writeFile(animation._file.path, await file(width, height));
        try {
          animation.page(2);  // page 1 was read as the file was opened
          result[swap] = 'read';
        } catch (error) {
          result[swap] = error.name;
        } finally {
          animation.close();
        }
      }
      return result;
    });
    assert.deepEqual(outcomes, { narrower: 'FlicError', wider: 'FlicError', taller: 'FlicError', shorter: 'FlicError' });
    assert.deepEqual(page.errors, []);
  });

  test('a heap that runs out answers as no memory, and the module goes on', async () => {
    // 144 bytes that declare 4096 x 36864 pixels: each open takes 600 MB or more.
    const header = Buffer.alloc(128);
    header.writeUInt32LE(144, 0);
    header.writeUInt16LE(0xaf12, 4);
    header.writeUInt16LE(1, 6);
    header.writeUInt16LE(4096, 8);
    header.writeUInt16LE(36864, 10);
    header.writeUInt16LE(8, 12);
    header.writeUInt32LE(128, 80);
    const frame = Buffer.alloc(16);
    frame.writeUInt32LE(16, 0);
    frame.writeUInt16LE(0xf1fa, 4);
    await give(Buffer.concat([header, frame]));
    const outcome = await page.evaluate(async () => {
      const opened = [];
      try {
        for (let n = 0; n < 8; n += 1) {
          const animation = await flic.open(input);
          opened.push(animation);
          animation.page(1);
        }
        return 'every open fitted';
      } catch (error) {
        return `${error.name} ${error.code}`;
      } finally {
        for (const animation of opened) animation.close();
      }
    });
    assert.equal(outcome, 'FlicError -1');
    assert.deepEqual(page.errors, []);
    const { pages } = await pageHashes('2422.flc', [27]);
    assert.equal(pages[27].index, references()['2422.flc'].pages[26].index);
  });
});

// Pictures with moving shapes and a palette that changes on some pages.
function makePictures(width, height, count) {
  const pictures = [];
  for (let n = 0; n < count; n += 1) {
    const indices = new Uint8Array(width * height);
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) indices[y * width + x] = ((x >> 3) + (y >> 3)) & 7;
    }
    for (let y = 5; y < 25; y += 1) {
      for (let x = 0; x < 20; x += 1) indices[(y + n) % height * width + (x + 3 * n) % width] = 200 + n % 50;
    }
    const palette = new Uint8Array(768);
    for (let i = 0; i < 256; i += 1) {
      palette.set([i, (i * 7 + (n >= count / 2 ? 90 : 0)) & 255, 255 - i], 3 * i);
    }
    pictures.push({ indices, palette });
  }
  return pictures;
}

async function writeInPage(pictures, options) {
  await page.evaluate((pictures, options) => {
    window.pictures = pictures.map(({ indices, palette, delayMs }) => ({
      indices: Uint8Array.from(indices), palette: Uint8Array.from(palette), delayMs,
    }));
    window.writeOptions = options;
  }, pictures.map(({ indices, palette, delayMs }) => ({ indices: [...indices], palette: [...palette], delayMs })),
  options);
  return take(`flic.write(pictures, writeOptions).then(${toBase64})`);
}

function assertPagesEqual(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: page count`);
  actual.forEach((picture, i) => {
    assert.ok(Buffer.from(picture.indices).equals(Buffer.from(expected[i].indices)), `${what}: pixels of page ${i + 1}`);
    assert.ok(Buffer.from(picture.palette).equals(Buffer.from(expected[i].palette)), `${what}: palette of page ${i + 1}`);
  });
}

describe('writing', () => {
  const width = 67;
  const height = 41;
  const pictures = makePictures(width, height, 12);

  test('an FLC written in the page reads back identically in the native module and FFmpeg', async (t) => {
    const flc = await writeInPage(pictures, { width, height, delayMs: 40, stamp: true });
    assert.equal(flc.readUInt16LE(4), 0xaf12);
    assert.equal(flc.readUInt32LE(16), 40, 'the delay is the header speed');
    assertPagesEqual(nativePages(flc), pictures, 'native module');
    if (!hasFfmpeg()) {
      t.diagnostic('ffmpeg not found: the FFmpeg half is skipped');
      return;
    }
    const frames = ffmpegFrames(flc, width, height);
    assert.equal(frames.length, pictures.length + 1, 'the pages and the ring frame');
    pictures.forEach(({ indices, palette }, i) => {
      assert.ok(frames[i].equals(toRgb(indices, palette)), `FFmpeg frame ${i + 1}`);
    });
    assert.ok(frames.at(-1).equals(frames[0]), 'the ring frame leads back to page 1');
  });

  test('a sample converted with toFlc keeps every page', async () => {
    const flc = await take(`(async () => {
      const bytes = new Uint8Array(await (await fetch('/samples/a.fli')).arrayBuffer());
      const animation = await flic.open(bytes);
      const out = await animation.toFlc();
      animation.close();
      return (${toBase64})(out);
    })()`);
    const ref = references()['a.fli'];
    const native = nativePages(flc);
    assert.equal(native.length, ref.frameCount);
    native.forEach((picture, i) => {
      assert.equal(sha256(picture.indices), ref.pages[i].index, `pixels of page ${i + 1}`);
      assert.equal(sha256(picture.palette), ref.pages[i].palette, `palette of page ${i + 1}`);
    });
  });

  test('a page with a longer delay is held by as many frames as it takes', async () => {
    const [first, second] = pictures;
    const flc = await writeInPage([first, { ...second, delayMs: 120 }], { width, height, delayMs: 40 });
    const native = nativePages(flc);
    assertPagesEqual(native, [first, second, second, second], 'native module');
  });

  test('bad requests are refused', async () => {
    const outcomes = await page.evaluate(async () => {
      const picture = { indices: new Uint8Array(4), palette: new Uint8Array(768) };
      const attempts = {
        noPages: () => flic.write([], { width: 2, height: 2 }),
        zeroWidth: () => flic.write([picture], { width: 0, height: 2 }),
        shortIndices: () => flic.write([{ ...picture, indices: new Uint8Array(3) }], { width: 2, height: 2 }),
        oddDelay: () => flic.write([picture, { ...picture, delayMs: 15 }], { width: 2, height: 2, delayMs: 10 }),
      };
      const result = {};
      for (const [name, attempt] of Object.entries(attempts)) {
        result[name] = await attempt().then(() => 'written', (e) => e.name);
      }
      return result;
    });
    assert.deepEqual(outcomes, { noPages: 'FlicError', zeroWidth: 'RangeError', shortIndices: 'RangeError', oddDelay: 'FlicError' });
  });
});

describe('editing a file held in memory', () => {
  const width = 40;
  const height = 30;
  const pictures = makePictures(width, height, 6);

  test('append, insert, replace, delete, move and the delay, as the native module reads them', async (t) => {
    const flc = await writeInPage(pictures, { width, height, delayMs: 50 });
    await give(flc);
    const extra = makePictures(width, height, 9).slice(6);
    await page.evaluate((extra) => {
      window.extra = extra.map(({ indices, palette }) => ({ width: 40, height: 30,
        indices: Uint8Array.from(indices), palette: Uint8Array.from(palette) }));
    }, extra.map(({ indices, palette }) => ({ indices: [...indices], palette: [...palette] })));
    const edited = await take(`(async () => {
      const animation = await flic.open(input);
      animation.append(extra[0]);      // 1 2 3 4 5 6 A
      animation.insert(1, extra[1]);   // B 1 2 3 4 5 6 A
      animation.replace(4, extra[2]);  // B 1 2 C 4 5 6 A
      animation.delete(6);             // B 1 2 C 4 6 A
      animation.move(2, 5);            // B 2 C 4 1 6 A
      animation.setDelay(120);
      if (animation.frames !== 7 || animation.delayMs !== 120) throw new Error('facts not refreshed');
      return (${toBase64})(animation.bytes());
    })()`);
    const [p1, p2, , p4, , p6] = pictures;
    const [a, b, c] = extra;
    const expected = [b, p2, c, p4, p1, p6, a];
    assert.equal(edited.readUInt32LE(16), 120);
    assertPagesEqual(nativePages(edited), expected, 'native module');
    if (!hasFfmpeg()) {
      t.diagnostic('ffmpeg not found: the FFmpeg half is skipped');
      return;
    }
    const frames = ffmpegFrames(edited, width, height);
    expected.forEach(({ indices, palette }, i) => {
      assert.ok(frames[i].equals(toRgb(indices, palette)), `FFmpeg frame ${i + 1}`);
    });
  });

  test('moving page 1 keeps a postage stamp, made from the new page 1', async () => {
    const flc = await writeInPage(pictures, { width, height, delayMs: 50, stamp: true });
    await give(flc);
    const result = await take(`(async () => {
      const animation = await flic.open(input);
      const before = animation.stamp !== null;
      animation.move(1, 3);
      if (!before || animation.stamp === null) throw new Error('the stamp was lost');
      return (${toBase64})(animation.bytes());
    })()`);
    const [p1, p2, p3, ...rest] = pictures;
    assertPagesEqual(nativePages(result), [p2, p3, p1, ...rest], 'native module');
  });

  test('FLI files are read-only, pages out of range are refused', async () => {
    const outcomes = await page.evaluate(async () => {
      const fli = await flic.open(new Uint8Array(await (await fetch('/samples/serenity.fli')).arrayBuffer()));
      const flc = await flic.open(new Uint8Array(await (await fetch('/samples/2422.flc')).arrayBuffer()));
      const attempt = (fn) => { try { fn(); return 'done'; } catch (e) { return e.name; } };
      return {
        fliDelete: attempt(() => fli.delete(1)),
        flcDelete0: attempt(() => flc.delete(0)),
        flcDeletePast: attempt(() => flc.delete(28)),
        flcPage0: attempt(() => flc.page(0)),
        flcFrames: flc.frames,
      };
    });
    assert.deepEqual(outcomes, { fliDelete: 'FlicError', flcDelete0: 'RangeError', flcDeletePast: 'RangeError', flcPage0: 'RangeError', flcFrames: 27 });
  });
});
