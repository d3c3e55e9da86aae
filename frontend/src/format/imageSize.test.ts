// A picture's size from its header, as the core reads an upload-area image's: what a hostile file can
// state in a few bytes, and headers that break their format's rules.
import { describe, expect, it } from "vitest";
import { base64ToBytes } from "./base64";
import { imageSize } from "./imageSize";
import { JPEG_5X3, STRAY_BYTES, withStrayBytes } from "../test/jpeg";

const bytes = (...parts: (string | number[])[]) =>
  Uint8Array.from(parts.flatMap((part) => (typeof part === "string" ? [...part].map((c) => c.charCodeAt(0)) : part)));
const big16 = (value: number) => [(value >>> 8) & 0xff, value & 0xff];
const big32 = (value: number) => [...big16(Math.floor(value / 0x10000)), ...big16(value & 0xffff)];
const little16 = (value: number) => [value & 0xff, (value >>> 8) & 0xff];
const little24 = (value: number) => [...little16(value & 0xffff), (value >>> 16) & 0xff];

const PNG = "\x89PNG\r\n\x1a\n";
const png = (width: number, height: number, type = "IHDR") => bytes(PNG, big32(13), type, big32(width), big32(height), [8, 6, 0, 0, 0]);
const SOI = [0xff, 0xd8];
// A JPEG segment: its marker, its length (which counts itself) and its bytes.
const segment = (marker: number, body: number[] | string) => bytes([0xff, marker], big16(body.length + 2), body);
const APP0 = segment(0xe0, "JFIF");
const frame = (width: number, height: number) => [8, ...big16(height), ...big16(width), 1, 1, 0x11, 0];
const gifScreen = (width: number, height: number, flags = 0) => bytes("GIF89a", little16(width), little16(height), [flags, 0, 0]);
const gifImage = (left: number, top: number, width: number, height: number) =>
  bytes([0x2c], little16(left), little16(top), little16(width), little16(height), [0]);
const webp = (chunk: string, payload: number[]) => bytes("RIFF", [0xff, 0xff, 0xff, 0xff], "WEBP", chunk, big32(0), payload);
const joined = (...parts: Uint8Array[]) => Uint8Array.from(parts.flatMap((part) => [...part]));

function seen(data: Uint8Array): string {
  const read = imageSize(data);
  if (!read.ok) return read.error;
  return read.size ? `${read.size.format} ${read.size.width} x ${read.size.height}` : "none";
}

// The file whole reads as `expected`; cut at any length it reads as not a picture (the signature cut), then
// as its header cut short, then, once the header is all there, as `expected`, never as another thing. The
// first length read as `expected`.
function firstLengthSized(file: Uint8Array, expected: string): number {
  expect(seen(file)).toBe(expected);
  const kinds = Array.from({ length: file.length }, (_, length) => seen(file.subarray(0, length)));
  const order = kinds.map((kind) => (kind === "none" ? 0 : kind.endsWith("header: cut short") ? 1 : kind === expected ? 2 : -1));
  expect(order).not.toContain(-1);
  expect(order).toEqual([...order].sort());
  return order.indexOf(2);
}

