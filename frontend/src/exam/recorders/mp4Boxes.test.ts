// WebKit's doubled MP4 box: which bytes survive, on small hand-built box sequences.
import { describe, expect, it } from "vitest";
import { dropDuplicatedBoxes } from "./mp4Boxes";

function box(type: string, payload: number[]): number[] {
  const size = 8 + payload.length;
  return [(size >>> 24) & 255, (size >>> 16) & 255, (size >>> 8) & 255, size & 255, ...[...type].map((c) => c.charCodeAt(0)), ...payload];
}

const ftyp = box("ftyp", [0x69, 0x73, 0x6f, 0x6d, 0, 0, 2, 0]);
const moov = box("moov", [1, 2, 3, 4, 5, 6]);
const moofA = box("moof", [9, 9, 9, 1]);
const moofB = box("moof", [9, 9, 9, 2]);
const mdat = box("mdat", [7, 7, 7, 7, 7, 7, 7, 7]);
// A box whose 32-bit size is 1 carries its size as 64 bits after the type.
const largeMdat = [0, 0, 0, 1, ...[..."mdat"].map((c) => c.charCodeAt(0)), 0, 0, 0, 0, 0, 0, 0, 20, 5, 5, 5, 5];

describe("dropping the second copy of a repeated top-level box", () => {
  it.each([
    ["ftyp twice at the start of the first piece", [...ftyp, ...ftyp, ...moov, ...moofA, ...mdat], [...ftyp, ...moov, ...moofA, ...mdat]],
    ["moof twice at the end of the last piece", [...moofA, ...mdat, ...moofB, ...moofB], [...moofA, ...mdat, ...moofB]],
    ["three copies in a row keep one", [...moofA, ...moofA, ...moofA, ...mdat], [...moofA, ...mdat]],
    ["a 64-bit sized box repeated", [...moofA, ...largeMdat, ...largeMdat], [...moofA, ...largeMdat]],
  ])("%s", (_name, input, expected) => {
    expect([...dropDuplicatedBoxes(Uint8Array.from(input))]).toEqual(expected);
  });

  it.each([
    ["no duplicate", [...ftyp, ...moov, ...moofA, ...mdat]],
    ["same type, different bytes", [...moofA, ...moofB, ...mdat]],
    ["equal boxes that are not neighbours", [...moofA, ...mdat, ...moofA, ...mdat.slice(0, 8), 1, 2]],
    ["a box cut off by the end of the piece", [...moofA, ...moofA.slice(0, 6)]],
    ["a cut-off copy of the box before it", [...moofA, ...moofA.slice(0, moofA.length - 1)]],
    ["a size below the header", [0, 0, 0, 4, 0x6d, 0x6f, 0x6f, 0x66, 0, 0, 0, 4, 0x6d, 0x6f, 0x6f, 0x66]],
    ["a WebM piece", [0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01, 0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01]],
    ["fewer bytes than a header", [0, 0, 0]],
  ])("%s is kept byte for byte", (_name, input) => {
    const bytes = Uint8Array.from(input);
    expect(dropDuplicatedBoxes(bytes)).toBe(bytes);
  });

  it("keeps the bytes after a cut-off box once an earlier copy was dropped", () => {
    const input = Uint8Array.from([...ftyp, ...ftyp, ...moofA.slice(0, 10)]);
    expect([...dropDuplicatedBoxes(input)]).toEqual([...ftyp, ...moofA.slice(0, 10)]);
  });
});
