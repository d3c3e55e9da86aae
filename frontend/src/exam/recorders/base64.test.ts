// Base64 of recorded pieces: standard text that decodes to the same bytes, also for pieces of megabytes.
import { describe, expect, it } from "vitest";
import { bytesToBase64 } from "./base64";

const decode = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

describe("bytesToBase64", () => {
  it.each([
    ["", ""],
    ["M", "TQ=="],
    ["Ma", "TWE="],
    ["Man", "TWFu"],
  ])("%j gives %j", (text, expected) => {
    expect(bytesToBase64(Uint8Array.from(text, (c) => c.charCodeAt(0)))).toBe(expected);
  });

  it.each([0x8000 - 1, 0x8000, 0x8000 + 1, 3 * 1024 * 1024 + 7])("%i bytes come back whole", (length) => {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 131 + 7) & 255;
    expect(decode(bytesToBase64(bytes))).toEqual(bytes);
  });
});
