// The message protocol between the pages and the window shell (see PROTOCOL.md beside this file).

// The script message handler the shell registers with a reply: window.webkit.messageHandlers.ovaro.
export const HANDLER_NAME = "ovaro";

// The function the shell calls to deliver an event: window.__ovaro_event(name, payload).
export const EVENT_FUNCTION = "__ovaro_event";

export const LISTEN_COMMAND = "plugin:event|listen";
export const UNLISTEN_COMMAND = "plugin:event|unlisten";

// What the page posts: a command name (one of the program's commands, or a shell command by its
// "plugin:<group>|<command>" name) and one object of arguments with camel-case keys.
export interface BridgeMessage {
  cmd: string;
  args: Record<string, unknown>;
}

// What the shell answers, as JSON text: the command's JSON answer, or its error text.
export type ReplyEnvelope = { ok: true; value: unknown } | { ok: false; error: string };

// The handler as the web view exposes it: postMessage answers a promise of the shell's reply.
export interface MessageHandler {
  postMessage(message: BridgeMessage): Promise<unknown> | undefined;
}

// Every event subscription of the pages is for any target (all windows and web views).
export const ANY_TARGET = { kind: "Any" } as const;
