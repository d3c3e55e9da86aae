// WebKit's MP4 recorder writes one top-level box twice in a row, byte for byte: the `ftyp` at the start of
// the first piece (harmless) and a `moof` in the last piece at stop, which damages about a second of the
// last fragment. Dropping the second copy gives files that play cleanly when appended to the first piece.

const HEADER = 8;

// The length of the top-level box at `offset`, null when the bytes there are not a whole box.
function boxLength(bytes: Uint8Array, offset: number): number | null {
  const remaining = bytes.length - offset;
  if (remaining < HEADER) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset + offset, remaining);
  const size32 = view.getUint32(0);
  let size: number;
  if (size32 === 0) size = remaining; // runs to the end of the data
  else if (size32 === 1) {
    if (remaining < 16) return null;
    size = Number(view.getBigUint64(8));
    if (size < 16) return null;
  } else size = size32;
  if (size < HEADER || size > remaining) return null;
  return size;
}

function sameBytes(bytes: Uint8Array, a: number, b: number, length: number): boolean {
  for (let i = 0; i < length; i++) if (bytes[a + i] !== bytes[b + i]) return false;
  return true;
}

// The bytes without any top-level box that repeats the box right before it. Anything that does not parse
// as boxes (a WebM piece, a cut-off box) is kept as it is from that point on; the input itself is
// answered when nothing was dropped.
export function dropDuplicatedBoxes(bytes: Uint8Array<ArrayBuffer>): Uint8Array<ArrayBuffer> {
  const kept: Array<[number, number]> = [];
  let previous: [number, number] | null = null;
  let offset = 0;
  let dropped = false;
  while (offset < bytes.length) {
    const length = boxLength(bytes, offset);
    if (length === null) {
      kept.push([offset, bytes.length - offset]);
      break;
    }
    if (previous && previous[1] === length && sameBytes(bytes, previous[0], offset, length)) dropped = true;
    else kept.push([offset, length]);
    previous = [offset, length];
    offset += length;
  }
  if (!dropped) return bytes;
  const out = new Uint8Array(kept.reduce((sum, [, length]) => sum + length, 0));
  let at = 0;
  for (const [start, length] of kept) {
    out.set(bytes.subarray(start, start + length), at);
    at += length;
  }
  return out;
}
