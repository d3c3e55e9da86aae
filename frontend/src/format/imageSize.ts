// A picture's size as its header states it, read before anything decodes it: a file of a few hundred
// kilobytes can state 16000 x 16000 pixels, which the web view decodes into a gigabyte. The rules are the
// core's for upload-area images: only the few bytes of the header are read, each read checked against the
// bytes there are, and nothing is decompressed.

export type ImageFormat = "PNG" | "JPEG" | "GIF" | "WebP";

export interface ImageSize {
  format: ImageFormat;
  width: number;
  height: number;
}

// The size; none when the bytes open with no signature of the four formats; an error naming the format and
// what is wrong with its header ("PNG header: cut short").
export type ImageSizeRead = { ok: true; size: ImageSize | null } | { ok: false; error: string };

// Reads numbers at offsets of the bytes; a read that would pass their end gives null.
class ImageHeader {
  constructor(private readonly bytes: Uint8Array) {}

  holds(at: number, text: string): boolean {
    if (!this.has(at, text.length)) return false;
    for (let i = 0; i < text.length; i += 1) if (this.bytes[at + i] !== text.charCodeAt(i)) return false;
    return true;
  }
  byte(at: number): number | null {
    return this.has(at, 1) ? this.bytes[at] : null;
  }
  big(at: number, count: number): number | null {
    if (!this.has(at, count)) return null;
    let value = 0;
    for (let i = 0; i < count; i += 1) value = value * 256 + this.bytes[at + i];
    return value;
  }
  little(at: number, count: number): number | null {
    if (!this.has(at, count)) return null;
    let value = 0;
    for (let i = count; i > 0; i -= 1) value = value * 256 + this.bytes[at + i - 1];
    return value;
  }

  private has(at: number, count: number): boolean {
    return at <= this.bytes.length && count <= this.bytes.length - at;
  }
}

type SizeRead = { ok: true; size: ImageSize } | { ok: false; error: string };

const broken = (format: ImageFormat, what: string): SizeRead => ({ ok: false, error: `${format} header: ${what}` });

function checkedSize(format: ImageFormat, width: number, height: number): SizeRead {
  if (width === 0) return broken(format, "zero width");
  if (height === 0) return broken(format, "zero height");
  return { ok: true, size: { format, width, height } };
}

// The first chunk is IHDR, 13 bytes, opening with the width and the height (each below 2^31).
function pngSize(header: ImageHeader): SizeRead {
  const length = header.big(8, 4);
  const width = header.big(16, 4);
  const height = header.big(20, 4);
  if (length === null || width === null || height === null) return broken("PNG", "cut short");
  if (length !== 13 || !header.holds(12, "IHDR")) return broken("PNG", "no IHDR chunk first");
  if (width > 0x7fffffff || height > 0x7fffffff) return broken("PNG", "size past 2^31 - 1");
  return checkedSize("PNG", width, height);
}

// Start-of-frame markers: every SOFn but DHT (C4), JPG (C8) and DAC (CC), which share their range.
const startsAFrame = (marker: number) => marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;

// The next marker's code from `at`, as decoders find it, and where the walk goes on after it: bytes other
// than 0xFF before it are passed over (stray bytes between segments, which decoders skip and browsers show
// the picture with), so are the fill bytes 0xFF before its code and a 0xFF 0x00 pair, which is no marker.
// Null when the bytes end first: the walk never reads past them, and each step moves on by one byte at least.
function nextMarker(header: ImageHeader, from: number): { code: number; after: number } | null {
  let at = from;
  for (;;) {
    const introducer = header.byte(at);
    if (introducer === null) return null;
    at += 1;
    if (introducer !== 0xff) continue;
    while (header.byte(at) === 0xff) at += 1;
    const code = header.byte(at);
    if (code === null) return null;
    at += 1;
    if (code !== 0x00) return { code, after: at };
  }
}

