// The inbox's rules without a browser: its reads and their modes, its tabs, the notices it lists and the
// unread figure beside it in the navigation.
import { describe, expect, it, vi } from "vitest";
import { OFFLINE_MISS_MESSAGE, readThroughCache, STALE_GROUPS, StaleMarks, type CacheCore } from "../services/cache";
import type { ServiceRead } from "./courseData";
import { contactChoices, inboxReads, inboxTab, listOf, noticeRows, otherPerson, unreadBadge, type InboxItem, type Thread } from "./inboxData";
import { sendMessage, UPLOAD_FAILED_TEXT, type SendDeps } from "./messageSend";

const BASE = "http://127.0.0.1:8787/api";

describe("each read of the inbox, under its key and in its mode", () => {
  const reads: [string, ServiceRead, string][] = [
    ["inbox_feed:kind=announcement", inboxReads.announcements(), "/institution/inbox/feed?kind=announcement"],
    ["inbox_messages", inboxReads.notices(), "/institution/inbox/messages"],
    ["inbox_item_states", inboxReads.itemStates(), "/institution/inbox/item-states"],
    ["inbox_unread", inboxReads.unread(), "/messages/inbox-unread"],
    ["announcement_comment_summaries", inboxReads.announcementSummaries(), "/announcements/comment-summaries"],
    ["announcement_comments:ann 1", inboxReads.announcementComments("ann 1"), "/announcements/ann%201/comments"],
    ["announcement_attachments:ann_1", inboxReads.announcementAttachments("ann_1"), "/announcements/ann_1/attachments"],
    ["message_threads:", inboxReads.threads(), "/messages/threads"],
    ["message_thread:thr/1", inboxReads.thread("thr/1"), "/messages/threads/thr%2F1"],
    ["message_thread_messages:thr_1:", inboxReads.threadMessages("thr_1"), "/messages/threads/thr_1/messages"],
  ];

  async function readWith(read: ServiceRead, entry: boolean, online: boolean, failing = false) {
    const core: CacheCore = {
      getCachedData: async (key) => (entry && key === read.key ? '"cached"' : null),
      saveCachedData: async () => undefined,
      isOnline: async () => online,
      signInNow: () => ({ session: 1 }),
    };
    const fetcher = vi.fn(async () => {
      if (failing) throw new Error("unreachable");
      return "fresh";
    });
    const answer = await readThroughCache(core, read.key, fetcher).catch((e: Error) => e.message);
    return { answer, fetched: fetcher.mock.calls.length };
  }

  it("are every one read again after the background prefetch", () => {
    const marks = new StaleMarks();
    marks.mark(STALE_GROUPS.prefetch);
    expect(reads.filter(([, read]) => marks.of(read.key) === 0).map(([key]) => key)).toEqual([]);
  });

  it.each(reads)("%s is read network-first", async (key, read, path) => {
    expect(read.key).toBe(key);
    expect(read.url).toBe(BASE + path);
    // Online, the service answers even over a cached entry; when it fails the entry stands in.
    expect(await readWith(read, true, true)).toEqual({ answer: "fresh", fetched: 1 });
    expect(await readWith(read, true, true, true)).toEqual({ answer: "cached", fetched: 1 });
    expect(await readWith(read, false, true, true)).toEqual({ answer: "unreachable", fetched: 1 });
    // Offline: the entry, or the offline miss; never a request.
    expect(await readWith(read, true, false)).toEqual({ answer: "cached", fetched: 0 });
    expect(await readWith(read, false, false)).toEqual({ answer: OFFLINE_MISS_MESSAGE, fetched: 0 });
  });
});

it.each([
  ["", "announcements"],
  ["tab=messages", "messages"],
  ["tab=notices", "notices"],
  ["tab=Notices", "announcements"],
  ["thread=thr_1", "messages"],
  ["to=usr_1&text=Hello", "messages"],
  ["notice=ntc_1", "notices"],
  ["tab=announcements&thread=thr_1", "announcements"],
  ["announcement=ann_1", "announcements"],
])("the query %s opens the %s tab", (query, tab) => {
  expect(inboxTab(new URLSearchParams(query))).toBe(tab);
});

describe("the notices tab", () => {
  const items: InboxItem[] = [
    { id: "n_old", kind: "notice", title: "Library hours", author_name: "Library", created_at: "2026-03-01T08:00:00Z", state: { read: true } },
    { id: "n_new", kind: "notice", title: "Exam rules", created_at: "2026-03-05T08:00:00Z", state: {} },
    { id: "n_gone", kind: "notice", title: "Archived", created_at: "2026-03-06T08:00:00Z", state: { archived: true, read: false } },
  ];
  const device = [
    { id: "submission-sent:att_1", kind: "submission_sent", title: "Biology Midterm", course: "BIO101", at: "2026-03-03T12:00:00Z" },
    // The same id as a service notice: the service's wins, listed once.
    { id: "n_new", kind: "submission_sent", title: "Duplicate", course: null, at: "2026-03-09T12:00:00Z" },
  ];

  it("lists the service's and this computer's notices newest first, each once, without archived ones", () => {
    const rows = noticeRows(items, device, new Set());
    expect(rows.map((row) => [row.id, row.title, row.from, row.read, row.fromDevice])).toEqual([
      ["n_new", "Exam rules", "Your institution", false, false],
      ["submission-sent:att_1", "Biology Midterm", "BIO101", true, true],
      ["n_old", "Library hours", "Library", true, false],
    ]);
    expect(rows[1]?.body).toMatch(/sent/);
  });

  it("counts a notice opened on this page as read before the service says so", () => {
    expect(noticeRows(items, [], new Set(["n_new"])).find((row) => row.id === "n_new")?.read).toBe(true);
  });

  it("puts a notice without a readable time last", () => {
    const rows = noticeRows([{ id: "x", kind: "notice", created_at: "soon" }, ...items], [], new Set());
    expect(rows.map((row) => row.id)).toEqual(["n_new", "n_old", "x"]);
    expect(rows[2]?.title).toBe("Notice");
  });
});

