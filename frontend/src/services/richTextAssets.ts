// Images inside service rich text that live in the exam API's upload area are fetched by the core (with
// the session's credentials) and loaded by the web view from the core's address for them. Each can be
// 16 MiB, and a text can hold dozens, so the page keeps them within a budget: a few loaded at a time, a
// bounded number of images and bytes held at once, and each let go when the last view showing it goes. An
// image past the budget is not shown; its view shows its text instead. A key already held, or on its way,
// is shared by every view that shows it. A data: image in the text is held to the same budget, its key its
// own address.
import { bytesToBase64 } from "../format/base64";
import { dataAddressBytes } from "../format/dataAddress";
import { imageSize, type ImageFormat } from "../format/imageSize";
import { EXAM_BASE_URL } from "./bases";

// The key of an image address in the upload area, or null for any other image.
export function richTextKey(src: string, examBase = EXAM_BASE_URL): string | null {
  let url: URL;
  let base: URL;
  try {
    base = new URL(examBase);
    url = new URL(src, base);
  } catch {
    return null;
  }
  if (url.origin !== base.origin) return null;
  const key = url.searchParams.get("key");
  if (key) return key;
  const path = decodeURIComponent(url.pathname);
  for (const area of ["/uploads/rich-text/", "/rich-text/"]) {
    const at = path.indexOf(area);
    if (at >= 0) return path.slice(at + 1);
  }
  return null;
}

export interface AssetLimits {
  atOnce: number; // loads at a time
  images: number; // images held at once
  bytes: number; // what they cost the page at once
}

// Two pictures of the largest size the core passes (16 MiB of pixels stored as they are), or dozens of
// ordinary ones.
export const ASSET_LIMITS: AssetLimits = { atOnce: 2, images: 24, bytes: 48 * 2 ** 20 };

// An image the core answered, shown from `url` while it is held. Its size is known from its header as it
// comes; decoding it costs its pixels, so only an image the budget holds is decoded.
export interface LoadedAsset {
  url: string;
  bytes: number; // what holding it costs the page
  decode(): Promise<void>; // ready to draw: resolves once decoded, or once it cannot be decoded ahead
  release(): void; // lets it go: no view shows it any more
}

const MEDIA_TYPES: Record<ImageFormat, string> = { PNG: "image/png", JPEG: "image/jpeg", GIF: "image/gif", WebP: "image/webp" };

// A data: image: what it costs is its header's size, read from its bytes before the web view has them, and
// it is shown from an address written anew from those bytes, so that the web view decodes the very bytes
// whose size was read. A picture of any other kind is not shown (its size is unknown until it is decoded),
// nor is one whose header is broken. The web view decodes it as it draws it: nothing is done ahead.
export async function loadDataImage(address: string): Promise<LoadedAsset> {
  const read = dataAddressBytes(address);
  if (!read.ok) throw new Error(`data: image refused: ${read.error}`);
  const header = imageSize(read.bytes);
  if (!header.ok) throw new Error(`data: image refused: ${header.error}`);
  if (!header.size) throw new Error("data: image refused: not a PNG, JPEG, GIF or WebP picture");
  const { format, width, height } = header.size;
  return {
    url: `data:${MEDIA_TYPES[format]};base64,${bytesToBase64(read.bytes)}`,
    bytes: width * height * 4,
    decode: () => Promise.resolve(),
    release: () => {},
  };
}

// One view's hold on the images it shows.
export interface AssetView {
  // The image's address; null when it is past the budget (or the view has gone). Rejects with the core's
  // error when it cannot be had.
  show(key: string): Promise<string | null>;
  // Lets go of everything the view holds or waits for.
  release(): void;
}

interface Held {
  asset: LoadedAsset;
  holders: number;
}

interface Loading {
  views: Set<object>; // the views still waiting for it
  address: Promise<string | null>; // null: past the budget, or no view waits for it any more
}

export function createRichTextAssets(loadAsset: (key: string) => Promise<LoadedAsset>, limits: AssetLimits = ASSET_LIMITS) {
  const held = new Map<string, Held>();
  const loading = new Map<string, Loading>();
  const waiting: (() => void)[] = [];
  let running = 0;
  let heldBytes = 0;
  // An asset came that did not fit: none is loaded until something is let go, rather than loading every
  // remaining one only to drop it. One past the whole budget would never fit, and leaves it open.
  let spent = false;

  const full = (more = 0) => spent || held.size >= limits.images || heldBytes + more > limits.bytes;

  // A place among the requests to the core: at once, or when one ends.
  function place(): Promise<void> {
    if (running < limits.atOnce) {
      running += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => waiting.push(resolve));
  }
  function leave() {
    const next = waiting.shift();
    if (next) next();
    else running -= 1;
  }

  // The asset loaded once its turn comes and held (by no view yet) if the budget has room for it, decided
  // before it is decoded and before the next load goes. Not loaded when by then no view waits for it or
  // the budget is spent: an asset's size is only known once it has come.
  function load(key: string): Loading {
    const views = new Set<object>();
    const address = place().then(async () => {
      try {
        if (views.size === 0 || full()) return null;
        const asset = await loadAsset(key);
        const fits = asset.bytes <= limits.bytes;
        if (views.size === 0 || !fits || full(asset.bytes)) {
          if (views.size > 0 && fits) spent = true;
          asset.release();
          return null;
        }
        held.set(key, { asset, holders: 0 });
        heldBytes += asset.bytes;
        // Within its place: the decodes at once are as few as the loads.
        await asset.decode();
        return asset.url;
      } finally {
        leave();
      }
    });
    // Done either way: a failure is not kept, so that the next view may try again.
    address.then(
      () => loading.delete(key),
      () => loading.delete(key),
    );
    return { views, address };
  }

  // One holder fewer; the last one lets the asset go.
  function letGo(key: string, holders = 1) {
    const entry = held.get(key);
    if (!entry) return;
    entry.holders -= holders;
    if (entry.holders > 0) return;
    held.delete(key);
    heldBytes -= entry.asset.bytes;
    spent = false;
    entry.asset.release();
  }

  function view(): AssetView {
    const self = {};
    const holding: string[] = [];
    const asked = new Set<Loading>();
    let released = false;

    const take = (key: string) => {
      const entry = held.get(key);
      if (!entry) return null;
      entry.holders += 1;
      holding.push(key);
      return entry.asset.url;
    };

    return {
      async show(key) {
        if (released) return null;
        // Held but still decoding: the view waits with the others for the decoded image.
        let entry = loading.get(key);
        if (!entry && held.has(key)) return take(key);
        if (!entry) {
          entry = load(key);
          loading.set(key, entry);
        }
        entry.views.add(self);
        asked.add(entry);
        const url = await entry.address;
        if (!url) return null;
        if (released) {
          // Held for the views that waited: let go once none is left to take it.
          if (entry.views.size === 0) letGo(key, 0);
          return null;
        }
        return take(key);
      },
      release() {
        if (released) return;
        released = true;
        for (const entry of asked) entry.views.delete(self);
        for (const key of holding) letGo(key);
        holding.length = 0;
      },
    };
  }

  return { view };
}

export type RichTextAssets = ReturnType<typeof createRichTextAssets>;
