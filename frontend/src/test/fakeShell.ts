// A stand-in for the window shell inside a test DOM: answers commands from a table the test writes, keeps
// event subscriptions the way the shell does, and emits events only to subscribed names. It counts
// sign-ins as the core does: a sign-out moves the count on as it begins, a stored sign-in once it is stored;
// every reply of a program command carries the count, and a call that names another count is refused
// before it runs.
import { POSTED_PATH } from "../bridge/client";
import type { BridgeMessage } from "../bridge/protocol";
import { isShellCommand, SIGN_IN_ENDED } from "../bridge/signIn";

type Args = Record<string, unknown>;
// A command's answer; a function gets the call's arguments, and the posted bytes of a posted call, and may
// answer a promise to hold the reply until it settles (a rejection is the command's error).
type Answer = ((args: Args, body?: Uint8Array) => unknown) | string | number | boolean | null | object;

// Every call the page made, in order: bridge messages, and posted calls with their bytes.
export type ShellCall = BridgeMessage & { body?: Uint8Array };

// The core's count of sign-ins outlives a shell of one test, as the page's bridge does: both stay for
// every test of a file, so the count a later test's page knows is the count its shell keeps.
const core = { session: 0 };

export class FakeShell {
  readonly posted: ShellCall[] = [];
  // The calls refused because the sign-in they name has ended.
  readonly refused: ShellCall[] = [];
  readonly answers = new Map<string, Answer>();
  private readonly subscriptions = new Map<number, string>();
  private nextEventId = 1;

  install(): this {
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { ovaro: { postMessage: (message: BridgeMessage) => this.post(message) } },
    };
    // Posted calls go to the app's scheme, which the shell serves. Any other address fails as it would
    // offline: a test that wants a service stubs fetch over this one, and a request still running once that
    // stub is gone (a page's read that outlived its test) must never leave the machine.
    globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input), "ovaro://localhost/");
      if (url.protocol !== "ovaro:" || !url.pathname.startsWith(POSTED_PATH)) throw new TypeError(`Failed to fetch ${url.href}: a test has no network`);
      const body = init?.body;
      if (init?.method !== "POST" || !(body instanceof Uint8Array)) return new Response("not a posted call", { status: 405 });
      const cmd = url.pathname.slice(POSTED_PATH.length);
      const args = JSON.parse(url.searchParams.get("args") ?? "null") as Args;
      const session = url.searchParams.get("session");
      const call: ShellCall = { cmd, args, body: new Uint8Array(body as Uint8Array) };
      if (session !== null) call.session = Number(session);
      this.posted.push(call);
      return new Response(await this.reply(call));
    }) as typeof fetch;
    return this;
  }

  answer(cmd: string, value: Answer): this {
    this.answers.set(cmd, value);
    return this;
  }

  private async post(message: BridgeMessage): Promise<string> {
    const received = JSON.parse(JSON.stringify(message)) as BridgeMessage;
    this.posted.push(received);
    if (received.cmd === "plugin:event|listen") {
      const id = this.nextEventId++;
      this.subscriptions.set(id, received.args.event as string);
      return JSON.stringify({ ok: true, value: id });
    }
    if (received.cmd === "plugin:event|unlisten") {
      this.subscriptions.delete(received.args.eventId as number);
      return JSON.stringify({ ok: true, value: null });
    }
    return this.reply(received);
  }

  // The sign-in count the core holds now.
  get session(): number {
    return core.session;
  }

  // A sign-out that has begun in the core while its reply is still on its way to the page: the count moves
  // on, and the page does not know it yet.
  beginSignOut(): void {
    core.session += 1;
  }

  private async reply(call: ShellCall): Promise<string> {
    const stamped = (envelope: object) => JSON.stringify(isShellCommand(call.cmd) ? envelope : { ...envelope, session: core.session });
    if (call.session !== undefined && call.session !== core.session) {
      this.refused.push(call);
      return stamped({ ok: false, error: SIGN_IN_ENDED });
    }
    if (call.cmd === "clear_session") core.session += 1;
    if (!this.answers.has(call.cmd)) return stamped({ ok: false, error: `not implemented: ${call.cmd}` });
    const answer = this.answers.get(call.cmd);
    try {
      const value: unknown = await (typeof answer === "function" ? answer(call.args, call.body) : answer);
      if (call.cmd === "store_session") core.session += 1;
      return stamped({ ok: true, value: value ?? null });
    } catch (reason) {
      return stamped({ ok: false, error: reason instanceof Error ? reason.message : String(reason) });
    }
  }

  emit(event: string, payload: unknown): void {
    if ([...this.subscriptions.values()].includes(event)) {
      (window as unknown as { __ovaro_event: (e: string, p: unknown) => void }).__ovaro_event(event, payload);
    }
  }

  subscribed(): string[] {
    return [...this.subscriptions.values()].sort();
  }

  calls(cmd: string): Record<string, unknown>[] {
    return this.posted.filter((message) => message.cmd === cmd).map((message) => message.args);
  }
}
