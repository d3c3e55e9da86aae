// Reading a reply with a bound. The web view inflates a compressed reply as it arrives, so the bound
// counts the inflated bytes: past it reading stops, the transfer is cancelled (which ends the inflating
// too) and the read fails with "reply larger than {N} bytes". A few kilobytes of gzip cannot grow into
// gigabytes in the page this way.

// The service's JSON answers are far smaller than this.
export const JSON_REPLY_LIMIT = 8 * 1024 * 1024;
// A course material (a PDF read in the page).
export const MATERIAL_FILE_LIMIT = 100 * 1024 * 1024;

export class ReplyTooLarge extends Error {
  constructor(limit: number) {
    super(`reply larger than ${limit} bytes`);
    this.name = "ReplyTooLarge";
  }
}

// The whole body, or ReplyTooLarge as soon as more than `limit` bytes arrived.
export async function readBounded(response: Response, limit: number): Promise<Uint8Array> {
  const announced = Number(response.headers.get("Content-Length") ?? "");
  // The length is of the bytes on the wire; past the limit already, the inflated body can only be larger.
  if (announced > limit) {
    await response.body?.cancel();
    throw new ReplyTooLarge(limit);
  }
  if (!response.body) return new Uint8Array(0);
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel();
      throw new ReplyTooLarge(limit);
    }
    pieces.push(value);
  }
  const whole = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    whole.set(piece, at);
    at += piece.byteLength;
  }
  return whole;
}

// The body as UTF-8 text (invalid sequences replaced), bounded as readBounded.
export async function readBoundedText(response: Response, limit = JSON_REPLY_LIMIT): Promise<string> {
  return new TextDecoder().decode(await readBounded(response, limit));
}

// The body read as JSON, bounded as readBounded; a body that is not JSON fails as JSON.parse does.
export async function readBoundedJson(response: Response, limit = JSON_REPLY_LIMIT): Promise<unknown> {
  return JSON.parse(await readBoundedText(response, limit));
}
