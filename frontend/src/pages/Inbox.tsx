// The student's inbox: course announcements with their comments and files, message threads with the
// lecturers, and notices from the institution and from this computer (the "tab" query names the view).
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { useSession } from "../hooks/useSession";
import { formatDateTime } from "../format/dates";
import { serviceMessage, useAction } from "../hooks/useAction";
import { APIRoutes } from "../services/apiRoutes";
import { api, staleMarks } from "../services/runtime";
import { readDeviceNotices } from "../services/storage";
import { useLoad } from "../hooks/useLoad";
import { Badge, Button, Card, Field, Notice } from "../ui/controls";
import { RichText } from "../ui/RichText";
import { EmptyState, Loaded } from "../ui/states";
import {
  contactChoices,
  INBOX_TABS,
  inboxReads,
  inboxTab,
  listOf,
  noticeRows,
  otherPerson,
  type Attachment,
  type CommentSummary,
  type Contact,
  type InboxItem,
  type Post,
  type Thread,
} from "./inboxData";
import { browserPut, sendMessage, startConversation, UploadFailedError } from "./messageSend";
import { Reactions, useReactions, type ReactionState } from "./Reactions";
import type { ReactionKind } from "./reactions";
import { SelectField } from "./SelectField";
import { useServiceRead } from "./serviceRead";

// What the page has just changed on the service: the views over it read again.
function markChanged(...prefixes: string[]) {
  staleMarks.mark([...prefixes, "inbox_unread", "message_unread_count"]);
}

const inboxLink = (query: Record<string, string>) => `/inbox?${new URLSearchParams(query).toString()}`;

const byline = (item: InboxItem) => [item.author_name, item.course_code, formatDateTime(item.created_at)].filter(Boolean).join(" · ");

const preview = (text: string | undefined) => (!text ? "No messages yet" : text.length > 90 ? `${text.slice(0, 90)}…` : text);

// "2 new comments"; nothing when there are none.
function countText(count: number, one: string, many = `${one}s`): string | null {
  return count > 0 ? `${count} ${count === 1 ? one : many}` : null;
}

