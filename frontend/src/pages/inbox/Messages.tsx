// Message threads with the lecturers: the list, an open conversation, and a first message.
import { useEffect, useRef, useState, type RefObject } from "react";
import { useNavigate } from "react-router";
import { useLoad } from "../../hooks/useLoad";
import { useSession } from "../../hooks/useSession";
import { APIRoutes } from "../../services/apiRoutes";
import { api } from "../../services/runtime";
import { Button, Card, Field } from "../../ui/controls";
import { EmptyState, Loaded } from "../../ui/states";
import { useReactions } from "../Reactions";
import { SelectField } from "../SelectField";
import { contactChoices, inboxReads, listOf, otherPerson, type Contact, type Post, type Thread } from "../inboxData";
import { browserPut, sendMessage, startConversation } from "../messageSend";
import { useServiceRead } from "../serviceRead";
import { PostList } from "./PostList";
import { Composer } from "./Composer";
import { OpenRow, countText, inboxLink, markChanged, preview, useMarkReadWhenShown } from "./parts";

// A view that opens in the list's column comes into view from its top, so that its title and the label of
// its first field show, and only then takes the focus: the focus alone scrolls just far enough to show the
// control, its label left above the view.
function useOpenedInView<T extends HTMLElement>(shown: RefObject<HTMLElement | null>, focused: RefObject<T | null>, when = true) {
  useEffect(() => {
    if (!when) return;
    shown.current?.scrollIntoView({ block: "start" });
    focused.current?.focus({ preventScroll: true });
  }, [shown, focused, when]);
}

// A conversation opens below the list, in view and with the focus on its heading, so that a student who
// just chose or started it reads it without scrolling and goes on from there with the keyboard.
function ThreadView({ id, initialText }: { id: string; initialText: string }) {
  const opened = useRef<HTMLDivElement>(null);
  useOpenedInView(opened, opened);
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
        {/* Named apart from a first message's box, which can be open beside it. */}
        <Composer
          label="Your reply"
          action="Send reply"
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
  // Opened from the inbox's button, the form comes into view with the focus on whom to write to.
  const card = useRef<HTMLDivElement>(null);
  const toField = useRef<HTMLSelectElement>(null);
  useOpenedInView(card, toField, !to);
  return (
    <div ref={card}>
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
              ref={toField}
              label="To"
              value={recipient}
              options={[["", choices.length ? "Choose a lecturer" : "No lecturers to write to"], ...choices.map((c): [string, string] => [c.id, c.name])]}
              onChange={setRecipient}
            />
          )}
          <Field label="Subject" name="subject" value={subject} onChange={(event) => setSubject(event.target.value)} />
        </Composer>
      </Card>
    </div>
  );
}

export function Messages({ selected, to, initialText }: { selected: string; to: string; initialText: string }) {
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
