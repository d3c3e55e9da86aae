import { describe, expect, it, vi } from "vitest";
import { CommandError, createBridge, type Bridge, type Get, type Send } from "./client";
import type { BridgeMessage, MessageHandler } from "./protocol";
import { isEndedSignIn, SIGN_IN_ENDED } from "./signIn";

const ok = (value: unknown, session?: number) => JSON.stringify({ ok: true, value, session });
const failed = (error: string, session?: number) => JSON.stringify({ ok: false, error, session });

// Stands in for the window shell: records what the page posts (as the JSON the shell receives) and
// answers with `reply`. It keeps event subscriptions the way the shell does and emits events through
// the bridge's delivery function, only while a subscription for the event exists.
class FakeShell implements MessageHandler {
  posted: BridgeMessage[] = [];
  reply: (message: BridgeMessage) => unknown = () => ok(null);
  private subscriptions = new Map<number, string>();
  private nextEventId = 100;
  bridge!: Bridge;

  postMessage(message: BridgeMessage): Promise<unknown> {
    const received = JSON.parse(JSON.stringify(message)) as BridgeMessage;
    this.posted.push(received);
    return Promise.resolve().then(() => this.answer(received));
  }

  private answer(message: BridgeMessage): unknown {
    if (message.cmd === "plugin:event|listen") {
      const eventId = this.nextEventId++;
      this.subscriptions.set(eventId, message.args.event as string);
      return ok(eventId);
    }
    if (message.cmd === "plugin:event|unlisten") {
      this.subscriptions.delete(message.args.eventId as number);
      return ok(null);
    }
    return this.reply(message);
  }

  emit(event: string, payload: unknown): void {
    if ([...this.subscriptions.values()].includes(event)) this.bridge.deliver(event, payload);
  }

  commands(): string[] {
    return this.posted.map((message) => message.cmd);
  }

  subscriptionCount(): number {
    return this.subscriptions.size;
  }
}

function setUp() {
  const shell = new FakeShell();
  const bridge = createBridge(() => shell);
  shell.bridge = bridge;
  return { shell, bridge };
}

// Lets the fake shell's replies and the bridge's follow-up calls run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function rejectionOf(call: Promise<unknown>): Promise<CommandError> {
  const error = await call.then(
    () => undefined,
    (reason: unknown) => reason,
  );
  expect(error).toBeInstanceOf(CommandError);
  return error as CommandError;
}

describe("command arguments", () => {
  it.each([
    {
      name: "a command without arguments sends an empty object",
      cmd: "get_session",
      args: undefined,
      sent: {},
    },
    {
      name: "an absent optional value is sent as null, never left out",
      cmd: "save_answer",
      args: { attemptId: "a1", questionId: "q1", answerText: "x", answerUrl: undefined, metadata: null },
      sent: { attemptId: "a1", questionId: "q1", answerText: "x", answerUrl: null, metadata: null },
    },
    {
      name: "records stay as given: JSON text as text, replace_answer's answer as an object",
      cmd: "replace_answer",
      args: {
        answerId: "r1",
        attemptId: "a1",
        answer: { attempt_id: "a1", question_id: "q1", student_answer: { text: "t" } },
      },
      sent: {
        answerId: "r1",
        attemptId: "a1",
        answer: { attempt_id: "a1", question_id: "q1", student_answer: { text: "t" } },
      },
    },
    {
      name: "a shell command travels the same way",
      cmd: "plugin:autostart|enable",
      args: {},
      sent: {},
    },
  ])("$name", async ({ cmd, args, sent }) => {
    const { shell, bridge } = setUp();
    await bridge.invoke(cmd, args);
    expect(shell.posted).toEqual([{ cmd, args: sent }]);
  });

  it.each([
    { args: { attempt_id: "a1" }, text: 'argument key "attempt_id" of get_attempt is not camel case' },
    { args: { AttemptId: "a1" }, text: 'argument key "AttemptId" of get_attempt is not camel case' },
    { args: ["a1"], text: "arguments of get_attempt must be one object" },
    { args: null, text: "arguments of get_attempt must be one object" },
    { args: new Map([["attemptId", "a1"]]), text: "arguments of get_attempt must be one object" },
  ])("refuses $args before anything is sent", async ({ args, text }) => {
    const { shell, bridge } = setUp();
    const error = await rejectionOf(bridge.invoke("get_attempt", args as object));
    expect(error.message).toBe(text);
    expect(error.command).toBe("get_attempt");
    expect(shell.posted).toEqual([]);
  });

  it("leaves the caller's object as it was", async () => {
    const { bridge } = setUp();
    const args = { attemptId: "a1", maxHeight: undefined };
    await bridge.invoke("start_screen_recording", args);
    expect(args).toEqual({ attemptId: "a1", maxHeight: undefined });
    expect("maxHeight" in args).toBe(true);
  });
});