describe("a picture's size from its header", () => {
  it.each([
    ["a PNG stating 16000 x 16000", png(16000, 16000), "PNG 16000 x 16000"],
    ["a PNG of zero width", png(0, 3), "PNG header: zero width"],
    ["a PNG past the format's range", png(0x80000000, 1), "PNG header: size past 2^31 - 1"],
    ["a PNG whose first chunk is not IHDR", png(5, 3, "tEXt"), "PNG header: no IHDR chunk first"],
    ["a PNG cut inside its header", png(5, 3).subarray(0, 20), "PNG header: cut short"],
    ["a progressive JPEG behind fill bytes", joined(bytes(SOI), segment(0xe0, "JFIF"), bytes([0xff, 0xff]), segment(0xc2, frame(16000, 12000))), "JPEG 16000 x 12000"],
    ["a JPEG whose frame is past a restart marker", joined(bytes(SOI, [0xff, 0xd0]), segment(0xc0, frame(7, 9))), "JPEG 7 x 9"],
    ["a JPEG with tables only (DHT and DAC are no frames)", joined(bytes(SOI), segment(0xc4, frame(7, 9)), segment(0xcc, frame(7, 9)), segment(0xda, [])), "JPEG header: no frame before the scan"],
    ["a JPEG whose height comes later (DNL)", joined(bytes(SOI), segment(0xc0, frame(7, 0))), "JPEG header: zero height"],
    ["a JPEG segment shorter than its length field", bytes(SOI, [0xff, 0xe1, 0, 1]), "JPEG header: segment shorter than its length field"],
    ["a JPEG segment longer than the file", bytes(SOI, [0xff, 0xe1, 0xff, 0xff], "Exif"), "JPEG header: cut short"],
    // Bytes that are no marker between segments are passed over, as decoders do; the walk still ends within
    // the bytes and a frame behind them states its size to the budget as any other.
    ["a JPEG frame behind stray bytes", joined(bytes(SOI), APP0, bytes([0, 0xff, 0], "stray"), segment(0xc0, frame(7, 9))), "JPEG 7 x 9"],
    ["a JPEG stating 16000 x 16000 behind a stray line break", joined(bytes(SOI), APP0, bytes("\r\n"), segment(0xc0, frame(16000, 16000))), "JPEG 16000 x 16000"],
    ["a JPEG that ends in stray bytes", joined(bytes(SOI), APP0, bytes("x".repeat(4096))), "JPEG header: cut short"],
    ["a JPEG that ends in 0xFF 0x00 pairs", joined(bytes(SOI), APP0, bytes([0xff, 0, 0xff, 0])), "JPEG header: cut short"],
    ["a JPEG that ends in fill bytes", joined(bytes(SOI), APP0, bytes("junk", Array(64).fill(0xff))), "JPEG header: cut short"],
    ["a JPEG whose segment behind stray bytes runs past the file", joined(bytes(SOI), APP0, bytes("junk", [0xff, 0xe1, 0xff, 0xff], "Exif")), "JPEG header: cut short"],
    ["a JPEG whose segment behind stray bytes is shorter than its length field", joined(bytes(SOI), APP0, bytes("junk", [0xff, 0xe1, 0, 1])), "JPEG header: segment shorter than its length field"],
    ["a JPEG starting its image again behind stray bytes", joined(bytes(SOI), APP0, bytes("junk", SOI)), "JPEG header: misplaced marker"],
    ["a JPEG whose scan comes behind stray bytes before any frame", joined(bytes(SOI), APP0, bytes("junk"), segment(0xda, [])), "JPEG header: no frame before the scan"],
    ["a JPEG starting its image twice", bytes(SOI, SOI), "JPEG header: misplaced marker"],
    ["a GIF whose first frame reaches past its screen", joined(gifScreen(10, 10), gifImage(100, 200, 16000, 16000)), "GIF 16100 x 16200"],
    ["a GIF frame within its screen, behind an extension", joined(gifScreen(640, 480), bytes([0x21, 0xfe, 2], "hi", [0]), gifImage(10, 10, 5, 3)), "GIF 640 x 480"],
    ["a GIF with a colour table longer than the file", joined(gifScreen(5, 3, 0x87), bytes(Array(9).fill(0))), "GIF header: cut short"],
    ["a GIF extension whose sub-block runs past the file", joined(gifScreen(5, 3), bytes([0x21, 0xfe, 0x40], "comment")), "GIF header: cut short"],
    ["a GIF that ends before an image", joined(gifScreen(5, 3), bytes([0x3b])), "GIF header: no image"],
    ["a GIF with an unknown block", joined(gifScreen(5, 3), bytes([0])), "GIF header: unknown block"],
    ["a WebP canvas of 16384 x 16384", webp("VP8X", [0, 0, 0, 0, ...little24(16383), ...little24(16383)]), "WebP 16384 x 16384"],
    ["a WebP lossy key frame", webp("VP8 ", [0, 0, 0, 0x9d, 1, 0x2a, ...little16(5), ...little16(3)]), "WebP 5 x 3"],
    ["a WebP lossy frame that is no key frame", webp("VP8 ", [1, 0, 0, 0x9d, 1, 0x2a, ...little16(5), ...little16(3)]), "WebP header: no key frame"],
    // 16384 x 16384: every bit of both 14-bit fields set, the height's reaching the last byte.
    ["a WebP lossless image", webp("VP8L", [0x2f, 0xff, 0xff, 0xff, 0x0f]), "WebP 16384 x 16384"],
    ["a WebP lossless image without its signature", webp("VP8L", [0x2e, 4, 0x80, 0, 0]), "WebP header: no lossless signature"],
    ["a WebP of an unknown first chunk", webp("ALPH", Array(10).fill(0)), "WebP header: unknown first chunk"],
    ["a PNG signature cut short", bytes(PNG.slice(0, 7)), "none"],
    ["an SVG picture", bytes('<svg xmlns="http://www.w3.org/2000/svg" width="16000" height="16000"/>'), "none"],
    ["nothing", bytes(), "none"],
  ])("%s", (_, data, expected) => {
    expect(seen(data)).toBe(expected);
  });

  // Whole files of 5 x 3 pixels as an encoder wrote them, read at every length: not a picture while the
  // signature is cut, then a header cut short, then the size once the header is all there, never another.
  it.each([
    ["PNG", "iVBORw0KGgoAAAANSUhEUgAAAAUAAAADCAIAAADUVFKvAAAACXBIWXMAAAABAAAAAQBPJcTWAAAAIklEQVR4nC2IgQkAAAiDvHbX9pMxSgYyAex8F73vlalCHFyVdRNUJ20EZAAAAABJRU5ErkJggg=="],
    ["WebP", "UklGRkwAAABXRUJQVlA4TD8AAAAvBIAAAE9AkG2zyd7ptNMgyLYp1PwNznSCbJue9v4Em/+ASPBgAkNZ3EFRGylweJdTwBpACmIwQ0T/Y8VR3jcA"],
  ])("a whole %s file and every cut of it", (format, base64) => {
    const file = base64ToBytes(base64);
    const sizedFrom = firstLengthSized(file, `${format} 5 x 3`);
    // The header is read, not the picture: the size is known long before the file ends.
    expect(sizedFrom).toBeLessThan(file.length / 2);
  });

  // Decoders pass over bytes between a JPEG's segments that are no marker (a line break an editor added, a
  // tool's padding, a 0xFF 0x00 pair) and browsers show the picture, as the core lets it through: its size
  // is read past them, from the encoder's file with such bytes after its JFIF segment and after its comment.
  it("a JPEG with stray bytes between its segments, and every cut of it", () => {
    const strayed = withStrayBytes(JPEG_5X3, STRAY_BYTES, 2);
    expect(strayed.length).toBe(JPEG_5X3.length + 18);
    for (const file of [JPEG_5X3, strayed]) expect(firstLengthSized(file, "JPEG 5 x 3")).toBeGreaterThan(0);
  });
});
