// FLIC animations in the browser: the module, the kernel and the animation
// writer compiled to WebAssembly, behind a small API.
//
//   const animation = await open(bytes);       // Uint8Array or ArrayBuffer of an FLI or FLC file
//   animation.width, .height, .frames, .delayMs, .kind, .stamp
//   const { indices, palette } = animation.page(1);
//   ctx.putImageData(animation.imageData(2), 0, 0);
//   animation.delete(3); animation.insert(1, picture); animation.setDelay(80);
//   const flc = animation.bytes();              // the edited file
//   const made = await write(pictures, { width, height, delayMs: 70 });
//
// A file opened here lives in the module's in-memory file system, where the
// module reads and edits it as it would a file on disk. Pages are drawn by
// the module one at a time into its own picture, so pages asked for in
// ascending order cost one frame each and memory does not grow with the
// number of pages. See flic.d.ts for the types.

import createFlicWasm from './flic_wasm.js';

export const RESULT = Object.freeze({
  SUCCESS: 1,
  NO_MEMORY: -1,
  SEEK_FAILED: -4,
  WRITE_FAILED: -5,
  READ_FAILED: -7,
  NO_FILE_NAME: -8,
  BAD_FORMAT: -9,
  OPEN_FAILED: -10,
  OPEN_RW_FAILED: -14,
  BAD_DEPTH: -27,
  NO_STAMP: -65,
});

const FORMAT_FLI = 61;
const FORMAT_FLC = 134;
const HEADER_SIZE = 128;
const FRAME_HEADER_SIZE = 16;
const CHUNK_HEADER_SIZE = 6;
const SPEED_OFFSET = 16;
const MAX_PAGES = 4000;
// The frame walk's records (include/flic/frame_walk.h), and room for its sentence.
const FACTS_SIZE = 24;
const WALK_SIZE = 72;
const SENTENCE_SIZE = 512;
const SAVE_MODE = { append: 0, insert: 1, replace: 2 };

const CHUNK_NAMES = new Map([
  [4, 'COLOR_256'], [7, 'DELTA_FLC'], [11, 'COLOR_64'], [12, 'DELTA_FLI'], [13, 'BLACK'],
  [15, 'BYTE_RUN'], [16, 'FLI_COPY'], [18, 'PSTAMP'],
]);

function resultText(code) {
  switch (code) {
    case RESULT.NO_MEMORY: return 'not enough memory';
    case RESULT.SEEK_FAILED: return 'cannot seek in the file';
    case RESULT.WRITE_FAILED: return 'cannot write the file';
    case RESULT.READ_FAILED: return 'the file is truncated';
    case RESULT.BAD_FORMAT: return 'not a FLIC file, or damaged';
    case RESULT.OPEN_FAILED: return 'cannot open the file';
    case RESULT.OPEN_RW_FAILED: return 'cannot open the file for writing';
    case RESULT.BAD_DEPTH: return 'only 8-bit pictures can be saved';
    case RESULT.NO_STAMP: return 'no postage stamp';
    default: return `failure ${code}`;
  }
}

/** A result code of the module, with what it means. */
export class FlicError extends Error {
  /**
   * @param {string} message
   * @param {number} code the module's result code
   * @param {number} [page] the page that could not be read
   */
  constructor(message, code, page) {
    super(message);
    this.name = 'FlicError';
    this.code = code;
    if (page !== undefined) this.page = page;
  }
}

let runtime = null;

/** Loads the WebAssembly module once; every call after the first returns the same promise. */
export function ready() {
  if (runtime === null) {
    runtime = createFlicWasm().then((wasm) => {
      wasm._flicAttach();
      wasm.FS.mkdir('/flic');
      return wasm;
    });
  }
  return runtime;
}

let fileNumber = 0;

function newPath(wasm, extension) {
  fileNumber += 1;
  const path = `/flic/${fileNumber}.${extension}`;
  const size = wasm.lengthBytesUTF8(path) + 1;
  const pointer = wasm._malloc(size);
  if (pointer === 0) throw new FlicError(resultText(RESULT.NO_MEMORY), RESULT.NO_MEMORY);
  wasm.stringToUTF8(path, pointer, size);
  return { path, pointer };
}

