// Types of flic.js: FLIC animations read, written and edited in the browser.

/** The module's result codes. */
export declare const RESULT: Readonly<{
  SUCCESS: 1;
  NO_MEMORY: -1;
  SEEK_FAILED: -4;
  WRITE_FAILED: -5;
  READ_FAILED: -7;
  NO_FILE_NAME: -8;
  BAD_FORMAT: -9;
  OPEN_FAILED: -10;
  OPEN_RW_FAILED: -14;
  BAD_DEPTH: -27;
  NO_STAMP: -65;
}>;

/** A failure of the module: its result code, and the page that could not be read. */
export declare class FlicError extends Error {
  readonly name: 'FlicError';
  readonly code: number;
  readonly page?: number;
}

/** A picture of palette indices with its palette. */
export interface Picture {
  width: number;
  height: number;
  /** width x height indices, top row first, no row padding. */
  indices: Uint8Array;
  /** 256 entries of red, green, blue (768 bytes). */
  palette: Uint8Array;
}

/** A page of an animation. */
export interface Page extends Picture {
  /** The page's display time in milliseconds. */
  delayMs: number;
}

/** The postage stamp of the first frame, in the six-cube palette. */
export interface Stamp extends Picture {
  /** The stamp as RGBA, for an ImageData. */
  rgba: Uint8ClampedArray;
}

export interface Chunk {
  type: number;
  /** COLOR_256, DELTA_FLC, BYTE_RUN, ... or "type N". */
  name: string;
  size: number;
}

/** A frame as the file's headers lay it out. */
export interface FrameFacts {
  page: number;
  offset: number;
  size: number;
  type: number;
  chunks: Chunk[];
  /** Whether all its bytes are in the file. */
  whole: boolean;
}

export interface Damage {
  /** The first page that is not whole. */
  page: number;
  /** Its offset in the file. */
  offset: number;
  /** What is wrong, in the words every FLIC host uses (e.g. "truncated FLIC file: ..."). */
  message: string;
}

export interface SaveOptions {
  /** Make a postage stamp from the picture when it becomes page 1. */
  stamp?: boolean;
}

export interface WriteOptions {
  width: number;
  height: number;
  /** The file's delay in milliseconds (the FLC header's speed). */
  delayMs?: number;
  /** Give page 1 a postage stamp made from it. */
  stamp?: boolean;
}

/** A page to write: a picture at the animation's size, with an optional delay. */
export interface PageToWrite {
  indices: Uint8Array;
  palette: Uint8Array;
  width?: number;
  height?: number;
  /** A multiple of the file's delay: the page is held that long; 0 or absent: the file's delay. */
  delayMs?: number;
}

/** An FLI or FLC file held in memory, read and edited by the module. */
export interface Animation {
  readonly kind: 'FLI' | 'FLC';
  readonly width: number;
  readonly height: number;
  readonly frames: number;
  readonly bitsPerPixel: number;
  readonly delayMs: number;
  readonly stamp: Stamp | null;
  /** The file's length in bytes, edits included. */
  readonly fileSize: number;

  /** Page n (1-based); throws a FlicError when it cannot be read, a RangeError out of range. */
  page(n: number): Page;
  /** Page n as RGBA, into target (of the animation's size) when given. */
  imageData(n: number, target?: ImageData): ImageData;
  /** Draws page n in the module's picture without handing it out. */
  decode(n: number): void;
  /** The frames as the headers lay them out, up to the first that is not whole. */
  frameFacts(): FrameFacts[];
  /** The first page that is not whole, or null. */
  damage(): Damage | null;
  /** The file as it now is. */
  bytes(): Uint8Array;

  /** Edits of FLC files, in place (an FLI file throws: convert it with toFlc first). */
  append(picture: Picture): void;
  insert(n: number, picture: Picture, options?: SaveOptions): void;
  replace(n: number, picture: Picture, options?: SaveOptions): void;
  delete(n: number): void;
  move(from: number, to: number): void;
  setDelay(ms: number): void;

  /** The animation written anew as FLC by the animation writer. */
  toFlc(options?: Partial<WriteOptions>): Promise<Uint8Array>;
  /** Releases the module's picture and the file. */
  close(): void;
}

/** Loads the WebAssembly module (once). */
export declare function ready(): Promise<unknown>;

/** Opens an FLI or FLC file; throws a FlicError when it is not one. */
export declare function open(data: Uint8Array | ArrayBuffer | ArrayBufferView): Promise<Animation>;

/** Writes a new FLC file from pages, consumed one at a time; returns its bytes. */
export declare function write(pages: Iterable<PageToWrite>, options: WriteOptions): Promise<Uint8Array>;
