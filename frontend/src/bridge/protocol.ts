// The message protocol between the pages and the window shell (see PROTOCOL.md beside this file).

// The script message handler the shell registers with a reply: window.webkit.messageHandlers.ovaro.
export const HANDLER_NAME = "ovaro";

// The function the shell calls to deliver an event: window.__ovaro_event(name, payload).
export const EVENT_FUNCTION = "__ovaro_event";

export const LISTEN_COMMAND = "plugin:event|listen";
export const UNLISTEN_COMMAND = "plugin:event|unlisten";

// What the page posts: a command name (one of the program's commands, or a shell command by its
// "plugin:<group>|<command>" name), one object of arguments with camel-case keys, and the sign-in count the
// call is made under, left out where the page knows none and for the shell's own commands.
export interface BridgeMessage {
  cmd: string;
  args: Record<string, unknown>;
  session?: number;
}

// What the shell answers, as JSON text: the command's JSON answer, or its error text, with the sign-in
// count current when the answer was made (for the program's commands).
export type ReplyEnvelope = { ok: true; value: unknown; session?: number } | { ok: false; error: string; session?: number };

// The handler as the web view exposes it: postMessage answers a promise of the shell's reply.
export interface MessageHandler {
  postMessage(message: BridgeMessage): Promise<unknown> | undefined;
}

// Every event subscription of the pages is for any target (all windows and web views).
export const ANY_TARGET = { kind: "Any" } as const;
