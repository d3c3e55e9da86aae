// Service text shown as rich text, always sanitised. Images of the upload area come through the core
// (once per key and page load) and formulas are typeset, with the typesetter loaded only when the text
// has one.
import { useEffect, useMemo, useRef } from "react";
import { hasMath } from "../format/math";
import { loadTypesetter, typesetMathIn } from "../format/mathRender";
import { markdownToSafeHtml, sanitizeHtml } from "../format/safeHtml";
import { richTextKey } from "../services/richTextAssets";
import { richTextAsset } from "../services/runtime";

const keyOf = (src: string) => richTextKey(src);

// Fills in each upload-area image once the core has it; one that cannot be had keeps its text instead.
function showAssetImages(root: HTMLElement, isLive: () => boolean) {
  for (const image of root.querySelectorAll<HTMLImageElement>("img[data-asset-key]")) {
    const key = image.dataset.assetKey ?? "";
    richTextAsset(key).then(
      (dataUrl) => {
        if (isLive()) image.src = dataUrl;
      },
      () => {
        if (isLive()) image.classList.add("asset-missing");
      },
    );
  }
}

export function RichText({ markdown, html }: { markdown?: string; html?: string }) {
  const safe = useMemo(() => (markdown !== undefined ? markdownToSafeHtml(markdown, keyOf) : sanitizeHtml(html ?? "", keyOf)), [markdown, html]);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    let live = true;
    const isLive = () => live;
    showAssetImages(root, isLive);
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
    };
  }, [safe]);
  return <div ref={ref} className="rich-text" dangerouslySetInnerHTML={{ __html: safe }} />;
}
