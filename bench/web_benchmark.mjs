// The page's speed and memory in headless Chromium, against the native module.
//
// Usage: node bench/web_benchmark.mjs FILE NATIVE_HOST [PAIRS]
//
// Decoding: every page of FILE in ascending order, through the WebAssembly
// module's entry points (each page delivered row by row to the page's host),
// timed in the page; and the native host NATIVE_HOST (flic_bench_load_all_pages)
// reading the same file as a whole process. Runs alternate, PAIRS of them
// (default 7); the medians and their ratio are printed. The pages' checksum
// is the native host's, so both sides are seen to decode the same pictures.
//
// Playback: the player page plays FILE at its own delay for PLAY_SECONDS
// (default 10) and reports pages shown, pages late by more than a display
// frame, and pages decoded without being shown. Memory: the WebAssembly heap
// after all that, beside the file's size.
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { basename, dirname, resolve } from 'node:path';

import { launchBrowser, startServer } from '../host/web/test/harness.mjs';

const [file, nativeHost, pairsText] = process.argv.slice(2);
if (!file || !nativeHost) {
  console.error('usage: node bench/web_benchmark.mjs FILE NATIVE_HOST [PAIRS]');
  process.exit(2);
}
const pairs = Number(pairsText ?? 7);
const playSeconds = Number(process.env.PLAY_SECONDS ?? 10);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return (sorted[Math.floor((sorted.length - 1) / 2)] + sorted[Math.ceil((sorted.length - 1) / 2)]) / 2;
};

function nativeRun() {
  const start = process.hrtime.bigint();
  const output = execFileSync(nativeHost, [file], { encoding: 'utf8' });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { seconds, checksum: /checksum ([0-9a-f]+)/.exec(output)[1] };
}

const server = await startServer({ '/files/': dirname(resolve(file)) });
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => window.flicPlayer !== undefined);
  const url = `/files/${encodeURIComponent(basename(file))}`;
  const facts = await page.evaluate(async (url) => {
    window.flic = await import('./flic.js');
    window.benchBytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const animation = await flic.open(benchBytes);
    const { width, height, frames, delayMs } = animation;
    animation.close();
    return { width, height, frames, delayMs };
  }, url);

  // The checksum of the native host: per row, the sum of its bytes, folded as c * 31 + sum.
  const checksum = await page.evaluate(async () => {
    const animation = await flic.open(benchBytes);
    let sum = 0n;
    for (let n = 1; n <= animation.frames; n += 1) {
      const { indices, width, height } = animation.page(n);
      for (let y = 0; y < height; y += 1) {
        let row = 0;
        for (let x = y * width, end = x + width; x < end; x += 1) row += indices[x];
        sum = BigInt.asUintN(64, sum * 31n + BigInt(row >>> 0));
      }
    }
    animation.close();
    return sum.toString(16).padStart(16, '0');
  });

  const webSeconds = [];
  const nativeSeconds = [];
  let nativeChecksum = '';
  for (let pair = 0; pair < pairs; pair += 1) {
    webSeconds.push(await page.evaluate(async () => {
      const start = performance.now();
      const animation = await flic.open(benchBytes);
      for (let n = 1; n <= animation.frames; n += 1) animation.decode(n);
      animation.close();
      return (performance.now() - start) / 1000;
    }));
    const native = nativeRun();
    nativeSeconds.push(native.seconds);
    nativeChecksum = native.checksum;
  }
  const web = median(webSeconds);
  const native = median(nativeSeconds);
  console.log(`${basename(file)}: ${facts.frames} pages of ${facts.width} x ${facts.height}, ` +
    `${(statSync(file).size / 1e6).toFixed(1)} MB, ${facts.delayMs} ms per frame`);
  console.log(`checksum: page ${checksum}, native ${nativeChecksum}` +
    (checksum === nativeChecksum ? ' (the same)' : ' (DIFFERENT)'));
  console.log(`decoding every page: page ${web.toFixed(3)} s, native ${native.toFixed(3)} s, ` +
    `page/native ${(web / native).toFixed(2)} (medians of ${pairs})`);

  // Playback in the player, at the file's delay.
  await page.evaluate(() => window.flicPlayer.open(benchBytes, 'bench.flc'));
  await page.evaluate(() => window.flicPlayer.play());
  const playStart = Date.now();
  await new Promise((done) => setTimeout(done, playSeconds * 1000));
  const { stats } = await page.evaluate(() => window.flicPlayer.state);
  const elapsed = (Date.now() - playStart) / 1000;
  await page.evaluate(() => window.flicPlayer.pause());
  const due = Math.floor(elapsed * 1000 / Math.max(facts.delayMs, 1));
  console.log(`playback for ${elapsed.toFixed(1)} s at ${facts.delayMs} ms: ${stats.shown} pages shown ` +
    `(${due} due), ${stats.late} late by more than a display frame, ${stats.skipped} decoded unshown, ` +
    `worst lateness ${stats.worstLateMs.toFixed(1)} ms`);
  const heap = await page.evaluate(async () => (await flic.ready()).HEAPU8.length);
  console.log(`WebAssembly memory after all this: ${(heap / 1e6).toFixed(1)} MB ` +
    `(one picture: ${(facts.width * facts.height / 1e6).toFixed(2)} MB; the file in memory: ` +
    `${(statSync(file).size / 1e6).toFixed(1)} MB, outside it)`);
} finally {
  await browser.close();
  server.server.close();
}