// Copies bytes into the module's memory for the length of fn.
function withBytes(wasm, bytes, fn) {
  const pointer = wasm._malloc(Math.max(bytes.length, 1));
  if (pointer === 0) throw new FlicError(resultText(RESULT.NO_MEMORY), RESULT.NO_MEMORY);
  try {
    wasm.HEAPU8.set(bytes, pointer);
    return fn(pointer);
  } finally {
    wasm._free(pointer);
  }
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('expected a Uint8Array or an ArrayBuffer');
}

function checkPicture(picture, what) {
  const { width, height } = picture;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 ||
      width > 0xffff || height > 0xffff) {
    throw new RangeError(`${what}: width and height must be 1 to 65535`);
  }
  const indices = asBytes(picture.indices);
  const palette = asBytes(picture.palette);
  if (indices.length < width * height) throw new RangeError(`${what}: fewer indices than pixels`);
  if (palette.length < 768) throw new RangeError(`${what}: the palette needs 256 red, green, blue entries`);
  return { width, height, indices, palette };
}

function little(bytes, offset, size) {
  let value = 0;
  for (let i = size - 1; i >= 0; i -= 1) value = value * 256 + bytes[offset + i];
  return value;
}

/** An FLI or FLC file opened in the module. */
class Animation {
  constructor(wasm, file, handle) {
    this._wasm = wasm;
    this._file = file;
    this._handle = handle;
    this._closed = false;
    this._refresh();
  }

  // Facts of fltInfo and of a load, after opening and after each edit.
  _refresh() {
    const wasm = this._wasm;
    const handle = this._handle;
    /** @type {'FLI'|'FLC'} */
    this.kind = wasm._flicFormat(handle) === FORMAT_FLI ? 'FLI' : 'FLC';
    this.width = wasm._flicWidth(handle);
    this.height = wasm._flicHeight(handle);
    this.frames = wasm._flicPageCount(handle);
    this.bitsPerPixel = wasm._flicBitsPerPixel(handle);
    this._loaded = 0;
    // The module gives a page's delay even when the page cannot be drawn.
    this._loadResult = wasm._flicLoadPage(handle, 1);
    this._loaded = this._loadResult === RESULT.SUCCESS ? 1 : 0;
    this.delayMs = wasm._flicDelay(handle);
    this.stamp = this._readStamp();
  }

  _readStamp() {
    const wasm = this._wasm;
    const handle = this._handle;
    const result = wasm._flicReadStamp(handle);
    if (result !== RESULT.SUCCESS) return null;
    const width = wasm._flicStampWidth(handle);
    const height = wasm._flicStampHeight(handle);
    const pixels = width * height;
    const indices = wasm.HEAPU8.slice(wasm._flicStampIndices(handle), wasm._flicStampIndices(handle) + pixels);
    const palette = wasm.HEAPU8.slice(wasm._flicStampPalette(handle), wasm._flicStampPalette(handle) + 768);
    const rgbaAt = wasm._flicStampRgba(handle);
    const rgba = new Uint8ClampedArray(wasm.HEAPU8.buffer.slice(rgbaAt, rgbaAt + pixels * 4));
    return { width, height, indices, palette, rgba };
  }

  _check() {
    if (this._closed) throw new Error('the animation is closed');
  }

  // Draws page n in the module's picture; throws when it cannot be read.
  _load(n) {
    this._check();
    if (!Number.isInteger(n) || n < 1 || n > this.frames) {
      throw new RangeError(`page ${n} is out of range (1 to ${this.frames})`);
    }
    if (this._loaded === n) return;
    const result = this._wasm._flicLoadPage(this._handle, n);
    if (result !== RESULT.SUCCESS) {
      this._loaded = 0;
      const frame = this.frameFacts()[n - 1];
      const where = frame ? ` (frame at byte ${frame.offset})` : '';
      throw new FlicError(`page ${n} cannot be read: ${resultText(result)}${where}`, result, n);
    }
    this._loaded = n;
  }

  /**
   * Draws page n in the module's picture without handing it out, as a player
   * does for pages it has no time to show; throws when it cannot be read.
   */
  decode(n) {
    this._load(n);
  }

