// Service text shown as rich text, always sanitised. Images of the exam API's upload area need the
// session's credentials, which the web view does not send: their addresses are held back and each is
// filled in with the data URL the core fetched for its key.
import { useEffect, useMemo, useRef } from "react";
import { markdownToSafeHtml, sanitizeHtml } from "../format/safeHtml";
import { richTextKey } from "../services/richTextAssets";
import { richTextAsset } from "../services/runtime";

const HELD = "data-rich-text-key";

// The HTML with every upload-area image's address replaced by its key, so that nothing asks the
// service for it without credentials.
export function holdUploadImages(html: string, keyOf: (src: string) => string | null = richTextKey): string {
  const template = document.createElement("template");
  template.innerHTML = html;
  let held = false;
  for (const image of template.content.querySelectorAll("img[src]")) {
    const key = keyOf(image.getAttribute("src") ?? "");
    if (key === null) continue;
    image.removeAttribute("src");
    image.setAttribute(HELD, key);
    held = true;
  }
  return held ? template.innerHTML : html;
}

export interface RichTextProps {
  markdown?: string;
  html?: string;
  // The data URL of an upload-area image by its key.
  asset?: (key: string) => Promise<string>;
}

export function RichText({ markdown, html, asset = richTextAsset }: RichTextProps) {
  const safe = useMemo(
    () => holdUploadImages(markdown !== undefined ? markdownToSafeHtml(markdown) : sanitizeHtml(html ?? "")),
    [markdown, html],
  );
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let live = true;
    for (const image of root.current?.querySelectorAll<HTMLImageElement>(`img[${HELD}]`) ?? []) {
      const key = image.getAttribute(HELD) ?? "";
      asset(key).then(
        (url) => {
          if (live) image.src = url;
        },
        // The image keeps its text alternative.
        (reason: unknown) => console.warn("[rich-text] image not shown:", key, reason instanceof Error ? reason.message : reason),
      );
    }
    return () => {
      live = false;
    };
  }, [safe, asset]);
  return <div ref={root} className="rich-text" dangerouslySetInnerHTML={{ __html: safe }} />;
}