describe("command replies", () => {
  it.each([
    { value: { is_online: true, quality: "online" } },
    { value: "[1,2]" },
    { value: 0 },
    { value: false },
    { value: null },
  ])("resolves with the answer $value", async ({ value }) => {
    const { shell, bridge } = setUp();
    shell.reply = () => ok(value);
    await expect(bridge.invoke("get_network_state")).resolves.toEqual(value);
  });

  it("answers null for a command that answers nothing", async () => {
    const { shell, bridge } = setUp();
    shell.reply = () => JSON.stringify({ ok: true });
    await expect(bridge.invoke("sync_now")).resolves.toBeNull();
  });

  it("rejects with the command's error text exactly", async () => {
    const { shell, bridge } = setUp();
    shell.reply = () => failed("busy: submission already in progress");
    const error = await rejectionOf(bridge.invoke("submit_assessment", { attemptId: "a", assessmentId: "b" }));
    expect(error.message).toBe("busy: submission already in progress");
    expect(error.command).toBe("submit_assessment");
  });

  it("rejects with the text of a failed post", async () => {
    const { shell, bridge } = setUp();
    shell.postMessage = () => Promise.reject(new Error("Command plugin:window|close not allowed by ACL"));
    const error = await rejectionOf(bridge.invoke("get_session"));
    expect(error.message).toBe("Command plugin:window|close not allowed by ACL");
  });

  it.each([
    { reply: undefined },
    { reply: "not json" },
    { reply: { ok: true, value: 1 } },
    { reply: JSON.stringify({ ok: "yes", value: 1 }) },
    { reply: JSON.stringify({ ok: false }) },
    { reply: JSON.stringify([true, 1]) },
  ])("rejects the malformed reply $reply", async ({ reply }) => {
    const { shell, bridge } = setUp();
    shell.reply = () => reply;
    const error = await rejectionOf(bridge.invoke("get_session"));
    expect(error.message).toBe("malformed reply to get_session");
  });

  it("rejects when the page runs outside the shell", async () => {
    const bridge = createBridge(() => undefined);
    const error = await rejectionOf(bridge.invoke("get_session"));
    expect(error.message).toBe("page bridge unavailable");
  });
});

describe("posted calls", () => {
  it("posts the bytes as they are to the command's address, its other arguments as JSON beside them", async () => {
    const { bridge } = setUp();
    const sent: { url: string; method: string; body: Uint8Array }[] = [];
    const body = Uint8Array.from([0, 255, 10, 13, 43]);
    const answer = await bridge.post("save_chunk_blob", { attemptId: "a&b=c", chunkIndex: 3, sha: undefined }, body, async (url, init) => {
      sent.push({ url, ...init });
      return { text: async () => ok({ filePath: "/f" }) };
    });
    expect(answer).toEqual({ filePath: "/f" });
    expect(sent).toHaveLength(1);
    expect(sent[0].body).toBe(body);
    expect(sent[0].method).toBe("POST");
    const url = new URL(sent[0].url, "ovaro://localhost/");
    expect(url.pathname).toBe("/.posted/save_chunk_blob");
    expect(JSON.parse(url.searchParams.get("args")!)).toEqual({ attemptId: "a&b=c", chunkIndex: 3, sha: null });
  });

  it.each([
    { name: "the command's error", send: async () => ({ text: async () => failed("invalid id: chunkType") }), error: "invalid id: chunkType" },
    { name: "a refused request", send: () => Promise.reject(new TypeError("Load failed")), error: "Load failed" },
    { name: "a reply that is no envelope", send: async () => ({ text: async () => "not found" }), error: "malformed reply to save_chunk_blob" },
  ])("rejects with $name", async ({ send, error }) => {
    const rejected = await rejectionOf(setUp().bridge.post("save_chunk_blob", {}, new Uint8Array(1), send));
    expect(rejected.message).toBe(error);
    expect(rejected.command).toBe("save_chunk_blob");
  });
});