  /**
   * Page n (1-based): its palette indices, top row first, and its palette of
   * 256 red, green, blue entries. The arrays are the caller's.
   */
  page(n) {
    this._load(n);
    const wasm = this._wasm;
    const pixels = this.width * this.height;
    const at = wasm._flicPageIndices(this._handle);
    const paletteAt = wasm._flicPagePalette(this._handle);
    return {
      width: this.width,
      height: this.height,
      delayMs: this.delayMs,
      indices: wasm.HEAPU8.slice(at, at + pixels),
      palette: wasm.HEAPU8.slice(paletteAt, paletteAt + 768),
    };
  }

  /**
   * Page n as RGBA, in target when it is given (an ImageData of the
   * animation's size, reused from page to page), else in a new ImageData.
   */
  imageData(n, target) {
    this._load(n);
    const image = target ?? new ImageData(this.width, this.height);
    if (image.width !== this.width || image.height !== this.height) {
      throw new RangeError('the ImageData is not of the animation\'s size');
    }
    const at = this._wasm._flicPageRgba(this._handle);
    image.data.set(this._wasm.HEAPU8.subarray(at, at + this.width * this.height * 4));
    return image;
  }

  /**
   * The frames as the file's headers lay them out, without decoding: offset,
   * size, type and chunks of each, and whether its bytes are all in the file.
   * The walk stops at the first frame that is not whole.
   */
  frameFacts() {
    this._check();
    if (this._frames === undefined) this._frames = this._walkFrames();
    return this._frames;
  }

  /**
   * Where the file is damaged: the first page whose frame is not whole, where
   * it begins and what is wrong, in the words every host uses; or null.
   */
  damage() {
    this.frameFacts();
    const walk = this._walk;
    if (walk.complete >= this.frames) return null;
    return { page: walk.complete + 1, offset: walk.framesEnd, message: walk.message };
  }

  /** The file's length in bytes, edits included. */
  get fileSize() {
    this._check();
    return this._fileSize();
  }

  _fileSize() {
    return this._wasm.FS.stat(this._file.path).size;
  }

  // The frame walk of the module's own build (libflicwalk), as the module
  // reads the file: the facts of each block up to the first that is not whole.
  _walkFrames() {
    const wasm = this._wasm;
    const capacity = Math.min(this.frames, MAX_PAGES) + 1;
    const framesAt = wasm._malloc(capacity * FACTS_SIZE);
    const walkAt = wasm._malloc(WALK_SIZE + SENTENCE_SIZE);
    try {
      if (framesAt === 0 || walkAt === 0) throw new FlicError(resultText(RESULT.NO_MEMORY), RESULT.NO_MEMORY);
      const verdict = wasm._flicWalkFrames(this._file.pointer, framesAt, capacity, walkAt,
        walkAt + WALK_SIZE, SENTENCE_SIZE);
      if (verdict < 0) throw new FlicError(resultText(verdict), verdict);
      const view = new DataView(wasm.HEAPU8.buffer);
      const walk = {
        framesEnd: Number(view.getBigUint64(walkAt + 16, true)),
        complete: view.getInt32(walkAt + 52, true),
        recorded: view.getInt32(walkAt + 56, true),
        message: wasm.UTF8ToString(walkAt + WALK_SIZE),
      };
      this._walk = walk;
      const frames = [];
      for (let index = 0; index < Math.min(walk.recorded, capacity); index += 1) {
        const at = framesAt + index * FACTS_SIZE;
        const offset = Number(view.getBigUint64(at, true));
        const size = view.getUint32(at + 8, true);
        frames.push({
          page: index + 1, offset, size, type: view.getUint16(at + 12, true),
          chunks: this._chunksOf(offset, view.getUint16(at + 14, true)),
          whole: view.getInt32(at + 16, true) !== 0,
        });
      }
      return frames.slice(0, MAX_PAGES);
    } finally {
      wasm._free(framesAt);
      wasm._free(walkAt);
    }
  }

