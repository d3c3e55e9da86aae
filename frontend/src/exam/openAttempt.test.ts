// @vitest-environment happy-dom
// An attempt started and not handed in, as the pages offer it back: its time counted as the exam's clock
// counts it, whether it still runs, where its answers are, and which attempt of an assessment is open.
import { beforeEach, describe, expect, it } from "vitest";
import { FakeShell } from "../test/fakeShell";
import { answersText, attemptEndsAt, readOpenAttempt, readUnsubmitted, stillRuns, timeLeftText } from "./openAttempt";

const NOW = Date.parse("2026-03-02T10:00:00Z");
const MINUTE = 60_000;

describe("attemptEndsAt", () => {
  it.each([
    // A 20-minute quiz saved 1 minute in, 2 minutes ago: the time ran on while the exam was closed.
    ["saved elapsed time and the time away since", { elapsed_time: MINUTE, lastSyncTime: NOW - 2 * MINUTE }, { assessment_duration: 1200 }, NOW + 17 * MINUTE],
    ["only the start known", { started_at: new Date(NOW - 5 * MINUTE).toISOString() }, { assessment_duration: 1200 }, NOW + 15 * MINUTE],
    ["the close date comes first", { elapsed_time: 0, lastSyncTime: NOW }, { assessment_duration: 1200, close_date: new Date(NOW + 3 * MINUTE).toISOString() }, NOW + 3 * MINUTE],
    ["time used up while away", { elapsed_time: 10 * MINUTE, lastSyncTime: NOW - 30 * MINUTE }, { assessment_duration: 1200 }, NOW],
    ["neither a duration nor a close date", { elapsed_time: MINUTE, lastSyncTime: NOW }, { assessment_duration: 0, close_date: null }, null],
  ])("%s", (_, stored, details, endsAt) => {
    expect(attemptEndsAt(stored, details, NOW)).toBe(endsAt);
  });
});

it.each([
  [NOW + MINUTE, false, true],
  [null, false, true],
  [NOW, false, false],
  [NOW + MINUTE, true, false],
])("an attempt ending at %s (closed: %s) still runs: %s", (endsAt, closed, runs) => {
  expect(stillRuns(endsAt, closed, NOW)).toBe(runs);
});

it.each([
  [3, 0, "3 answers saved, received by the course service"],
  [1, 1, "1 answer saved on this computer only"],
  [3, 1, "3 answers saved, 1 not yet received by the course service"],
  [2, null, "2 answers saved"],
])("%s answers with %s unsent read %j", (count, unsent, text) => {
  expect(answersText(count, unsent)).toBe(text);
});

it.each([
  [NOW + 19 * MINUTE + 50_000, "19 minutes left"],
  [NOW + 65 * MINUTE, "1 hour 5 minutes left"],
  [NOW + 50_000, "Less than a minute left"],
  [NOW, "Time is up"],
  [null, null],
])("time ending at %s reads %j", (endsAt, text) => {
  expect(timeLeftText(endsAt, NOW)).toBe(text);
});

describe("reading from the core", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell().install();
  });

  const details = JSON.stringify({ assessment_duration: 1200, close_date: null });

  it("lists each unsubmitted attempt with its time and the answers the service has not received", async () => {
    shell
      .answer("check_unsubmitted_attempts", [
        { attempt_id: "att_1", assessment_id: "asm_1", title: "Quiz", answer_count: 2, is_past_close: false },
        { attempt_id: "att_2", assessment_id: "asm_2", title: "Lost", answer_count: 1, is_past_close: false },
      ])
      .answer("get_attempt", (args) => (args.attemptId === "att_1" ? JSON.stringify({ elapsed_time: MINUTE, lastSyncTime: NOW }) : null))
      .answer("compose_attempt_details", (args) => {
        if (args.attemptId === "att_2") throw new Error("Assessment asm_2 not found locally");
        return details;
      })
      .answer("get_unsynced_answers", (args) => {
        if (args.attemptId === "att_2") throw new Error("database is locked");
        return JSON.stringify([{ question_id: "q2" }]);
      });
    expect(await readUnsubmitted(NOW)).toEqual([
      { attempt_id: "att_1", assessment_id: "asm_1", title: "Quiz", answer_count: 2, is_past_close: false, endsAt: NOW + 19 * MINUTE, unsentAnswers: 1 },
      // What cannot be read is unknown; the attempt is still offered.
      { attempt_id: "att_2", assessment_id: "asm_2", title: "Lost", answer_count: 1, is_past_close: false, endsAt: null, unsentAnswers: null },
    ]);
  });

  it.each([
    ["this computer's attempt in progress", { id: "att_1", status: "in_progress", elapsed_time: 0, lastSyncTime: NOW }, "att_1", { attemptId: "att_1", endsAt: NOW + 20 * MINUTE }],
    ["the service's attempt this computer has not seen", null, "att_9", { attemptId: "att_9", endsAt: null }],
    ["the service's attempt, submitted here since", { id: "att_9", status: "submitted" }, "att_9", null],
    ["an attempt only opened here", { id: "att_1", status: "prefetched" }, null, null],
    ["nothing", null, null, null],
  ])("the open attempt with %s", async (_, local, atService, open) => {
    shell.answer("get_attempt_by_assessment_id", local ? JSON.stringify(local) : null).answer("get_attempt", local ? JSON.stringify(local) : null).answer("compose_attempt_details", details);
    expect(await readOpenAttempt({ id: "asm_1", in_progress_attempt_id: atService }, NOW)).toEqual(open);
  });

  it("knows of no open attempt when the core cannot be read", async () => {
    expect(await readOpenAttempt({ id: "asm_1" }, NOW)).toBeNull();
  });
});
