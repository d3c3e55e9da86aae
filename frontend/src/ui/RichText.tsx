// Service text shown as rich text, always sanitised.
import { useMemo } from "react";
import { markdownToSafeHtml, sanitizeHtml } from "../format/safeHtml";

export function RichText({ markdown, html }: { markdown?: string; html?: string }) {
  const safe = useMemo(() => (markdown !== undefined ? markdownToSafeHtml(markdown) : sanitizeHtml(html ?? "")), [markdown, html]);
  return <div className="rich-text" dangerouslySetInnerHTML={{ __html: safe }} />;
}
