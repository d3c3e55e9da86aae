// The bytes a data: address holds, read as the web view reads them: what follows the first comma, its
// percent-escapes undone, then Base64 decoded when the type before the comma ends in ";base64". Only
// Base64 addresses are read: pictures are written so, and a reader of one kind cannot differ from the web
// view's on the other.
import { base64ToBytes } from "./base64";

export type DataAddressBytes = { ok: true; bytes: Uint8Array<ArrayBuffer> } | { ok: false; error: string };

export const isDataAddress = (address: string) => /^\s*data:/i.test(address);

export function dataAddressBytes(address: string): DataAddressBytes {
  let href: string;
  try {
    // As the web view resolves it: tabs and line breaks gone, the scheme in lower case.
    href = new URL(address).href;
  } catch {
    return { ok: false, error: "not an address" };
  }
  if (!href.startsWith("data:")) return { ok: false, error: "not a data: address" };
  const comma = href.indexOf(",");
  if (comma < 0) return { ok: false, error: "no comma" };
  if (!/;\x20*base64$/i.test(href.slice(5, comma).trim())) return { ok: false, error: "not Base64" };
  const text = href.slice(comma + 1).replace(/%([0-9a-f]{2})/gi, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)));
  try {
    return { ok: true, bytes: base64ToBytes(text) };
  } catch {
    return { ok: false, error: "broken Base64" };
  }
}
