// The page side of the bridge: command calls with their argument rules, and event subscriptions.
import {
  ANY_TARGET,
  LISTEN_COMMAND,
  UNLISTEN_COMMAND,
  type BridgeMessage,
  type MessageHandler,
} from "./protocol";
import { SessionCount, type SignIn } from "./signIn";

// A rejected command call. `message` is the command's error text exactly as the core gave it, which the
// pages match ("keychain_unavailable", "busy: submission already in progress", ...).
export class CommandError extends Error {
  readonly command: string;

  constructor(command: string, message: string) {
    super(message);
    this.name = "CommandError";
    this.command = command;
  }
}

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Bridge {
  // Calls a command with one object of arguments; resolves with its JSON answer, rejects with a CommandError.
  // The call names the sign-in it is made under: `under` when given, else the current one.
  invoke(cmd: string, args?: object, under?: SignIn): Promise<unknown>;
  // A command whose payload goes as bytes in the body of a POST on the app's own scheme.
  post(cmd: string, args: object, body: Uint8Array<ArrayBuffer>, send: Send, under?: SignIn): Promise<unknown>;
  // A command whose answer is read as the bytes of a GET on the app's own scheme.
  fetch(cmd: string, args: object, get: Get, under?: SignIn): Promise<Blob>;
  // The address of such a GET, which an image of the page may load itself.
  fetchedUrl(cmd: string, args: object, under?: SignIn): string;
  // The sign-in count as the page knows it now (null before any reply told it), to capture at the start
  // of work that writes later.
  sessionNow(): number | null;
  // Subscribes once the shell has confirmed; the returned function releases the subscription.
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  // For a view's effect: subscribes in the background and answers a release that works at once, even
  // while the shell has not confirmed yet. A failed subscription is reported on the console.
  subscribe(event: string, handler: EventHandler): Unlisten;
  // Called by the shell (as window.__ovaro_event) with each event.
  deliver(event: string, payload: unknown): void;
}

const CAMEL_CASE_KEY = /^[a-z][A-Za-z0-9]*$/;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// The arguments as they cross the bridge: always one object, camel-case keys, and an absent optional
// value sent as null (JSON would drop an undefined member, and the core tells a missing key from null).
export function bridgeArguments(cmd: string, args: object | undefined): Record<string, unknown> {
  if (args === undefined) return {};
  if (!isPlainObject(args)) throw new CommandError(cmd, `arguments of ${cmd} must be one object`);
  const sent: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (!CAMEL_CASE_KEY.test(key)) {
      throw new CommandError(cmd, `argument key "${key}" of ${cmd} is not camel case`);
    }
    sent[key] = value === undefined ? null : value;
  }
  return sent;
}

function textOf(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === "string" ? reason : String(reason);
}

// The shell's reply is JSON text of {"ok": true, "value": ...} or {"ok": false, "error": "..."}, each with
// the sign-in count current when it was made ("session"; none for the shell's own commands), which `count`
// learns from a refusal as well.
function answerOf(cmd: string, reply: unknown, count: SessionCount): unknown {
  let envelope: unknown;
  try {
    envelope = typeof reply === "string" ? JSON.parse(reply) : undefined;
  } catch {
    envelope = undefined;
  }
  if (isPlainObject(envelope)) {
    if (envelope.ok === true) {
      count.learn(cmd, envelope.session);
      return envelope.value ?? null;
    }
    if (envelope.ok === false && typeof envelope.error === "string") {
      count.learn(cmd, envelope.session);
      throw new CommandError(cmd, envelope.error);
    }
  }
  throw new CommandError(cmd, `malformed reply to ${cmd}`);
}

// The address of a call on the app's own scheme: its arguments as JSON in "args", and the sign-in count it
// is made under in "session" when it names one.
function schemeUrl(path: string, cmd: string, args: object, session: number | null): string {
  const url = `${path}${cmd}?args=${encodeURIComponent(JSON.stringify(bridgeArguments(cmd, args)))}`;
  return session === null ? url : `${url}&session=${session}`;
}

// Where a command's payload is posted as bytes on the app's own scheme; the other arguments go as JSON in
// the address's "args" field, and the answer comes in the same envelope as a bridge reply.
export const POSTED_PATH = "/.posted/";

export type Send = (url: string, init: { method: "POST"; body: Uint8Array<ArrayBuffer> }) => Promise<{ text(): Promise<string> }>;

// Where a command's answer is read as the bytes of a response on the app's own scheme: its arguments go as
// JSON in the address's "args" field; a rejection comes in the bridge's envelope with a failing status.
export const FETCHED_PATH = "/.fetched/";

