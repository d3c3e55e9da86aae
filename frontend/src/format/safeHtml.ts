// Text from the service shown as HTML: Markdown rendered, and every HTML sanitised before it is shown.
// Images of the service's upload area need the session's credentials, which the web view does not send:
// their address is replaced by the key the core fetches them by ("data-asset-key"), and the page fills
// them in once the core has them.
import DOMPurify from "dompurify";
import { marked } from "marked";

export type AssetKeyOf = (src: string) => string | null;

// Upload-area images of sanitised HTML named by their key instead of their address.
export function withAssetKeys(safeHtml: string, assetKeyOf: AssetKeyOf): string {
  if (!safeHtml.includes("<img")) return safeHtml;
  const holder = document.createElement("template");
  holder.innerHTML = safeHtml;
  for (const image of holder.content.querySelectorAll("img[src]")) {
    const key = assetKeyOf(image.getAttribute("src") ?? "");
    if (!key) continue;
    image.removeAttribute("src");
    image.setAttribute("data-asset-key", key);
  }
  return holder.innerHTML;
}

export function sanitizeHtml(html: string, assetKeyOf?: AssetKeyOf): string {
  const safe = DOMPurify.sanitize(html, { USE_PROFILES: { html: true } });
  return assetKeyOf ? withAssetKeys(safe, assetKeyOf) : safe;
}

export function markdownToSafeHtml(markdown: string, assetKeyOf?: AssetKeyOf): string {
  // The line breaks a writer typed are kept.
  return sanitizeHtml(marked.parse(markdown, { async: false, gfm: true, breaks: true }), assetKeyOf);
}
