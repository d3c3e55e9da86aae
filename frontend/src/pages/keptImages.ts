// The upload-area images of what a page shows (a grade's questions and comments), kept by the core so that
// the page shows them offline as it did online.
import { useEffect } from "react";
import * as core from "../services/core";
import { markdownToSafeHtml, sanitizeHtml } from "../format/safeHtml";
import { richTextKey } from "../services/richTextAssets";

export interface RichTextSource {
  html?: string;
  markdown?: string;
}

// The keys of the upload-area images the texts show, each once, as the page's rich text finds them.
export function imageKeys(texts: RichTextSource[]): string[] {
  const keys = new Set<string>();
  const collect = (src: string) => {
    const key = richTextKey(src);
    if (key) keys.add(key);
    return key;
  };
  for (const text of texts) {
    if (text.html !== undefined) sanitizeHtml(text.html, collect);
    else if (text.markdown !== undefined) markdownToSafeHtml(text.markdown, collect);
  }
  return [...keys];
}

// Asks the core to keep the images of these texts once they are shown (and again when they change).
export function useKeptImages(texts: RichTextSource[], keep: (keys: string[]) => Promise<unknown> = core.keepRichTextAssets) {
  const keys = JSON.stringify(imageKeys(texts));
  useEffect(() => {
    const list = JSON.parse(keys) as string[];
    if (list.length === 0) return;
    keep(list).catch((reason: unknown) => console.warn("[rich text] images not kept for offline reading:", reason));
  }, [keys, keep]);
}
