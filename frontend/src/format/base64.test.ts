// Base64 of bytes: standard text, padded, the same across the encoder's slice boundaries, for lengths large
// enough that one call with every byte as an argument would overflow the stack, and read back to the same
// bytes.
import { describe, expect, it } from "vitest";
import { base64ToBytes, bytesToBase64 } from "./base64";

// The plain way, one character at a time: slow, but with no slices and no argument limit.
const plainBase64 = (bytes: Uint8Array) => {
  let text = "";
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
};

const pattern = (length: number) => {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 131 + 7) & 255;
  return bytes;
};

describe("Base64", () => {
  it.each([
    ["", ""],
    ["M", "TQ=="],
    ["Ma", "TWE="],
    ["Man", "TWFu"],
    ["\u00ff\u00fe\u00fd", "//79"],
  ])("%j gives %j and back", (text, expected) => {
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    expect(bytesToBase64(bytes)).toBe(expected);
    expect(base64ToBytes(expected)).toEqual(bytes);
  });

  // Around the 32 KiB slices, with every remainder modulo 3 (the padding) on each side of a boundary; the
  // last length is past what one call's arguments may hold (a call with 200,000 arguments overflows the
  // stack). Compared as text with the plain encoding. How fast megabytes encode is a benchmark's
  // question, not this test's (and Node's own btoa is far slower than the web view's).
  const SLICE = 0x8000;
  it.each([SLICE - 2, SLICE - 1, SLICE, SLICE + 1, SLICE + 2, 2 * SLICE + 1, 200_000 + 7])(
    "%i bytes give the standard text and back",
    (length) => {
      const bytes = pattern(length);
      const text = bytesToBase64(bytes);
      expect(text === plainBase64(bytes)).toBe(true);
      const back = base64ToBytes(text);
      expect(back.length).toBe(length);
      expect(back.every((byte, i) => byte === bytes[i])).toBe(true);
    },
  );
});
