// The bridge of this page: command calls and event subscriptions through the window shell.
import { createBridge, type EventHandler, type Unlisten } from "./client";
import type { CallParams, CommandName, PageEvent } from "./commands";
import { EVENT_FUNCTION, HANDLER_NAME, type MessageHandler } from "./protocol";
import type { SignIn } from "./signIn";

export { CommandError, type EventHandler, type Unlisten } from "./client";
export type { CommandArgs, CommandName, NoArgs, PageEvent } from "./commands";
export { isEndedSignIn, SIGN_IN_ENDED, type SignIn } from "./signIn";

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    [EVENT_FUNCTION]?: (event: string, payload: unknown) => void;
  }
}

// Looked up at each call: the shell injects the handler before the page's scripts run, and a page opened
// outside the shell gets "page bridge unavailable" instead of a crash at load.
const bridge = createBridge(() => window.webkit?.messageHandlers?.[HANDLER_NAME]);
window[EVENT_FUNCTION] = bridge.deliver;

// A command call under the current sign-in, or under `under`, one captured when the caller's work began.
export function invoke<C extends CommandName>(cmd: C, ...call: CallParams<C>): Promise<unknown> {
  return bridge.invoke(cmd, call[0], call[1]);
}

// The sign-in as it is now, for work that makes calls later to capture at its beginning.
export function signInNow(): SignIn {
  return { session: bridge.sessionNow() };
}

export function listen(event: PageEvent, handler: EventHandler): Promise<Unlisten> {
  return bridge.listen(event, handler);
}

export function subscribe(event: PageEvent, handler: EventHandler): Unlisten {
  return bridge.subscribe(event, handler);
}

// A command whose payload goes as bytes in the body of a POST on the app's own scheme, beside its other
// arguments. Looked up at each call, like the handler, so that a test can stand in for the shell.
export function post<C extends CommandName>(cmd: C, args: object, body: Uint8Array<ArrayBuffer>, under?: SignIn): Promise<unknown> {
  return bridge.post(cmd, args, body, (url, init) => fetch(url, init), under);
}

// A command whose answer is read as bytes from a GET on the app's own scheme. Looked up at each call, like
// the handler, so that a test can stand in for the shell.
export function fetched<C extends CommandName>(cmd: C, args: object): Promise<Blob> {
  return bridge.fetch(cmd, args, (url) => fetch(url));
}

// The address on the app's own scheme at which the page reads a command's answer as bytes, for an image
// to load itself.
export function fetchedUrl<C extends CommandName>(cmd: C, args: object): string {
  return bridge.fetchedUrl(cmd, args);
}
