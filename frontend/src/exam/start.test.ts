// @vitest-environment happy-dom
// The start's steps on the window shell: their order, what each sends, and the text shown for each way a
// start can fail.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../test/fakeShell";
import { CHECKS_OPEN_TEXT, CLOSE_HELP_EVENT, START_DROPPED_TEXT, START_FAILED_TITLE, startAttempt, type StartRequest } from "./start";

let shell: FakeShell;
let order: string[];

const FIX = { latitude: 6.52, longitude: 3.38, accuracy: 40 };

function request(change: Partial<StartRequest> = {}): StartRequest {
  return {
    assessmentId: "asm_1",
    checksOpen: false,
    declarationMarkdown: "# Declaration",
    maximize: true,
    storedAttemptId: "att_stored",
    fix: FIX,
    markStale: () => order.push("stale"),
    ...change,
  };
}

function sent(): string[] {
  return shell.posted.map((message) => message.cmd).filter((cmd) => !cmd.startsWith("plugin:"));
}

beforeEach(() => {
  order = [];
  shell = new FakeShell().install();
  const record = (cmd: string, answer: unknown) => () => {
    order.push(cmd);
    return answer;
  };
  shell
    .answer("start_assessment", record("start_assessment", { success: true, attempt_id: "att_new", status: "in_progress", message: null }))
    .answer("maximize_window", record("maximize_window", null))
    .answer("confirm_attempt_start", record("confirm_attempt_start", { success: true, message: null }))
    .answer("report_location", record("report_location", null));
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("a start that goes through", () => {
  it("starts, fills the screen, marks the attempt views stale, stores the declaration, then reports the position once", async () => {
    await expect(startAttempt(request())).resolves.toEqual({ ok: true, attemptId: "att_new" });
    expect(order).toEqual(["start_assessment", "maximize_window", "stale", "confirm_attempt_start", "report_location"]);
    expect(shell.calls("start_assessment")).toEqual([{ assessmentId: "asm_1" }]);
    expect(shell.calls("confirm_attempt_start")).toEqual([{ attemptId: "att_new", assessmentId: "asm_1", declarationMarkdown: "# Declaration" }]);
    // The report names the set-up's stored attempt, and no user.
    expect(shell.calls("report_location")).toEqual([
      { attemptId: "att_stored", sessionId: "att_stored", examId: "asm_1", latitude: 6.52, longitude: 3.38, accuracy: 40 },
    ]);
  });

  it("does not wait for the window to fill the screen", async () => {
    // A window that never answers must not hold the start.
    const handler = window.webkit!.messageHandlers!.ovaro!;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => (message.cmd === "maximize_window" ? new Promise<string>(() => undefined) : post(message));
    await expect(startAttempt(request())).resolves.toEqual({ ok: true, attemptId: "att_new" });
    expect(shell.calls("confirm_attempt_start")).toHaveLength(1);
  });

  it.each<[string, Partial<StartRequest>]>([
    ["no stored attempt", { storedAttemptId: null }],
    ["no position", { fix: null }],
  ])("sends no location report with %s", async (_name, change) => {
    await startAttempt(request(change));
    expect(sent()).toEqual(["start_assessment", "maximize_window", "confirm_attempt_start"]);
  });

  it("keeps the window as it is when asked to", async () => {
    await startAttempt(request({ maximize: false }));
    expect(sent()).not.toContain("maximize_window");
  });

  it("stores what the set-up kept for the new attempt before the start is confirmed, and goes on when that fails", async () => {
    const carried: string[] = [];
    const carryOver = async (attemptId: string) => {
      order.push(`carry ${attemptId}`);
      carried.push(attemptId);
    };
    await expect(startAttempt(request({ carryOver }))).resolves.toEqual({ ok: true, attemptId: "att_new" });
    expect(order).toEqual(["start_assessment", "maximize_window", "stale", "carry att_new", "confirm_attempt_start", "report_location"]);

    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const failing = () => Promise.reject(new Error("disk full"));
    await expect(startAttempt(request({ carryOver: failing }))).resolves.toEqual({ ok: true, attemptId: "att_new" });
    expect(shell.calls("confirm_attempt_start")).toHaveLength(2);
  });

  it("a failed location report does not undo the start", async () => {
    shell.answer("report_location", () => {
      throw new Error("offline");
    });
    await expect(startAttempt(request())).resolves.toEqual({ ok: true, attemptId: "att_new" });
  });
});

describe("a start that does not go through", () => {
  it("closes the help panel and stops while a check is open, sending nothing", async () => {
    const closed = vi.fn();
    window.addEventListener(CLOSE_HELP_EVENT, closed);
    await expect(startAttempt(request({ checksOpen: true }))).resolves.toEqual({ ok: false, title: null, message: CHECKS_OPEN_TEXT });
    window.removeEventListener(CLOSE_HELP_EVENT, closed);
    expect(closed).toHaveBeenCalledTimes(1);
    expect(sent()).toEqual([]);
    expect(CHECKS_OPEN_TEXT).toBe("Some checks are not finished. Finish the checks on this page, then select Start assessment.");
  });

  it("shows the core's message when the start is refused, and goes no further", async () => {
    shell.answer("start_assessment", { success: false, attempt_id: null, message: "Maximum attempts reached", status: null });
    await expect(startAttempt(request())).resolves.toEqual({ ok: false, title: "The assessment did not start", message: "Maximum attempts reached" });
    expect(sent()).toEqual(["start_assessment"]);
    expect(order).not.toContain("stale");
  });

  it("shows the core's message when the declaration is refused, and reports no position", async () => {
    shell.answer("confirm_attempt_start", { success: false, message: "Attempt not found" });
    await expect(startAttempt(request())).resolves.toEqual({ ok: false, title: START_FAILED_TITLE, message: "Attempt not found" });
    expect(sent()).toEqual(["start_assessment", "maximize_window", "confirm_attempt_start"]);
  });

  it.each(["start_assessment", "confirm_attempt_start"])("says the connection dropped when %s is rejected", async (cmd) => {
    shell.answer(cmd, () => {
      throw new Error("network unreachable");
    });
    await expect(startAttempt(request())).resolves.toEqual({ ok: false, title: START_FAILED_TITLE, message: START_DROPPED_TEXT });
    expect(START_DROPPED_TEXT).toBe(
      "The connection dropped before the assessment could start. Check your connection, then select Start assessment again.",
    );
    expect(sent()).not.toContain("report_location");
  });
});