  // The chunks of the frame at offset, as their headers give them, up to the
  // first that is not in the file.
  _chunksOf(offset, count) {
    const FS = this._wasm.FS;
    const size = this._fileSize();
    const stream = FS.open(this._file.path, 'r');
    try {
      const chunks = [];
      const header = new Uint8Array(CHUNK_HEADER_SIZE);
      let chunkAt = offset + FRAME_HEADER_SIZE;
      for (; count > 0 && chunkAt + CHUNK_HEADER_SIZE <= size; count -= 1) {
        if (FS.read(stream, header, 0, CHUNK_HEADER_SIZE, chunkAt) !== CHUNK_HEADER_SIZE) break;
        const chunkSize = little(header, 0, 4);
        if (chunkSize < CHUNK_HEADER_SIZE || chunkAt + chunkSize > size) break;
        const chunkType = little(header, 4, 2);
        chunks.push({ type: chunkType, name: CHUNK_NAMES.get(chunkType) ?? `type ${chunkType}`, size: chunkSize });
        chunkAt += chunkSize;
      }
      return chunks;
    } finally {
      FS.close(stream);
    }
  }

  /** The file as it now is, edits included. */
  bytes() {
    this._check();
    return this._wasm.FS.readFile(this._file.path);
  }

  _edited() {
    this._wasm._flicForget(this._handle);
    this._frames = undefined;
    const result = this._wasm._flicIdentify(this._handle);
    if (result !== RESULT.SUCCESS) throw new FlicError(`after the edit: ${resultText(result)}`, result);
    this._refresh();
  }

  _editable() {
    this._check();
    if (this.kind !== 'FLC') {
      throw new FlicError('FLI files are read-only: convert the animation to FLC first (toFlc)', RESULT.BAD_FORMAT);
    }
  }

  _save(mode, n, picture, options = {}) {
    this._editable();
    const { width, height, indices, palette } = checkPicture(picture, 'picture');
    const wasm = this._wasm;
    const result = withBytes(wasm, indices, (indicesAt) => withBytes(wasm, palette, (paletteAt) =>
      wasm._flicSavePage(this._file.pointer, SAVE_MODE[mode], n, indicesAt, paletteAt, width, height,
        options.stamp ? 1 : 0)));
    this._edited();
    if (result !== RESULT.SUCCESS) throw new FlicError(`cannot ${mode} the page: ${resultText(result)}`, result);
  }

  /** Adds a picture as the new last page (scaled to the animation's size when it differs). */
  append(picture) {
    this._save('append', this.frames + 1, picture);
  }

  /**
   * Puts a picture in front of page n (n = frames + 1 appends). A new page 1
   * takes over the postage stamp: made from the picture with {stamp: true}.
   */
  insert(n, picture, options = {}) {
    this._pageInRange(n, this.frames + 1);
    this._save('insert', n, picture, options);
  }

  /** Stores a picture in place of page n. */
  replace(n, picture, options = {}) {
    this._pageInRange(n, this.frames);
    this._save('replace', n, picture, options);
  }

  /** Removes page n. */
  delete(n) {
    this._editable();
    this._pageInRange(n, this.frames);
    const result = this._wasm._flicDeletePage(this._file.pointer, n);
    this._edited();
    if (result !== RESULT.SUCCESS) throw new FlicError(`cannot delete page ${n}: ${resultText(result)}`, result);
  }

  /**
   * Moves page `from` so that it becomes page `to`. A postage stamp stays:
   * made anew from the new page 1 when page 1 changes.
   */
  move(from, to) {
    this._editable();
    this._pageInRange(from, this.frames);
    this._pageInRange(to, this.frames);
    if (from === to) return;
    const restamp = this.stamp !== null && (from === 1 || to === 1);
    const picture = this.page(from);
    this.delete(from);
    if (to > this.frames) this.append(picture);
    else this.insert(to, picture, { stamp: restamp && to === 1 });
    if (restamp && to !== 1) this.replace(1, this.page(1), { stamp: true });
  }

  /** Sets the delay of every frame, in milliseconds (the FLC header's speed). */
  setDelay(ms) {
    this._editable();
    if (!Number.isInteger(ms) || ms < 0 || ms > 0xffffffff) throw new RangeError('the delay is 0 to 2^32 - 1 ms');
    const FS = this._wasm.FS;
    const stream = FS.open(this._file.path, 'r+');
    try {
      const bytes = new Uint8Array([ms & 0xff, (ms >>> 8) & 0xff, (ms >>> 16) & 0xff, ms >>> 24]);
      FS.write(stream, bytes, 0, 4, SPEED_OFFSET);
    } finally {
      FS.close(stream);
    }
    this._edited();
  }

