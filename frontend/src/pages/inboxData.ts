// The inbox's service reads (each under its data-cache key), its tabs, and the list of notices the page
// shows: the institution's notices with the student's read state, and the notices this device keeps.
import { APIRoutes } from "../services/apiRoutes";
import type { DeviceNotice } from "../services/storage";
import type { ServiceRead } from "./courseData";

export const INBOX_TABS = [
  { id: "announcements", label: "Announcements" },
  { id: "messages", label: "Messages" },
  { id: "notices", label: "Notices" },
] as const;

export type InboxTab = (typeof INBOX_TABS)[number]["id"];

// The tab a "tab" query names. Without one, a named thread or notice opens its own tab.
export function inboxTab(params: URLSearchParams): InboxTab {
  const named = INBOX_TABS.find((tab) => tab.id === params.get("tab"));
  if (named) return named.id;
  if (params.get("thread") || params.get("to")) return "messages";
  if (params.get("notice")) return "notices";
  return "announcements";
}

// The query text of a feed read, in a fixed order so that one view always has one key.
function queryText(query: Record<string, string>): string {
  return new URLSearchParams(Object.entries(query).sort(([a], [b]) => a.localeCompare(b))).toString();
}

export const ANNOUNCEMENT_QUERY = { kind: "announcement" };

export const inboxReads = {
  announcements: (): ServiceRead => ({ key: `inbox_feed:${queryText(ANNOUNCEMENT_QUERY)}`, url: APIRoutes.inboxFeed(ANNOUNCEMENT_QUERY) }),
  notices: (): ServiceRead => ({ key: "inbox_messages", url: APIRoutes.inboxMessages() }),
  itemStates: (): ServiceRead => ({ key: "inbox_item_states", url: APIRoutes.inboxItemStates() }),
  unread: (): ServiceRead => ({ key: "inbox_unread", url: APIRoutes.inboxUnread() }),
  announcementSummaries: (): ServiceRead => ({ key: "announcement_comment_summaries", url: APIRoutes.announcementCommentSummaries() }),
  announcementComments: (id: string): ServiceRead => ({ key: `announcement_comments:${id}`, url: APIRoutes.announcementComments(id) }),
  announcementAttachments: (id: string): ServiceRead => ({ key: `announcement_attachments:${id}`, url: APIRoutes.announcementAttachments(id) }),
  threads: (): ServiceRead => ({ key: "message_threads:", url: APIRoutes.messageThreads() }),
  thread: (id: string): ServiceRead => ({ key: `message_thread:${id}`, url: APIRoutes.messageThread(id) }),
  threadMessages: (id: string): ServiceRead => ({ key: `message_thread_messages:${id}:`, url: APIRoutes.messageThreadMessages(id) }),
};

// ---- shapes the service answers (only the members the pages read) ----

export interface Attachment {
  id?: string;
  file_name?: string;
  content_type?: string;
  file_url?: string;
}

export interface InboxItem {
  id: string;
  kind: string;
  title?: string;
  body?: string;
  author_name?: string;
  course_code?: string;
  course_name?: string;
  created_at?: string;
  state?: { read?: boolean; archived?: boolean };
}

export interface Post {
  id: string;
  author_name?: string;
  author_id?: string;
  sender_id?: string;
  body?: string;
  created_at?: string;
  attachments?: Attachment[];
}

export interface Thread {
  id: string;
  participant_ids?: string[];
  subject?: string;
  course_code?: string;
  unread_count?: number;
  last_message?: Post | null;
  created_at?: string;
}

export interface CommentSummary {
  announcement_id: string;
  total_comments?: number;
  unread_comments?: number;
}

export interface UnreadCounts {
  notices?: number;
  messages?: number;
  total?: number;
}

// One row of the notices tab, from the service or kept by this device.
export interface NoticeRow {
  id: string;
  kind: string;
  title: string;
  body: string;
  from: string;
  at: string;
  read: boolean;
  fromDevice: boolean;
}

function time(at: string): number {
  const value = Date.parse(at);
  return Number.isNaN(value) ? 0 : value;
}

const DEVICE_NOTICE_TEXT: Record<string, string> = {
  submission_sent: "Your answers were kept on this computer and have now been sent.",
};

// The notices tab: the service's notices (not archived) and this device's, newest first, each id once.
// A notice's read state is the service's own unless the page has just marked it read.
export function noticeRows(items: InboxItem[], device: DeviceNotice[], readHere: ReadonlySet<string>): NoticeRow[] {
  const rows = new Map<string, NoticeRow>();
  for (const item of items) {
    if (item.state?.archived) continue;
    rows.set(item.id, {
      id: item.id,
      kind: item.kind,
      title: item.title || "Notice",
      body: item.body ?? "",
      from: item.author_name || item.course_name || "Your institution",
      at: item.created_at ?? "",
      read: Boolean(item.state?.read) || readHere.has(item.id),
      fromDevice: false,
    });
  }
  for (const notice of device) {
    if (rows.has(notice.id)) continue;
    rows.set(notice.id, {
      id: notice.id,
      kind: notice.kind,
      title: notice.title || "Notice",
      body: DEVICE_NOTICE_TEXT[notice.kind] ?? "",
      from: notice.course || "This computer",
      at: notice.at,
      read: true,
      fromDevice: true,
    });
  }
  return [...rows.values()].sort((a, b) => time(b.at) - time(a.at));
}

// The service's answers come as a list or wrapped in an object under a named member.
export function listOf<T>(answer: unknown, member: string): T[] {
  if (Array.isArray(answer)) return answer as T[];
  const inner = answer && typeof answer === "object" ? (answer as Record<string, unknown>)[member] : undefined;
  return Array.isArray(inner) ? (inner as T[]) : [];
}

// The number beside "Inbox" in the navigation: nothing when none is unread, "99+" past 99.
export function unreadBadge(counts: UnreadCounts | undefined): string | null {
  const total = counts?.total ?? (counts?.notices ?? 0) + (counts?.messages ?? 0);
  if (!Number.isFinite(total) || total <= 0) return null;
  return total > 99 ? "99+" : String(Math.floor(total));
}

// A person the student may write to: a lecturer of one of the student's courses.
export interface Contact {
  id: string;
  name?: string;
  course_id?: string;
}

// The people to write to, each once (a lecturer of two courses is listed twice by the service), by name.
export function contactChoices(contacts: Contact[]): { id: string; name: string }[] {
  const named = new Map<string, string>();
  for (const contact of contacts) {
    const name = contact.name?.trim();
    if (contact.id && name && !named.has(contact.id)) named.set(contact.id, name);
  }
  return [...named].map(([id, name]) => ({ id, name })).sort((a, b) => a.name.localeCompare(b.name));
}

// Who the student talks with in a conversation: the other participant named by the contacts, else by the
// last message when the other person wrote it; null when neither tells.
export function otherPerson(thread: Thread, me: string, contacts: Contact[]): string | null {
  const other = (thread.participant_ids ?? []).find((id) => id !== me);
  const named = other ? contactChoices(contacts).find((contact) => contact.id === other)?.name : undefined;
  if (named) return named;
  const last = thread.last_message;
  const author = last?.sender_id ?? last?.author_id;
  const fromOther = author !== undefined && author !== me && (!other || author === other);
  return fromOther ? last?.author_name?.trim() || null : null;
}
