// The command contract as it leaves the page: for each typed function, the exact message the shell
// receives (keys, nulls for absent optionals, JSON text versus objects) and how the answer is read back.
import { beforeAll, describe, expect, it } from "vitest";
import type { BridgeMessage } from "../../bridge/protocol";

type Core = typeof import("./index");

const posted: BridgeMessage[] = [];
let answer: unknown = null;
let core: Core;

beforeAll(async () => {
  const handler = {
    postMessage(message: BridgeMessage) {
      // What crosses the bridge is JSON: a member left undefined would vanish here.
      posted.push(JSON.parse(JSON.stringify(message)) as BridgeMessage);
      return Promise.resolve(JSON.stringify({ ok: true, value: answer }));
    },
  };
  (globalThis as { window?: unknown }).window = { webkit: { messageHandlers: { ovaro: handler } } };
  core = await import("./index");
});

async function sent(call: (c: Core) => Promise<unknown>, value: unknown = null): Promise<BridgeMessage> {
  posted.length = 0;
  answer = value;
  await call(core);
  expect(posted).toHaveLength(1);
  return posted[0];
}

describe("arguments sent", () => {
  const table: [string, (c: Core) => Promise<unknown>, BridgeMessage][] = [
    ["store_session carries the record as JSON text", (c) => c.storeSession('{"user":{}}'), { cmd: "store_session", args: { sessionJson: '{"user":{}}' } }],
    ["get_auth_headers without a refused token has no argument", (c) => c.getAuthHeaders(), { cmd: "get_auth_headers", args: {} }],
    ["get_auth_headers with a refused token", (c) => c.getAuthHeaders("tok"), { cmd: "get_auth_headers", args: { failedToken: "tok" } }],
    ["save_answer sends absent url and metadata as null", (c) => c.saveAnswer("a1", "q1", "x"),
      { cmd: "save_answer", args: { attemptId: "a1", questionId: "q1", answerText: "x", answerUrl: null, metadata: null } }],
    ["save_answer sends metadata as JSON text", (c) => c.saveAnswer("a1", "q1", "x", "u", { k: 1 }),
      { cmd: "save_answer", args: { attemptId: "a1", questionId: "q1", answerText: "x", answerUrl: "u", metadata: '{"k":1}' } }],
    ["confirm_attempt_start sends an absent declaration as null", (c) => c.confirmAttemptStart("a1", "s1", null),
      { cmd: "confirm_attempt_start", args: { attemptId: "a1", assessmentId: "s1", declarationMarkdown: null } }],
    ["save_attempt sends the record as JSON text", (c) => c.saveAttempt({ id: "a1" }), { cmd: "save_attempt", args: { attempt: '{"id":"a1"}' } }],
    ["replace_answer sends its answer as an object", (c) => c.replaceAnswer("n1", "a1", { attempt_id: "a1", question_id: "q1", student_answer: { text: "t" } }),
      { cmd: "replace_answer", args: { answerId: "n1", attemptId: "a1", answer: { attempt_id: "a1", question_id: "q1", student_answer: { text: "t" } } } }],
    ["submit_assessment", (c) => c.submitAssessment("a1", "s1"), { cmd: "submit_assessment", args: { attemptId: "a1", assessmentId: "s1" } }],
    ["save_attachment sends its metadata as JSON text", (c) => c.saveAttachment({ questionId: "d", attemptId: "a1", fileBase64: "AA==", fileHash: "ab", metadata: { size: 1 } }),
      { cmd: "save_attachment", args: { questionId: "d", attemptId: "a1", fileBase64: "AA==", fileHash: "ab", metadata: '{"size":1}' } }],
    ["the data cache by key", (c) => c.saveCachedData("grades", "[]"), { cmd: "save_cached_data", args: { cacheKey: "grades", data: "[]" } }],
    ["a document kept for offline reading", (c) => c.keepMaterial("m1", "v1", "JVBERg=="), { cmd: "keep_material", args: { materialId: "m1", version: "v1", dataBase64: "JVBERg==" } }],
    ["open_permission_settings names the row", (c) => c.openPermissionSettings("location"), { cmd: "open_permission_settings", args: { permission: "location" } }],
    ["start at login is a shell command", (c) => c.enableAutostart(), { cmd: "plugin:autostart|enable", args: {} }],
  ];
  it.each(table)("%s", async (_name, call, expected) => {
    expect(await sent(call)).toEqual(expected);
  });
});

describe("answers read", () => {
  it("parses the answers given as JSON text and keeps null", async () => {
    posted.length = 0;
    answer = '[{"id":"asm_1","title":"Midterm"}]';
    expect(await core.getLocalAssessments()).toEqual([{ id: "asm_1", title: "Midterm" }]);
    answer = null;
    expect(await core.getLocalAssessment("asm_1")).toBeNull();
    expect(posted[1]).toEqual({ cmd: "get_local_assessment", args: { assessmentId: "asm_1" } });
  });

  it.each([
    [{ is_online: true, quality: "online" }, { isOnline: true, quality: "online" }],
    [{ is_online: true, quality: "unstable" }, { isOnline: true, quality: "unstable" }],
    [{ is_online: true, quality: "excellent" }, { isOnline: true, quality: "online" }],
    [{ is_online: false, quality: "online" }, { isOnline: false, quality: "offline" }],
  ])("network state %j reads as %j", async (value, expected) => {
    answer = value;
    expect(await core.getNetworkState()).toEqual(expected);
  });

  it("reads the sync counts and the update status with their defaults", async () => {
    answer = { pending_count: 2, failed_count: 1, is_processing: true, last_sync_time: null };
    expect(await core.getSyncStatus()).toEqual({ isProcessing: true, pendingCount: 2, failedCount: 1, lastSyncTime: null });
    expect(core.updateStatusOf({ update_available: true, latest_version: "0.5.0" })).toEqual({
      current_version: "0.0.0",
      update_available: true,
      latest_version: "0.5.0",
      release_notes: null,
    });
  });

  // The core stamps the last send in milliseconds: About's "Last sent" reads it as a time, not "—".
  it.each([
    [1_781_000_000_000, new Date(1_781_000_000_000).toISOString()],
    [null, null],
    ["2026-12-17T10:00:00Z", null],
    [0, null],
  ])("the last send stamped %j reads as %j", async (lastSentAt, expected) => {
    answer = { running: true, waiting: 0, lastSentAt, failed: 0 };
    expect((await core.getBackgroundStatus()).lastSentAt).toBe(expected);
  });

  it("takes unknown readiness states and non-boolean permission answers as unknown", async () => {
    answer = { platform: "linux", camera: "ready", microphone: "weird", screen: "stale", keyboard: 3 };
    expect(await core.checkComputerReady()).toEqual({ platform: "linux", camera: "ready", microphone: "unknown", screen: "stale", keyboard: "unknown" });
    answer = "yes";
    expect(await core.checkScreenRecordingPermission()).toBeNull();
  });
});