  _pageInRange(n, last) {
    if (!Number.isInteger(n) || n < 1 || n > last) {
      throw new RangeError(`page ${n} is out of range (1 to ${last})`);
    }
  }

  /**
   * The animation written anew as an FLC file by the animation writer:
   * page 1 whole, every later page as a difference. Options as for write().
   */
  async toFlc(options = {}) {
    this._check();
    const animation = this;
    function* pages() {
      for (let n = 1; n <= animation.frames; n += 1) yield animation.page(n);
    }
    return write(pages(), {
      width: this.width, height: this.height, delayMs: this.delayMs, stamp: this.stamp !== null,
      ...options,
    });
  }

  /** Releases the module's picture and the file. */
  close() {
    if (this._closed) return;
    this._closed = true;
    this._wasm._flicClose(this._handle);
    this._wasm.FS.unlink(this._file.path);
    this._wasm._free(this._file.pointer);
  }
}

/**
 * Opens an FLI or FLC file held in memory. Throws a FlicError when the module
 * does not take it for one; a file damaged further on opens, and its pages
 * throw from the damage on (see damage()).
 */
export async function open(data) {
  const bytes = asBytes(data);
  const wasm = await ready();
  const file = newPath(wasm, 'flc');
  wasm.FS.writeFile(file.path, bytes);
  const handle = wasm._flicCreate(file.pointer);
  let result = handle === 0 ? RESULT.NO_MEMORY : wasm._flicIdentify(handle);
  if (result !== RESULT.SUCCESS) {
    if (handle !== 0) wasm._flicClose(handle);
    wasm.FS.unlink(file.path);
    wasm._free(file.pointer);
    if (result === RESULT.READ_FAILED && bytes.length < HEADER_SIZE) {
      throw new FlicError(`not a FLIC file (${bytes.length} bytes, shorter than the 128-byte FLIC header)`, result);
    }
    throw new FlicError(resultText(result), result);
  }
  return new Animation(wasm, file, handle);
}

/**
 * Writes a new FLC file with the animation writer from pictures (any
 * iterable, consumed one at a time): each {indices, palette} at the
 * animation's width x height, with an optional delayMs that is a multiple of
 * the file's. Returns the file's bytes.
 */
export async function write(pages, options) {
  const wasm = await ready();
  const { width, height } = options;
  const delayMs = options.delayMs ?? 0;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 ||
      width > 0xffff || height > 0xffff) {
    throw new RangeError('width and height must be 1 to 65535');
  }
  const file = newPath(wasm, 'flc');
  const resultAt = wasm._malloc(4);
  let writer = 0;
  try {
    writer = wasm._flicWriterOpen(file.pointer, width, height, delayMs, options.stamp ? 1 : 0, resultAt);
    const opened = wasm.HEAP32[resultAt >> 2];
    if (writer === 0) throw new FlicError(`cannot write the animation: ${resultText(opened)}`, opened);
    let number = 0;
    for (const page of pages) {
      number += 1;
      const picture = checkPicture({ width, height, ...page }, `page ${number}`);
      if (picture.width !== width || picture.height !== height) {
        throw new RangeError(`page ${number} is ${picture.width} x ${picture.height}, not ${width} x ${height}`);
      }
      const result = withBytes(wasm, picture.indices, (indicesAt) => withBytes(wasm, picture.palette,
        (paletteAt) => wasm._flicWriterAddPage(writer, indicesAt, width, paletteAt, page.delayMs ?? 0)));
      if (result !== RESULT.SUCCESS) throw new FlicError(`page ${number}: ${resultText(result)}`, result);
    }
    const finished = wasm._flicWriterFinish(writer);
    writer = 0;
    if (finished !== RESULT.SUCCESS) {
      throw new FlicError(`cannot write the animation: ${number === 0 ? 'no pages' : resultText(finished)}`, finished);
    }
    return wasm.FS.readFile(file.path);
  } finally {
    if (writer !== 0) wasm._flicWriterDiscard(writer);
    wasm._free(resultAt);
    try { wasm.FS.unlink(file.path); } catch { /* never created */ }
    wasm._free(file.pointer);
  }
}
