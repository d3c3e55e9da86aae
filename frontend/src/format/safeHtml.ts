// Text from the service shown as HTML: Markdown rendered, and every HTML sanitised before it is shown.
// Images of the service's upload area need the session's credentials, which the web view does not send:
// their address is replaced by the key the core fetches them by ("data-asset-key"), and the page fills
// them in once the core has them. A data: image is named by its own address there in the same way: a few
// hundred kilobytes can state 16000 x 16000 pixels, so the web view gets it only once the page's budget of
// images has room for the size its header states.
//
// Service text never styles or overlays the page and never makes the web view fetch anything: style
// elements and attributes go (a comment could otherwise lay a full-window box with a password field over
// the page), as do form controls and media, and an image from anywhere but the upload area, a data:
// address or the app itself is replaced by its text (a remote image is a read receipt to a third party,
// and the pages' content policy would refuse it anyway).
import DOMPurify from "dompurify";
import { marked } from "marked";

export type AssetKeyOf = (src: string) => string | null;

const DROPPED_TAGS = ["style", "link", "form", "input", "button", "textarea", "select", "video", "audio", "source", "track", "picture"];
const DROPPED_ATTRIBUTES = ["style", "srcset", "background", "poster", "formaction"];

// Where an image's address leads: the app's own files, a data: address, or anywhere else, which is
// fetched from outside.
function imageSource(src: string): "app" | "data" | "outside" {
  try {
    const url = new URL(src, document.baseURI);
    const page = new URL(document.baseURI);
    if (url.protocol === "data:") return "data";
    // Scheme and host, not `origin`: the app's own scheme has none ("null", as any other unknown scheme).
    return url.protocol === page.protocol && url.host === page.host ? "app" : "outside";
  } catch {
    return "outside";
  }
}

// Upload-area images of sanitised HTML named by their key instead of their address, data: images by their
// address; images from elsewhere outside the app replaced by their text.
export function withAssetKeys(safeHtml: string, assetKeyOf?: AssetKeyOf): string {
  if (!safeHtml.includes("<img")) return safeHtml;
  const holder = document.createElement("template");
  holder.innerHTML = safeHtml;
  for (const image of holder.content.querySelectorAll("img[src]")) {
    const src = image.getAttribute("src") ?? "";
    const source = imageSource(src);
    const key = source === "data" ? src : assetKeyOf?.(src);
    if (key) {
      image.removeAttribute("src");
      image.setAttribute("data-asset-key", key);
    } else if (source === "outside") {
      image.replaceWith(image.getAttribute("alt") ?? "");
    }
  }
  return holder.innerHTML;
}

export function sanitizeHtml(html: string, assetKeyOf?: AssetKeyOf): string {
  const safe = DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, FORBID_TAGS: DROPPED_TAGS, FORBID_ATTR: DROPPED_ATTRIBUTES });
  return withAssetKeys(safe, assetKeyOf);
}

export function markdownToSafeHtml(markdown: string, assetKeyOf?: AssetKeyOf): string {
  // The line breaks a writer typed are kept.
  return sanitizeHtml(marked.parse(markdown, { async: false, gfm: true, breaks: true }), assetKeyOf);
}
