// The inbox's shared pieces: the rows that open an item below their list, bylines, files, and the marks
// that make the views over what the page changed read again.
import { useEffect } from "react";
import { Link } from "react-router";
import { formatDateTime } from "../../format/dates";
import { api, staleMarks } from "../../services/runtime";
import { Badge } from "../../ui/controls";
import type { Attachment, InboxItem } from "../inboxData";

// What the page has just changed on the service: the views over it read again.
export function markChanged(...prefixes: string[]) {
  staleMarks.mark([...prefixes, "inbox_unread", "message_unread_count"]);
}

export const inboxLink = (query: Record<string, string>) => `/inbox?${new URLSearchParams(query).toString()}`;

export const byline = (item: InboxItem) => [item.author_name, item.course_code, formatDateTime(item.created_at)].filter(Boolean).join(" · ");

export const preview = (text: string | undefined) => (!text ? "No messages yet" : text.length > 90 ? `${text.slice(0, 90)}…` : text);

// "2 new comments"; nothing when there are none.
export function countText(count: number, one: string, many = `${one}s`): string | null {
  return count > 0 ? `${count} ${count === 1 ? one : many}` : null;
}

// One row of a list that opens its item below the list; the open one is marked for assistive technology.
export function OpenRow({ to, open, title, detail, badge }: { to: string; open: boolean; title: string; detail: string; badge: string | null }) {
  return (
    <li>
      <div className="item-main">
        <Link className="item-title" to={to} aria-current={open ? "true" : undefined}>
          {title}
        </Link>
        <span className="small muted">{detail}</span>
      </div>
      {badge && <Badge tone="info">{badge}</Badge>}
    </li>
  );
}

export function Attachments({ files }: { files: Attachment[] }) {
  return (
    <ul className="attachments" aria-label="Attached files">
      {files.map((file, index) => (
        <li key={file.id ?? index}>
          {file.file_url ? (
            <a href={file.file_url} target="_blank" rel="noreferrer">
              {file.file_name || "Attached file"}
            </a>
          ) : (
            file.file_name || "Attached file"
          )}
        </li>
      ))}
    </ul>
  );
}

// Shown means read: once the view has its data, the service is told so and the counts read again.
export function useMarkReadWhenShown(shown: boolean, url: string, prefix: string) {
  useEffect(() => {
    if (!shown) return;
    api(url, { method: "POST", body: {} }).then(() => markChanged(prefix), () => undefined);
  }, [shown, url, prefix]);
}
