// What the browser tests share: a static server on 127.0.0.1 for the built
// site and the samples, headless Chromium driven by puppeteer-core, and the
// native side (the flic tool on the shared module, and FFmpeg) to compare with.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

import puppeteer from 'puppeteer-core';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const site = process.env.FLIC_WEB_SITE ?? join(root, 'build/web/site');
export const samples = join(root, 'tests/data/samples');
export const flicTool = process.env.FLIC_TOOL ?? join(root, 'build/web-native/flic');

const types = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.wasm': 'application/wasm',
};

// Serves the site at /, the samples at /samples/ and any other folders at
// the prefixes given ({'/files/': folder}), nothing outside them.
export function startServer(folders = {}) {
  const mounts = Object.entries({ ...folders, '/samples/': samples, '/': site });
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const [prefix, base] = mounts.find(([start]) => path.startsWith(start));
    const file = normalize(join(base, path.slice(prefix.length) || 'index.html'));
    if (!file.startsWith(base) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => done({ server, url: `http://127.0.0.1:${server.address().port}` }));
  });
}

// The chromium on PATH, never one that a tool downloads.
export function chromiumPath() {
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'flic-web-chromium-'));
  const args = [
    '--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, timeout: 60000 });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page of the site with the API imported as window.flic.
export async function apiPage(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(`${url}/index.html`);
  await page.evaluate(async () => { window.flic = await import('./flic.js'); await window.flic.ready(); });
  page.errors = errors;
  return page;
}

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function sampleNames() {
  return Object.keys(JSON.parse(readFileSync(join(samples, 'refs.json'), 'utf8')));
}

export function references() {
  return JSON.parse(readFileSync(join(samples, 'refs.json'), 'utf8'));
}

// The rows of a non-interlaced 8-bit PNG, unfiltered, with its palette.
function decodePng(bytes) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  let colourType = 0;
  const palette = new Uint8Array(768);
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      colourType = body[9];
      channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colourType];
      if (body[8] !== 8 || body[12] !== 0) throw new Error('not an 8-bit non-interlaced PNG');
    } else if (type === 'PLTE') {
      palette.set(body.subarray(0, 768));
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = new Uint8Array(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let x = 0; x < stride; x += 1) {
      const a = x >= channels ? out[x - channels] : 0;
      const b = up[x];
      const c = x >= channels ? up[x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[x] = (line[x] + predicted) & 0xff;
    }
  }
  return { width, height, colourType, channels, pixels, palette };
}

// Pixels and palette of an 8-bit palette PNG, as the tool writes them.
export function readPalettePng(bytes) {
  const { width, height, colourType, pixels, palette } = decodePng(bytes);
  if (colourType !== 3) throw new Error('not a palette PNG');
  return { width, height, indices: pixels, palette };
}

// The colours of an RGB, RGBA or palette PNG as RGB (a screenshot, an exported page).
export function readPng(bytes) {
  const { width, height, colourType, channels, pixels, palette } = decodePng(bytes);
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i += 1) {
    if (colourType === 3) rgb.set(palette.subarray(3 * pixels[i], 3 * pixels[i] + 3), 3 * i);
    else if (channels >= 3) rgb.set(pixels.subarray(channels * i, channels * i + 3), 3 * i);
    else rgb.fill(pixels[channels * i], 3 * i, 3 * i + 3);
  }
  return { width, height, rgb };
}

// Every page of a FLIC file as the native module reads it (through the flic tool).
export function nativePages(bytes) {
  const folder = mkdtempSync(join(tmpdir(), 'flic-web-native-'));
  try {
    const file = join(folder, 'in.flc');
    writeFileSync(file, bytes);
    execFileSync(flicTool, ['extract', file, '-o', join(folder, 'page-%04d.png')], { stdio: 'pipe' });
    return readdirSync(folder).filter((name) => name.endsWith('.png')).sort()
      .map((name) => readPalettePng(readFileSync(join(folder, name))));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// Every frame FFmpeg decodes from a FLIC file, as RGB (the ring frame comes last).
export function ffmpegFrames(bytes, width, height) {
  const folder = mkdtempSync(join(tmpdir(), 'flic-web-ffmpeg-'));
  try {
    const file = join(folder, 'in.flc');
    writeFileSync(file, bytes);
    const rgb = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
      { maxBuffer: 1 << 30 });
    const size = width * height * 3;
    const frames = [];
    for (let at = 0; at + size <= rgb.length; at += size) frames.push(rgb.subarray(at, at + size));
    return frames;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export function hasFfmpeg() {
  try {
    execFileSync('sh', ['-c', 'command -v ffmpeg'], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

// A picture's colours as RGB, as FFmpeg hands them out.
export function toRgb(indices, palette) {
  const rgb = Buffer.alloc(indices.length * 3);
  for (let i = 0; i < indices.length; i += 1) {
    rgb[3 * i] = palette[3 * indices[i]];
    rgb[3 * i + 1] = palette[3 * indices[i] + 1];
    rgb[3 * i + 2] = palette[3 * indices[i] + 2];
  }
  return rgb;
}
