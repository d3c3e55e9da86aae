// Images inside service rich text that live in the exam API's upload area are fetched by the core (with
// the session's credentials) and shown as data URLs. Each key is fetched once per page load; concurrent
// requests for a key share one call.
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

export function createRichTextAssets(fetchAsset: (key: string) => Promise<string>) {
  const known = new Map<string, Promise<string>>();
  return (key: string): Promise<string> => {
    let asset = known.get(key);
    if (!asset) {
      asset = fetchAsset(key);
      // A failure is not kept: the next view may try again.
      asset.catch(() => known.delete(key));
      known.set(key, asset);
    }
    return asset;
  };
}