// One row of a list that opens its item below the list; the open one is marked for assistive technology.
function OpenRow({ to, open, title, detail, badge }: { to: string; open: boolean; title: string; detail: string; badge: string | null }) {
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

function PostList({ posts, label, empty, kind, reactions }: {
  posts: Post[];
  label: string;
  empty: string;
  kind: ReactionKind;
  reactions: ReactionState;
}) {
  if (posts.length === 0) return <EmptyState title={empty} />;
  return (
    <ul className="list" aria-label={label}>
      {posts.map((post) => (
        <li key={post.id}>
          <div className="item-main">
            <span className="item-title">{post.author_name || "Someone"}</span>
            <RichText markdown={post.body ?? ""} />
            {(post.attachments ?? []).length > 0 && <Attachments files={post.attachments ?? []} />}
            <span className="small muted">{formatDateTime(post.created_at)}</span>
            <Reactions item={{ kind, id: post.id }} state={reactions} />
          </div>
        </li>
      ))}
    </ul>
  );
}

function Attachments({ files }: { files: Attachment[] }) {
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

function describeSendFailure(reason: unknown): string {
  return reason instanceof UploadFailedError ? reason.message : serviceMessage(reason);
}

// A text box and its send button, with files to attach when the view takes them. What was typed and
// chosen is kept until the service has it.
function Composer({ label, action, initial = "", withFiles = false, canSend = true, onSend, children }: {
  label: string;
  action: string;
  initial?: string;
  withFiles?: boolean;
  // False while a field of the form still lacks its value.
  canSend?: boolean;
  onSend: (text: string, files: File[]) => Promise<void>;
  // Fields of the form shown before the text box.
  children?: ReactNode;
}) {
  const [text, setText] = useState(initial);
  const [files, setFiles] = useState<File[]>([]);
  const [picker, setPicker] = useState(0);
  const { busy, error, submit } = useAction(describeSendFailure);
  const id = `compose-${action.toLowerCase().replace(/\s+/g, "-")}`;
  return (
    <form
      className="stack"
      onSubmit={submit(async () => {
        await onSend(text.trim(), files);
        setText("");
        setFiles([]);
        setPicker((n) => n + 1);
      })}
    >
      {children}
      <div className="field">
        <label htmlFor={id}>{label}</label>
        <textarea id={id} name="text" rows={3} value={text} onChange={(event) => setText(event.target.value)} />
      </div>
      {withFiles && (
        <div className="field">
          <label htmlFor={`${id}-files`}>Attach files</label>
          <input key={picker} id={`${id}-files`} name="files" type="file" multiple onChange={(event) => setFiles([...(event.target.files ?? [])])} />
        </div>
      )}
      {error && <Notice tone="error">{error}</Notice>}
      <div className="row">
        <Button type="submit" variant="primary" disabled={busy || !text.trim() || !canSend}>
          {busy ? "Sending…" : action}
        </Button>
      </div>
    </form>
  );
}

// Shown means read: once the view has its data, the service is told so and the counts read again.
function useMarkReadWhenShown(shown: boolean, url: string, prefix: string) {
  useEffect(() => {
    if (!shown) return;
    api(url, { method: "POST", body: {} }).then(() => markChanged(prefix), () => undefined);
  }, [shown, url, prefix]);
}

function AnnouncementView({ item }: { item: InboxItem }) {
  const comments = useServiceRead<{ comments?: Post[] }>(inboxReads.announcementComments(item.id));
  const files = useServiceRead<{ attachments?: Attachment[] }>(inboxReads.announcementAttachments(item.id));
  useMarkReadWhenShown(comments.data !== undefined, APIRoutes.markAnnouncementCommentsRead(item.id), "announcement_comment_summaries");
  const commentList = listOf<Post>(comments.data, "comments");
  const reactions = useReactions([
    { kind: "announcement", id: item.id },
    ...commentList.map((comment) => ({ kind: "announcement_comment" as const, id: comment.id })),
  ]);
  return (
    <Card title={item.title || "Announcement"}>
      <p className="small muted">{byline(item)}</p>
      <RichText markdown={item.body ?? ""} />
      <Reactions item={{ kind: "announcement", id: item.id }} state={reactions} />
      <Loaded load={files} what="the attached files">
        {(answer) => (listOf<Attachment>(answer, "attachments").length > 0 ? <Attachments files={listOf<Attachment>(answer, "attachments")} /> : null)}
      </Loaded>
      <h3>Comments</h3>
      <Loaded load={comments} what="the comments">
        {(answer) => (
          <PostList
            posts={listOf<Post>(answer, "comments")}
            label="Comments on this announcement"
            empty="No comments yet"
            kind="announcement_comment"
            reactions={reactions}
          />
        )}
      </Loaded>
      <Composer
        label="Add a comment"
        action="Post comment"
        onSend={async (text) => {
          await api(APIRoutes.announcementComments(item.id), { method: "POST", body: { body: text } });
          markChanged(`announcement_comments:${item.id}`, "announcement_comment_summaries");
        }}
      />
    </Card>
  );
}

function Announcements({ selected }: { selected: string }) {
  const load = useServiceRead<unknown>(inboxReads.announcements());
  const summaries = useServiceRead<unknown>(inboxReads.announcementSummaries());
  return (
    <Loaded load={load} what="the announcements">
      {(answer) => {
        const items = listOf<InboxItem>(answer, "items").filter((item) => item.kind === "announcement");
        if (items.length === 0) return <EmptyState title="No announcements">Your lecturers' announcements appear here.</EmptyState>;
        const unread = new Map(listOf<CommentSummary>(summaries.data, "summaries").map((s) => [s.announcement_id, s.unread_comments ?? 0]));
        const open = items.find((item) => item.id === selected);
        return (
          <div className="stack">
            <Card title="Announcements">
              <ul className="list" aria-label="Announcements">
                {items.map((item) => (
                  <OpenRow
                    key={item.id}
                    to={inboxLink({ tab: "announcements", announcement: item.id })}
                    open={item.id === selected}
                    title={item.title || "Announcement"}
                    detail={byline(item)}
                    badge={countText(unread.get(item.id) ?? 0, "new comment")}
                  />
                ))}
              </ul>
            </Card>
            {open && <AnnouncementView key={open.id} item={open} />}
          </div>
        );
      }}
    </Loaded>
  );
}

// A conversation opens below the list, in view and with the focus on its heading, so that a student who
// just chose or started it reads it without scrolling and goes on from there with the keyboard.
function ThreadView({ id, initialText }: { id: string; initialText: string }) {
  const opened = useRef<HTMLDivElement>(null);
  useEffect(() => {
    opened.current?.scrollIntoView({ block: "start" });
    opened.current?.focus({ preventScroll: true });
  }, []);
  const thread = useServiceRead<{ thread?: Thread }>(inboxReads.thread(id));
  const messages = useServiceRead<{ messages?: Post[] }>(inboxReads.threadMessages(id));
  useMarkReadWhenShown(messages.data !== undefined, APIRoutes.markMessageThreadRead(id), "message_thread");
  const reactions = useReactions(listOf<Post>(messages.data, "messages").map((message) => ({ kind: "message" as const, id: message.id })));
  return (
    <div ref={opened} className="opened-thread" tabIndex={-1}>
      <Card title={thread.data?.thread?.subject || "Conversation"}>
        <Loaded load={messages} what="this conversation">
          {(answer) => (
            <PostList posts={listOf<Post>(answer, "messages")} label="Messages in this conversation" empty="No messages yet" kind="message" reactions={reactions} />
          )}
        </Loaded>
        <Composer
          label="Your message"
          action="Send message"
          initial={initialText}
          withFiles
          onSend={async (text, files) => {
            await sendMessage({ api, put: browserPut }, id, text, files);
            markChanged(`message_thread_messages:${id}:`, "message_threads:", `message_thread:${id}`);
          }}
        />
      </Card>
    </div>
  );
}

// A first message. Opened from a person's page the "to" query names them; opened from the inbox the
// student picks whom to write to, starting on that choice. Once sent, the form closes and the new
// conversation opens.
function NewConversation({ to, initialText, contacts, onCancel, onSent }: {
  to: string;
  initialText: string;
  contacts: Contact[];
  onCancel?: () => void;
  onSent?: () => void;
}) {
  const [recipient, setRecipient] = useState(to);
  const [subject, setSubject] = useState("");
  const navigate = useNavigate();
  const choices = contactChoices(contacts);
  const name = choices.find((contact) => contact.id === recipient)?.name;
  return (
    <Card
      title={name ? `New message to ${name}` : "New message"}
      action={onCancel && <Button size="small" onClick={onCancel}>Cancel</Button>}
    >
      <Composer
        label="Your message"
        action="Send message"
        initial={initialText}
        canSend={recipient !== ""}
        onSend={async (text) => {
          const thread = await startConversation({ api }, recipient, subject.trim(), text);
          markChanged("message_threads:");
          onSent?.();
          navigate(inboxLink({ tab: "messages", thread }), { replace: true });
        }}
      >
        {!to && (
          <SelectField
            label="To"
            autoFocus
            value={recipient}
            options={[["", choices.length ? "Choose a lecturer" : "No lecturers to write to"], ...choices.map((c): [string, string] => [c.id, c.name])]}
            onChange={setRecipient}
          />
        )}
        <Field label="Subject" name="subject" value={subject} onChange={(event) => setSubject(event.target.value)} />
      </Composer>
    </Card>
  );
}

function Messages({ selected, to, initialText }: { selected: string; to: string; initialText: string }) {
  const load = useServiceRead<unknown>(inboxReads.threads());
  const contactsLoad = useLoad(() => api<{ contacts?: Contact[] }>(APIRoutes.institutionContacts()), []);
  const contacts = listOf<Contact>(contactsLoad.data, "contacts");
  const me = useSession().session?.user.id ?? "";
  const [composing, setComposing] = useState(false);
  // A cancelled message gives the focus back to the button that opened it.
  const newMessage = useRef<HTMLButtonElement>(null);
  const [cancelled, setCancelled] = useState(0);
  useEffect(() => {
    if (cancelled > 0) newMessage.current?.focus();
  }, [cancelled]);
  return (
    <div className="stack">
      {to && !selected && <NewConversation key={to} to={to} initialText={initialText} contacts={contacts} />}
      {!to && composing && (
        <NewConversation
          to=""
          initialText=""
          contacts={contacts}
          onCancel={() => {
            setComposing(false);
            setCancelled((n) => n + 1);
          }}
          onSent={() => setComposing(false)}
        />
      )}
      <Card
        title="Conversations"
        action={
          !to && !composing && (
            <Button ref={newMessage} size="small" variant="primary" onClick={() => setComposing(true)}>
              New message
            </Button>
          )
        }
      >
        <Loaded load={load} what="your conversations">
          {(answer) => {
            const threads = listOf<Thread>(answer, "threads");
            if (threads.length === 0) return <EmptyState title="No messages">Conversations with your lecturers appear here.</EmptyState>;
            return (
              <ul className="list" aria-label="Conversations">
                {threads.map((thread) => {
                  const person = otherPerson(thread, me, contacts);
                  return (
                    <OpenRow
                      key={thread.id}
                      to={inboxLink({ tab: "messages", thread: thread.id })}
                      open={thread.id === selected}
                      title={thread.subject || "Conversation"}
                      detail={[person ? `With ${person}` : null, preview(thread.last_message?.body)].filter(Boolean).join(" · ")}
                      badge={countText(thread.unread_count ?? 0, "unread", "unread")}
                    />
                  );
                })}
              </ul>
            );
          }}
        </Loaded>
      </Card>
      {selected && <ThreadView key={selected} id={selected} initialText={initialText} />}
    </div>
  );
}

function Notices({ selected }: { selected: string }) {
  const load = useServiceRead<unknown>(inboxReads.notices());
  const [readHere, setReadHere] = useState<ReadonlySet<string>>(new Set());
  const open = (id: string, fromDevice: boolean, read: boolean) => {
    if (fromDevice || read) return;
    setReadHere((previous) => new Set([...previous, id]));
    api(APIRoutes.inboxItemState("notice", id), { method: "PUT", body: { read: true } }).then(() => markChanged("inbox_messages", "inbox_item_states"), () => undefined);
  };
  return (
    <Card title="Notices">
      <Loaded load={load} what="your notices">
        {(answer) => {
          const rows = noticeRows(listOf<InboxItem>(answer, "items"), readDeviceNotices(), readHere);
          if (rows.length === 0) return <EmptyState title="No notices">Notices from your institution and this computer appear here.</EmptyState>;
          return (
            <ul className="list" aria-label="Notices">
              {rows.map((row) => (
                <li key={row.id} className={row.id === selected ? "selected" : undefined}>
                  <details open={row.id === selected} onToggle={(event) => (event.currentTarget.open ? open(row.id, row.fromDevice, row.read) : undefined)}>
                    <summary>
                      <span className="item-title">{row.title}</span>{" "}
                      <span className="small muted">
                        {row.from} · {formatDateTime(row.at)}
                      </span>{" "}
                      {!row.read && <Badge tone="info">New</Badge>}
                    </summary>
                    {row.body ? <RichText markdown={row.body} /> : null}
                  </details>
                </li>
              ))}
            </ul>
          );
        }}
      </Loaded>
    </Card>
  );
}

export default function Inbox() {
  const [params] = useSearchParams();
  const tab = inboxTab(params);
  return (
    <div className="page">
      <div className="page-header">
        <h1>Inbox</h1>
        <p className="muted">Announcements from your courses, your conversations with lecturers, and notices.</p>
      </div>
      <nav className="tabs" aria-label="Inbox sections">
        {INBOX_TABS.map((entry) => (
          <Link key={entry.id} to={inboxLink({ tab: entry.id })} aria-current={entry.id === tab ? "page" : undefined}>
            {entry.label}
          </Link>
        ))}
      </nav>
      {tab === "announcements" && <Announcements selected={params.get("announcement") ?? ""} />}
      {tab === "messages" && (
        <Messages selected={params.get("thread") ?? ""} to={params.get("to") ?? ""} initialText={params.get("text") ?? ""} />
      )}
      {tab === "notices" && <Notices selected={params.get("notice") ?? ""} />}
    </div>
  );
}
