// Base64 of bytes handed to the core (a picked file, a document kept for offline reading) and back. These
// run to megabytes: spreading them into one `String.fromCharCode` call would overflow the call stack, so
// the bytes go through in slices.
const SLICE = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += SLICE) {
    parts.push(String.fromCharCode.apply(null, Array.from(bytes.subarray(start, start + SLICE))));
  }
  return btoa(parts.join(""));
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