it.each([
  [undefined, null],
  [{ total: 0, notices: 0, messages: 0 }, null],
  [{ total: 3 }, "3"],
  [{ notices: 2, messages: 1 }, "3"],
  [{ total: 99 }, "99"],
  [{ total: 100 }, "99+"],
  [{ total: -1 }, null],
])("the unread counts %j show %s beside the inbox", (counts, badge) => {
  expect(unreadBadge(counts)).toBe(badge);
});

it.each([
  [[{ id: "a" }], "items", ["a"]],
  [{ items: [{ id: "b" }] }, "items", ["b"]],
  [{ threads: [{ id: "c" }] }, "items", []],
  [null, "items", []],
  [{ items: "no" }, "items", []],
])("the list in the answer %j", (answer, member, ids) => {
  expect(listOf<{ id: string }>(answer, member).map((item) => item.id)).toEqual(ids);
});

describe("sending a message with files", () => {
  function service(putStatus: number[]) {
    const calls: string[] = [];
    const bodies: unknown[] = [];
    let upload = 0;
    const deps: SendDeps = {
      api: async <T,>(url: string, options: { method: string; body: unknown }) => {
        calls.push(`${options.method} ${url.slice(BASE.length)}`);
        bodies.push(options.body);
        upload += 1;
        return { upload_url: `http://127.0.0.1:8787/objects/k${upload}?sig=s`, storage_key: `messages/u/k${upload}` } as T;
      },
      put: async (url, file, contentType) => {
        calls.push(`PUT ${url.slice("http://127.0.0.1:8787".length)} ${contentType} ${await file.text()}`);
        const status = putStatus.shift() ?? 200;
        return { ok: status < 300, status };
      },
    };
    return { deps, calls, bodies };
  }

  const notes = () => new File(["my notes"], "notes.txt", { type: "text/plain" });
  const untyped = () => new File(["raw"], "data.bin");

  it("uploads each file through its own address, then sends the message naming them", async () => {
    const { deps, calls, bodies } = service([]);
    await sendMessage(deps, "thr 1", "Here you are", [notes(), untyped()]);
    expect(calls).toEqual([
      "POST /messages/attachments/upload-url",
      "PUT /objects/k1?sig=s text/plain my notes",
      "POST /messages/attachments/upload-url",
      "PUT /objects/k2?sig=s application/octet-stream raw",
      "POST /messages/threads/thr%201/messages",
    ]);
    expect(bodies).toEqual([
      { content_type: "text/plain", file_name: "notes.txt" },
      { content_type: "application/octet-stream", file_name: "data.bin" },
      {
        body: "Here you are",
        attachments: [
          { storage_key: "messages/u/k1", file_name: "notes.txt", content_type: "text/plain" },
          { storage_key: "messages/u/k2", file_name: "data.bin", content_type: "application/octet-stream" },
        ],
      },
    ]);
  });

  it("sends no message when a file does not arrive", async () => {
    const { deps, calls } = service([200, 403]);
    await expect(sendMessage(deps, "thr_1", "Two files", [notes(), notes()])).rejects.toThrow(UPLOAD_FAILED_TEXT);
    expect(calls.filter((call) => call.includes("/messages/threads/"))).toEqual([]);
  });

  it("sends a message without files in one call", async () => {
    const { deps, calls, bodies } = service([]);
    await sendMessage(deps, "thr_1", "Just text", []);
    expect(calls).toEqual(["POST /messages/threads/thr_1/messages"]);
    expect(bodies).toEqual([{ body: "Just text", attachments: [] }]);
  });
});

describe("the people of the messages", () => {
  const contacts = [
    { id: "usr_bio", name: "Dr. Ngozi Adeyemi", course_id: "crs_bio" },
    { id: "usr_cs", name: "Mr. Kwame Mensah", course_id: "crs_cs" },
    { id: "usr_bio", name: "Dr. Ngozi Adeyemi", course_id: "crs_chem" },
    { id: "usr_blank", name: "  ", course_id: "crs_cs" },
  ];

  it("offers each lecturer once, by name, in alphabetical order", () => {
    expect(contactChoices(contacts)).toEqual([
      { id: "usr_bio", name: "Dr. Ngozi Adeyemi" },
      { id: "usr_cs", name: "Mr. Kwame Mensah" },
    ]);
  });

  const thread = (members: string[], last?: Thread["last_message"]): Thread => ({ id: "thr", participant_ids: members, last_message: last });
  it.each<[string, Thread, string | null]>([
    ["the other participant among the contacts", thread(["me", "usr_cs"]), "Mr. Kwame Mensah"],
    ["the other participant when the student listed second", thread(["usr_bio", "me"]), "Dr. Ngozi Adeyemi"],
    ["an unlisted other person by their own last message", thread(["me", "usr_x"], { id: "m", sender_id: "usr_x", author_name: "Ms. X" }), "Ms. X"],
    ["nobody from the student's own last message", thread(["me", "usr_x"], { id: "m", sender_id: "me", author_name: "Ada Obi" }), null],
    ["nobody from a last message of unknown sender", thread(["me", "usr_x"], { id: "m", author_name: "Someone" }), null],
  ])("names %s", (_, given, name) => {
    expect(otherPerson(given, "me", contacts)).toBe(name);
  });
});
