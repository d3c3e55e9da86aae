// Text from the service shown as HTML: Markdown rendered, and every HTML sanitised before it is shown.
import DOMPurify from "dompurify";
import { marked } from "marked";

export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true } });
}

export function markdownToSafeHtml(markdown: string): string {
  return sanitizeHtml(marked.parse(markdown, { async: false, gfm: true }));
}
