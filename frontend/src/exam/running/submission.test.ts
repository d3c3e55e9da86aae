// Handing the attempt in: the three steps in their order, a second request while one runs, the failure
// classes, the offline rejection, and the lockdown kept on failure and given back on success.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SubmitAnswer } from "../../services/core";
import type { AnswersHandle } from "../answers/QuestionsPane";
import { systemClock } from "./clock";
import { RECORDING_STOP_LIMIT_MS, Submission, type SubmissionDeps, type SubmitStep } from "./submission";

const NOW = Date.parse("2026-03-02T11:00:00Z");
const SENT: SubmitAnswer = { success: true, status: "submitted", reason: null, message: null };

let log: string[];
let steps: SubmitStep[];

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}

function answersHandle(): AnswersHandle {
  return {
    flushAll: async () => void log.push("flushAll"),
    drop: () => void log.push("drop"),
    summary: () => (log.push("summary"), { answered: 7, total: 9 }),
  };
}

function deps(overrides: Partial<SubmissionDeps> = {}): SubmissionDeps {
  return {
    attemptId: "att_1",
    assessmentId: "asm_1",
    clock: systemClock,
    questionCount: 9,
    stopRecording: () => [
      Promise.resolve().then(() => void log.push("recorders")),
      Promise.resolve().then(() => void log.push("screen+monitoring")),
    ],
    answers: answersHandle,
    submitAssessment: async (attemptId, assessmentId) => {
      log.push(`submit ${attemptId} ${assessmentId}`);
      return SENT;
    },
    isOnline: async () => true,
    saveSummary: (attemptId, summary) => void log.push(`summary ${attemptId} ${JSON.stringify(summary)}`),
    markStale: (assessmentId) => void log.push(`stale ${assessmentId}`),
    releaseLockdown: async () => void log.push("release"),
    finish: (attemptId) => void log.push(`finish ${attemptId}`),
    onStep: (step) => void steps.push(step),
    ...overrides,
  };
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  log = [];
  steps = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe("Submission", () => {
  it("stops the recordings, writes the answers, submits, then gives the computer back and leaves", async () => {
    const result = await new Submission(deps()).submit();
    expect(result).toEqual({ ok: true });
    expect(steps).toEqual(["recording", "answers", "sending"]);
    expect(log).toEqual([
      "recorders",
      "screen+monitoring",
      "summary",
      "flushAll",
      "submit att_1 asm_1",
      "drop",
      `summary att_1 {"answered":7,"total":9,"submittedAt":${NOW}}`,
      "stale asm_1",
      "release",
      "finish att_1",
    ]);
  });

  it("goes on after 10 s when a recording does not stop", async () => {
    const never = new Promise<void>(() => undefined);
    const running = new Submission(deps({ stopRecording: () => [never, Promise.resolve()] })).submit();
    await vi.advanceTimersByTimeAsync(RECORDING_STOP_LIMIT_MS - 1);
    expect(steps).toEqual(["recording"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await running).toEqual({ ok: true });
  });

  it("ignores a second request while one runs, and any after it succeeded", async () => {
    const sending = deferred();
    let submits = 0;
    const submission = new Submission(
      deps({
        submitAssessment: async () => {
          submits += 1;
          await sending.promise;
          return SENT;
        },
      }),
    );
    const first = submission.submit();
    await vi.advanceTimersByTimeAsync(0);
    expect(await submission.submit()).toBeNull();
    sending.resolve();
    expect(await first).toEqual({ ok: true });
    expect(await submission.submit()).toBeNull();
    expect(submits).toBe(1);
  });

  it.each([
    ["a refusal for used attempts", { success: false, status: "failed", reason: "attempts_used", message: "No attempts left" }, "attemptsUsed"],
    ["a full disk, read from the message", { success: false, status: "failed", reason: null, message: "disk is full" }, "diskFull"],
    ["a submission already under way", { success: false, status: "failed", reason: "busy", message: null }, "busy"],
    ["anything else", { success: false, status: "failed", reason: null, message: "database is locked" }, "unknown"],
  ])("%s keeps the student in the locked exam", async (_name, answer, failure) => {
    const submission = new Submission(deps({ submitAssessment: async () => answer as SubmitAnswer }));
    expect(await submission.submit()).toEqual({ ok: false, answer, failure });
    expect(log).not.toContain("release");
    expect(log).not.toContain("drop");
    expect(log.some((line) => line.startsWith("finish") || line.startsWith("stale"))).toBe(false);
    // The student may try again after a failure.
    log.length = 0;
    await submission.submit();
    expect(log).toContain("flushAll");
  });

  it.each([
    [true, "failed"],
    [false, "pending_submission"],
  ])("a rejected submit while online is %s → status %s", async (online, status) => {
    const result = await new Submission(
      deps({
        submitAssessment: () => Promise.reject(new Error("service unreachable")),
        isOnline: async () => online,
      }),
    ).submit();
    expect(result).toEqual({ ok: false, failure: "unknown", answer: { success: false, message: "service unreachable", status, reason: null } });
    expect(log).not.toContain("release");
  });

  it("submits even when the recordings and the answer queue fail", async () => {
    const result = await new Submission(
      deps({
        stopRecording: () => [Promise.reject(new Error("recorder gone"))],
        answers: () => ({ ...answersHandle(), flushAll: () => Promise.reject(new Error("write failed")) }),
      }),
    ).submit();
    expect(result).toEqual({ ok: true });
    expect(log).toContain("submit att_1 asm_1");
  });
});