// The response's header that names the sign-in count of a fetched answer.
export const SESSION_HEADER = "X-Ovaro-Session";

export type Get = (url: string) => Promise<{
  ok: boolean;
  headers?: { get(name: string): string | null };
  blob(): Promise<Blob>;
  text(): Promise<string>;
}>;

interface Subscription {
  event: string;
  handler: EventHandler;
}

export function createBridge(handlerOf: () => MessageHandler | undefined): Bridge {
  // Subscriptions the shell has confirmed, by the shell's subscription id.
  const active = new Map<number, Subscription>();
  let nextHandlerId = 1;
  const count = new SessionCount();

  async function invoke(cmd: string, args?: object, under?: SignIn): Promise<unknown> {
    const message: BridgeMessage = { cmd, args: bridgeArguments(cmd, args) };
    const session = count.named(cmd, under);
    if (session !== null) message.session = session;
    const handler = handlerOf();
    if (!handler) throw new CommandError(cmd, "page bridge unavailable");
    let reply: unknown;
    try {
      reply = await handler.postMessage(message);
    } catch (reason) {
      throw new CommandError(cmd, textOf(reason));
    }
    return answerOf(cmd, reply, count);
  }

  // Bytes cross as they are this way: the bridge would carry them as Base64 inside its JSON text, which
  // costs the page's main thread about as long as a 480 KB recorded piece takes to record a second of.
  async function post(cmd: string, args: object, body: Uint8Array<ArrayBuffer>, send: Send, under?: SignIn): Promise<unknown> {
    const url = schemeUrl(POSTED_PATH, cmd, args, count.named(cmd, under));
    let reply: string;
    try {
      reply = await (await send(url, { method: "POST", body })).text();
    } catch (reason) {
      throw new CommandError(cmd, textOf(reason));
    }
    return answerOf(cmd, reply, count);
  }

  function fetchedUrl(cmd: string, args: object, under?: SignIn): string {
    return schemeUrl(FETCHED_PATH, cmd, args, count.named(cmd, under));
  }

  // Bytes cross as they are this way: the bridge would carry a 16 MiB image as 21 MiB of Base64 text,
  // copied several times over on the window's main threads on its way to the page.
  async function fetchBytes(cmd: string, args: object, get: Get, under?: SignIn): Promise<Blob> {
    const url = fetchedUrl(cmd, args, under);
    let response: Awaited<ReturnType<Get>>;
    let rejection: string;
    try {
      response = await get(url);
      if (response.ok) {
        const header = response.headers?.get(SESSION_HEADER);
        if (header) count.learn(cmd, Number(header));
        return await response.blob();
      }
      rejection = await response.text();
    } catch (reason) {
      throw new CommandError(cmd, textOf(reason));
    }
    answerOf(cmd, rejection, count);
    throw new CommandError(cmd, `malformed reply to ${cmd}`);
  }

  function release(event: string, eventId: number): void {
    if (!active.delete(eventId)) return;
    invoke(UNLISTEN_COMMAND, { event, eventId }).catch((reason: unknown) => {
      console.error(`[bridge] unlisten ${event} failed:`, textOf(reason));
    });
  }

  async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
    const eventId = await invoke(LISTEN_COMMAND, { event, target: ANY_TARGET, handler: nextHandlerId++ });
    if (typeof eventId !== "number") {
      throw new CommandError(LISTEN_COMMAND, `malformed reply to ${LISTEN_COMMAND}`);
    }
    active.set(eventId, { event, handler });
    return () => release(event, eventId);
  }

  function subscribe(event: string, handler: EventHandler): Unlisten {
    let released = false;
    let unlisten: Unlisten | undefined;
    listen(event, handler).then(
      (confirmed) => {
        // Released while the shell was confirming: the handler never runs, and the shell forgets it.
        if (released) confirmed();
        else unlisten = confirmed;
      },
      (reason: unknown) => console.error(`[bridge] listen ${event} failed:`, textOf(reason)),
    );
    return () => {
      released = true;
      unlisten?.();
    };
  }

  function deliver(event: string, payload: unknown): void {
    count.heard(event);
    // A copy: a handler may release its own or another subscription while the event is delivered.
    for (const [eventId, subscription] of [...active]) {
      if (subscription.event !== event || !active.has(eventId)) continue;
      try {
        subscription.handler(payload);
      } catch (reason) {
        console.error(`[bridge] handler of ${event} failed:`, reason);
      }
    }
  }

  return { invoke, post, fetch: fetchBytes, fetchedUrl, sessionNow: () => count.now(), listen, subscribe, deliver };
}