// Segments up to the first frame header, which gives the height, then the width. Each segment moves the
// walk on by its length of two bytes at least, so a walk over any bytes ends.
function jpegSize(header: ImageHeader): SizeRead {
  let at = 2;
  for (;;) {
    const next = nextMarker(header, at);
    if (next === null) return broken("JPEG", "cut short");
    const marker = next.code;
    at = next.after;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue; // markers without a segment
    if (marker === 0xd8) return broken("JPEG", "misplaced marker");
    if (marker === 0xda || marker === 0xd9) return broken("JPEG", "no frame before the scan");
    const length = header.big(at, 2);
    if (length === null) return broken("JPEG", "cut short");
    if (length < 2) return broken("JPEG", "segment shorter than its length field");
    if (startsAFrame(marker)) {
      const height = header.big(at + 3, 2);
      const width = header.big(at + 5, 2);
      if (length < 8 || height === null || width === null) return broken("JPEG", "cut short");
      return checkedSize("JPEG", width, height);
    }
    at += length;
  }
}

// The logical screen, then blocks up to the first image descriptor: a first frame reaching past the
// screen widens the picture to it, as web views draw it.
function gifSize(header: ImageHeader): SizeRead {
  const screenWidth = header.little(6, 2);
  const screenHeight = header.little(8, 2);
  const flags = header.byte(10);
  if (screenWidth === null || screenHeight === null || flags === null) return broken("GIF", "cut short");
  let at = 13;
  if (flags & 0x80) at += 3 << ((flags & 7) + 1); // the global colour table
  for (;;) {
    const block = header.byte(at);
    if (block === null) return broken("GIF", "cut short");
    if (block === 0x2c) {
      const left = header.little(at + 1, 2);
      const top = header.little(at + 3, 2);
      const width = header.little(at + 5, 2);
      const height = header.little(at + 7, 2);
      if (left === null || top === null || width === null || height === null) return broken("GIF", "cut short");
      return checkedSize("GIF", Math.max(screenWidth, left + width), Math.max(screenHeight, top + height));
    }
    if (block === 0x3b) return broken("GIF", "no image");
    if (block !== 0x21) return broken("GIF", "unknown block");
    // An extension: its label, then sub-blocks of a length byte each, up to an empty one.
    at += 2;
    for (;;) {
      const length = header.byte(at);
      if (length === null) return broken("GIF", "cut short");
      at += 1 + length;
      if (length === 0) break;
    }
  }
}

// The first chunk: a lossy key frame ("VP8 "), a lossless image ("VP8L") or the extended canvas ("VP8X").
function webpSize(header: ImageHeader): SizeRead {
  if (header.holds(12, "VP8 ")) {
    const tag = header.byte(20);
    const width = header.little(26, 2);
    const height = header.little(28, 2);
    if (tag === null || width === null || height === null) return broken("WebP", "cut short");
    if ((tag & 1) !== 0 || !header.holds(23, "\x9d\x01\x2a")) return broken("WebP", "no key frame");
    return checkedSize("WebP", width & 0x3fff, height & 0x3fff);
  }
  if (header.holds(12, "VP8L")) {
    const signature = header.byte(20);
    const bits = header.little(21, 4);
    if (signature === null || bits === null) return broken("WebP", "cut short");
    if (signature !== 0x2f) return broken("WebP", "no lossless signature");
    return checkedSize("WebP", (bits & 0x3fff) + 1, (Math.floor(bits / 0x4000) & 0x3fff) + 1);
  }
  if (header.holds(12, "VP8X")) {
    const width = header.little(24, 3);
    const height = header.little(27, 3);
    if (width === null || height === null) return broken("WebP", "cut short");
    return checkedSize("WebP", width + 1, height + 1);
  }
  return header.byte(15) !== null ? broken("WebP", "unknown first chunk") : broken("WebP", "cut short");
}

// The format's reader, known by the signature; none for bytes of another kind.
function sizeReaderOf(header: ImageHeader): ((header: ImageHeader) => SizeRead) | null {
  if (header.holds(0, "\x89PNG\r\n\x1a\n")) return pngSize;
  if (header.holds(0, "\xff\xd8\xff")) return jpegSize;
  if (header.holds(0, "GIF87a") || header.holds(0, "GIF89a")) return gifSize;
  if (header.holds(0, "RIFF") && header.holds(8, "WEBP")) return webpSize;
  return null;
}

export function imageSize(bytes: Uint8Array): ImageSizeRead {
  const header = new ImageHeader(bytes);
  const read = sizeReaderOf(header);
  return read ? read(header) : { ok: true, size: null };
}
