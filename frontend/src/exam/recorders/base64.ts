// Base64 of a recorded piece. Pieces run to megabytes: spreading them into one `String.fromCharCode` call
// would overflow the call stack, so the bytes go through in slices.
const SLICE = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += SLICE) {
    parts.push(String.fromCharCode.apply(null, Array.from(bytes.subarray(start, start + SLICE))));
  }
  return btoa(parts.join(""));
}