describe("answers read as bytes on the app's scheme", () => {
  const response = (status: number, body: Blob | string) => ({
    ok: status >= 200 && status < 300,
    blob: async () => (body instanceof Blob ? body : new Blob([body])),
    text: async () => (typeof body === "string" ? body : await body.text()),
  });

  it("asks with its arguments in the address and answers the bytes with their type", async () => {
    const asked: string[] = [];
    const image = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: "image/png" });
    const answer = await setUp().bridge.fetch("fetch_rich_text_asset", { key: "rt/a b&c=d.png", extra: undefined }, async (url) => {
      asked.push(url);
      return response(200, image);
    });
    expect(answer).toBe(image);
    expect(asked).toHaveLength(1);
    const url = new URL(asked[0], "ovaro://localhost/");
    expect(url.pathname).toBe("/.fetched/fetch_rich_text_asset");
    expect(JSON.parse(url.searchParams.get("args")!)).toEqual({ key: "rt/a b&c=d.png", extra: null });
  });

  it.each([
    { name: "the command's error", get: async () => response(500, failed("rich-text asset HTTP 404 — gone")), error: "rich-text asset HTTP 404 — gone" },
    { name: "a refused request", get: () => Promise.reject(new TypeError("Load failed")), error: "Load failed" },
    { name: "a failure that is no envelope", get: async () => response(404, "not found"), error: "malformed reply to fetch_rich_text_asset" },
    { name: "a failure that says ok", get: async () => response(500, ok(null)), error: "malformed reply to fetch_rich_text_asset" },
  ])("rejects with $name", async ({ get, error }) => {
    const rejected = await rejectionOf(setUp().bridge.fetch("fetch_rich_text_asset", { key: "k" }, get));
    expect(rejected.message).toBe(error);
    expect(rejected.command).toBe("fetch_rich_text_asset");
  });
});

