// A stand-in for the window shell inside a test DOM: answers commands from a table the test writes, keeps
// event subscriptions the way the shell does, and emits events only to subscribed names.
import type { BridgeMessage } from "../bridge/protocol";

type Args = Record<string, unknown>;
type Answer = ((args: Args) => unknown) | string | number | boolean | null | object;

export class FakeShell {
  readonly posted: BridgeMessage[] = [];
  readonly answers = new Map<string, Answer>();
  private readonly subscriptions = new Map<number, string>();
  private nextEventId = 1;

  install(): this {
    const shell = this;
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { ovaro: { postMessage: (message: BridgeMessage) => shell.post(message) } },
    };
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
    if (!this.answers.has(received.cmd)) return JSON.stringify({ ok: false, error: `not implemented: ${received.cmd}` });
    const answer = this.answers.get(received.cmd);
    try {
      const value = typeof answer === "function" ? (answer as (args: Record<string, unknown>) => unknown)(received.args) : answer;
      return JSON.stringify({ ok: true, value: value ?? null });
    } catch (reason) {
      return JSON.stringify({ ok: false, error: reason instanceof Error ? reason.message : String(reason) });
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
