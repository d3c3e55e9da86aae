// Service text shown as rich text, always sanitised. Images of the upload area come through the core
// within the page's budget and go when the text goes; formulas are typeset, with the typesetter loaded
// only when the text has one.
import { useEffect, useMemo, useRef } from "react";
import { hasMath } from "../format/math";
import { loadTypesetter, typesetMathIn } from "../format/mathRender";
import { markdownToSafeHtml, sanitizeHtml } from "../format/safeHtml";
import { richTextKey, type AssetView, type RichTextAssets } from "../services/richTextAssets";
import { richTextAssets } from "../services/runtime";

const keyOf = (src: string) => richTextKey(src);

// An image the page has no room for: its text where it stood, marked as a picture for assistive
// technology.
function showTextInstead(image: HTMLImageElement) {
  const text = document.createElement("span");
  text.className = "image-text";
  text.setAttribute("role", "img");
  const alt = image.alt.trim() || "Image not shown";
  text.setAttribute("aria-label", alt);
  text.textContent = alt;
  image.replaceWith(text);
}

// Fills in each upload-area image once the core has it; one past the budget shows its text, one that
// cannot be had is marked.
function showAssetImages(root: HTMLElement, view: AssetView, isLive: () => boolean) {
  for (const image of root.querySelectorAll<HTMLImageElement>("img[data-asset-key]")) {
    image.decoding = "async";
    view.show(image.dataset.assetKey ?? "").then(
      (url) => {
        if (!isLive()) return;
        if (!url) return showTextInstead(image);
        // As it was loaded, so that it is that same load.
        image.crossOrigin = "anonymous";
        image.src = url;
      },
      () => {
        if (isLive()) image.classList.add("asset-missing");
      },
    );
  }
}

export function RichText({ markdown, html, assets = richTextAssets }: { markdown?: string; html?: string; assets?: RichTextAssets }) {
  const safe = useMemo(() => (markdown !== undefined ? markdownToSafeHtml(markdown, keyOf) : sanitizeHtml(html ?? "", keyOf)), [markdown, html]);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    let live = true;
    const isLive = () => live;
    const view = assets.view();
    showAssetImages(root, view, isLive);
    if (hasMath(root.textContent ?? "")) {
      loadTypesetter().then(
        (typeset) => {
          if (live) typesetMathIn(root, typeset);
        },
        (reason: unknown) => console.error("[RichText] formulas could not be shown:", reason),
      );
    }
    return () => {
      live = false;
      view.release();
    };
  }, [safe, assets]);
  return <div ref={ref} className="rich-text" dangerouslySetInnerHTML={{ __html: safe }} />;
}