describe("event subscriptions", () => {
  it("subscribes through the shell and receives only its own event", async () => {
    const { shell, bridge } = setUp();
    const handler = vi.fn();
    await bridge.listen("update-status", handler);
    expect(shell.posted).toEqual([
      { cmd: "plugin:event|listen", args: { event: "update-status", target: { kind: "Any" }, handler: 1 } },
    ]);
    shell.emit("update-status", { update_available: true });
    shell.emit("auth-expired", null);
    expect(handler.mock.calls).toEqual([[{ update_available: true }]]);
  });

  it("releases a subscription once through the shell, and then delivers nothing to it", async () => {
    const { shell, bridge } = setUp();
    const handler = vi.fn();
    const unlisten = await bridge.listen("auth-expired", handler);
    unlisten();
    unlisten();
    await settle();
    expect(shell.posted.slice(1)).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "auth-expired", eventId: 100 } },
    ]);
    bridge.deliver("auth-expired", null);
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps one subscription when another for the same event is released", async () => {
    const { shell, bridge } = setUp();
    const first = vi.fn();
    const second = vi.fn();
    const releaseFirst = await bridge.listen("prefetch-updated", first);
    await bridge.listen("prefetch-updated", second);
    releaseFirst();
    await settle();
    shell.emit("prefetch-updated", null);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
    expect(shell.subscriptionCount()).toBe(1);
  });

  it("does not call a handler that another handler released during the same event", async () => {
    const { shell, bridge } = setUp();
    const second = vi.fn();
    let releaseSecond = () => {};
    await bridge.listen("submission-sent", () => releaseSecond());
    releaseSecond = await bridge.listen("submission-sent", second);
    shell.emit("submission-sent", {});
    expect(second).not.toHaveBeenCalled();
  });

  it("goes on to the next handler when one throws", async () => {
    const { shell, bridge } = setUp();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    await bridge.listen("network-state-changed", () => {
      throw new Error("view failed");
    });
    await bridge.listen("network-state-changed", after);
    shell.emit("network-state-changed", { is_online: false });
    expect(after).toHaveBeenCalledWith({ is_online: false });
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });

  it("rejects a subscription the shell refuses", async () => {
    const { shell, bridge } = setUp();
    shell.postMessage = () => Promise.resolve(failed("Command plugin:event|listen not allowed by ACL"));
    const error = await rejectionOf(bridge.listen("auth-expired", vi.fn()));
    expect(error.message).toBe("Command plugin:event|listen not allowed by ACL");
  });

  it("a view released before the shell confirmed never sees the event, and the shell forgets it", async () => {
    const { shell, bridge } = setUp();
    const handler = vi.fn();
    const release = bridge.subscribe("sync-attempt-changed", handler);
    release();
    await settle();
    expect(shell.commands()).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
    expect(shell.subscriptionCount()).toBe(0);
    bridge.deliver("sync-attempt-changed", { attempt_id: "a1" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("a view's subscription receives events until the view releases it", async () => {
    const { shell, bridge } = setUp();
    const handler = vi.fn();
    const release = bridge.subscribe("sync-attempt-changed", handler);
    await settle();
    shell.emit("sync-attempt-changed", { attempt_id: "a1" });
    release();
    await settle();
    shell.emit("sync-attempt-changed", { attempt_id: "a2" });
    expect(handler.mock.calls).toEqual([[{ attempt_id: "a1" }]]);
    expect(shell.subscriptionCount()).toBe(0);
  });
});

describe("the sign-in count", () => {
  // A shell whose core is at sign-in count `core.session`: each reply carries it, a finished sign-out or
  // sign-in moves it on, and a call naming another count is refused unrun.
  function countingShell(start: number) {
    const { shell, bridge } = setUp();
    const core = { session: start };
    shell.reply = (message) => {
      if (message.session !== undefined && message.session !== core.session) return failed(SIGN_IN_ENDED, core.session);
      if (message.cmd === "clear_session") core.session += 1;
      if (message.cmd === "store_session") core.session += 1;
      return ok(null, core.session);
    };
    const named = () => shell.posted.map((message) => [message.cmd, message.session ?? "none"]);
    return { shell, bridge, core, named };
  }

  it("names none until a reply tells it, then the first count told until a sign-in or sign-out, and none for the shell's own", async () => {
    const { bridge, core, named } = countingShell(4);
    expect(bridge.sessionNow()).toBeNull();
    await bridge.invoke("get_session");
    expect(bridge.sessionNow()).toBe(4);
    // A count that moved behind the page's back (another reply) is not taken: only the sign-in replies move it.
    core.session = 9;
    await expect(bridge.invoke("get_network_state")).rejects.toThrow(SIGN_IN_ENDED);
    await bridge.invoke("get_network_state", {}, { session: null });
    expect(bridge.sessionNow()).toBe(4);
    // The shell's own commands belong to no sign-in.
    await bridge.invoke("plugin:autostart|enable");
    expect(named()).toEqual([
      ["get_session", "none"],
      ["get_network_state", 4],
      ["get_network_state", "none"],
      ["plugin:autostart|enable", "none"],
    ]);
  });

  it("takes the count of every sign-in and sign-out reply, a refused one's too", async () => {
    const { shell, bridge, core } = countingShell(1);
    await bridge.invoke("get_session");
    await bridge.invoke("clear_session");
    expect(bridge.sessionNow()).toBe(2);
    await bridge.invoke("store_session", { sessionJson: "{}" });
    expect(bridge.sessionNow()).toBe(3);
    // A second sign-out of the same sign-in (a second click) is refused; its reply still tells the count.
    core.session = 4;
    const refused = await rejectionOf(bridge.invoke("clear_session"));
    expect(refused.message).toBe(SIGN_IN_ENDED);
    expect(bridge.sessionNow()).toBe(4);
    // A refused sign-in keeps the count its reply names.
    shell.reply = () => failed("keychain_unavailable", 4);
    await expect(bridge.invoke("store_session", { sessionJson: "{}" })).rejects.toThrow("keychain_unavailable");
    expect(bridge.sessionNow()).toBe(4);
  });

  it("forgets the count when the service ends the session, so the sign-in page's calls go under the next one", async () => {
    const { shell, bridge, core, named } = countingShell(5);
    await bridge.invoke("get_session");
    const captured = { session: bridge.sessionNow() };
    bridge.subscribe("auth-expired", () => undefined);
    await settle();
    // The core ends the sign-in as it tells the page the session expired.
    core.session = 6;
    shell.emit("auth-expired", null);
    expect(bridge.sessionNow()).toBeNull();
    await bridge.invoke("get_device_fingerprint");
    expect(bridge.sessionNow()).toBe(6);
    await bridge.invoke("get_network_state");
    await expect(bridge.invoke("save_cached_data", { cacheKey: "k", data: "{}" }, captured)).rejects.toThrow(SIGN_IN_ENDED);
    expect(named().filter(([cmd]) => !String(cmd).startsWith("plugin:"))).toEqual([
      ["get_session", "none"],
      ["get_device_fingerprint", "none"],
      ["get_network_state", 6],
      ["save_cached_data", 5],
    ]);
  });

  it("a call under a captured count names that count after the sign-out, and is refused as the ended sign-in's", async () => {
    const { bridge, named } = countingShell(1);
    await bridge.invoke("get_session");
    const captured = { session: bridge.sessionNow() };
    await bridge.invoke("clear_session");
    await bridge.invoke("store_session", { sessionJson: "{}" });
    const refused = await rejectionOf(bridge.invoke("save_cached_data", { cacheKey: "student_profile", data: "{}" }, captured));
    expect(refused.message).toBe("that sign-in has ended");
    expect(isEndedSignIn(refused)).toBe(true);
    // A new call goes under the new sign-in, and is served.
    await bridge.invoke("save_cached_data", { cacheKey: "student_profile", data: "{}" });
    expect(named()).toEqual([
      ["get_session", "none"],
      ["clear_session", 1],
      ["store_session", 2],
      ["save_cached_data", 1],
      ["save_cached_data", 3],
    ]);
  });

  it("posted and fetched calls name their count in the address and learn it from the answer", async () => {
    const { bridge } = countingShell(1);
    const addresses: URL[] = [];
    const send: Send = async (url) => {
      addresses.push(new URL(url, "ovaro://localhost/"));
      return { text: async () => ok({ filePath: "/f" }, 7) };
    };
    const get: Get = async (url) => {
      addresses.push(new URL(url, "ovaro://localhost/"));
      return { ok: true, headers: new Headers({ "X-Ovaro-Session": "7" }), blob: async () => new Blob(["x"]), text: async () => "" };
    };
    // Unknown at first: the first posted answer tells it.
    await bridge.post("save_chunk_blob", { attemptId: "a" }, new Uint8Array(1), send);
    expect(bridge.sessionNow()).toBe(7);
    await bridge.post("save_chunk_blob", { attemptId: "a" }, new Uint8Array(1), send, { session: 6 });
    await bridge.fetch("fetch_rich_text_asset", { key: "k" }, get);
    expect(new URL(bridge.fetchedUrl("fetch_rich_text_asset", { key: "k" }, { session: 5 }), "ovaro://localhost/").searchParams.get("session")).toBe("5");
    expect(addresses.map((url) => url.searchParams.get("session"))).toEqual([null, "6", "7"]);
    expect(addresses.map((url) => JSON.parse(url.searchParams.get("args")!))).toEqual([{ attemptId: "a" }, { attemptId: "a" }, { key: "k" }]);
  });

  it("learns the count of a fetched answer from its header when it knows none yet", async () => {
    const { bridge } = setUp();
    const get: Get = async () => ({ ok: true, headers: new Headers({ "X-Ovaro-Session": "12" }), blob: async () => new Blob(["x"]), text: async () => "" });
    await bridge.fetch("fetch_rich_text_asset", { key: "k" }, get);
    expect(bridge.sessionNow()).toBe(12);
  });

  it("a refused posted call of an ended sign-in rejects with the core's text", async () => {
    const { bridge } = setUp();
    const send: Send = async () => ({ text: async () => failed(SIGN_IN_ENDED, 3) });
    const refused = await rejectionOf(bridge.post("save_chunk_blob", { attemptId: "a" }, new Uint8Array(1), send, { session: 2 }));
    expect(isEndedSignIn(refused)).toBe(true);
    expect(bridge.sessionNow()).toBe(3);
  });
});
