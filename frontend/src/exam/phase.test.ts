// The exam page's phase rule over the stored records: every branch, and the exam rebuilt from an attempt
// in progress when the assessment itself is not on this computer.
import { describe, expect, it } from "vitest";
import { latestSubmission, needsSubmissions, phaseOf, type PhaseInputs } from "./phase";

const NOW = Date.parse("2026-05-10T12:00:00Z");
const DAY = 86_400_000;
const iso = (ms: number) => new Date(ms).toISOString();

const open = { id: "asm_1", type: "exam", open_date: iso(NOW - DAY), close_date: iso(NOW + DAY), max_attempts: 2, attempts_left: 1 };
const inProgress = { id: "att_1", status: "in_progress", assessment_id: "asm_1", questions: [{ id: "q1" }], proctoring_settings: { video: true } };
const submitted = { id: "att_1", status: "submitted", assessment_id: "asm_1" };
const subs = [
  { attempt_id: "att_1", submission_number: 1 },
  { attempt_id: "att_3", submission_number: 3 },
  { attempt_id: "att_2", submission_number: 2 },
];

type Row = [string, Partial<PhaseInputs>, unknown];

const rows: Row[] = [
  ["no assessment, no attempt → not found", { assessment: null, attempt: null }, { kind: "not-found" }],
  ["no assessment, a finished attempt → not found", { assessment: null, attempt: submitted }, { kind: "not-found" }],
  [
    "no assessment, an attempt in progress without questions → not found",
    { assessment: null, attempt: { ...inProgress, questions: [] } },
    { kind: "not-found" },
  ],
  [
    "no assessment, an attempt in progress without proctoring settings → not found",
    { assessment: null, attempt: { ...inProgress, proctoring_settings: null } },
    { kind: "not-found" },
  ],
  ["in progress → exam", { attempt: inProgress }, { kind: "exam", assessment: open, attemptId: "att_1" }],
  [
    "in progress even after the close → exam (the exam itself ends at the close)",
    { assessment: { ...open, close_date: iso(NOW - 1) }, attempt: inProgress },
    { kind: "exam", assessment: { ...open, close_date: iso(NOW - 1) }, attemptId: "att_1" },
  ],
  ["assignment-like → the work page", { assessment: { ...open, type: "Assignment" } }, { kind: "assignment" }],
  ["assignment by assessment_type → the work page", { assessment: { id: "a", assessment_type: "project" } }, { kind: "assignment" }],
  [
    "submitted, no attempt left → the latest submission",
    { assessment: { ...open, attempts_left: 0 }, attempt: submitted, submissions: subs },
    { kind: "submitted", attemptId: "att_3" },
  ],
  [
    "submitted, closed → the latest submission",
    { assessment: { ...open, close_date: iso(NOW - 1) }, attempt: submitted, submissions: subs },
    { kind: "submitted", attemptId: "att_3" },
  ],
  [
    "completed, not open yet → the latest submission",
    { assessment: { ...open, open_date: iso(NOW + 1) }, attempt: { ...submitted, status: "completed" }, submissions: subs },
    { kind: "submitted", attemptId: "att_3" },
  ],
  [
    "submitted, attempts left and open → a new set-up without the finished attempt",
    { attempt: submitted, submissions: subs },
    { kind: "setup", assessment: open, attemptId: null },
  ],
  [
    "no attempt left, no submission here → not available: attempts used",
    { assessment: { ...open, attempts_left: 0 }, attempt: null, submissions: [] },
    { kind: "unavailable", reason: "attempts-used" },
  ],
  [
    "maximum minus submissions reaches 0 → submitted",
    { assessment: { ...open, attempts_left: undefined, max_attempts: 2, submissions_count: 2 }, attempt: null, submissions: subs },
    { kind: "submitted", attemptId: "att_3" },
  ],
  [
    "submitted, closed, no submission here → not available: closed",
    { assessment: { ...open, close_date: iso(NOW - 1) }, attempt: submitted, submissions: [] },
    { kind: "unavailable", reason: "closed" },
  ],
  ["not open yet → not available", { assessment: { ...open, open_date: iso(NOW + 60_000) } }, { kind: "unavailable", reason: "not-open" }],
  ["closed at this very moment → not available", { assessment: { ...open, close_date: iso(NOW) } }, { kind: "unavailable", reason: "closed" }],
  ["open, no attempt → set-up", {}, { kind: "setup", assessment: open, attemptId: null }],
  [
    "open, unlimited attempts, no dates → set-up",
    { assessment: { id: "asm_1", type: "quiz", max_attempts: 100_000, attempts_left: 0 } },
    { kind: "setup", assessment: { id: "asm_1", type: "quiz", max_attempts: 100_000, attempts_left: 0 }, attemptId: null },
  ],
  [
    "open, a stored attempt not started → set-up with its id",
    { attempt: { id: "att_9", status: "pending" } },
    { kind: "setup", assessment: open, attemptId: "att_9" },
  ],
  [
    "submitted attempt whose submissions are not read yet → read them first",
    { attempt: submitted, submissions: null },
    { kind: "needs-submissions" },
  ],
];

describe("phase of the exam page", () => {
  it.each(rows)("%s", (_name, inputs, expected) => {
    expect(phaseOf({ assessment: open, attempt: null, submissions: null, nowMs: NOW, ...inputs })).toEqual(expected);
  });

  it("rebuilds the assessment from an attempt in progress when none is stored", () => {
    const attempt = {
      ...inProgress,
      assessment_title: "Midterm",
      course_code: "BIO101",
      course_name: "Biology",
      assessment_duration: 60,
      close_date: iso(NOW + DAY),
      max_attempts: 1,
      rules_text: "No notes",
    };
    const phase = phaseOf({ assessment: null, attempt, submissions: null, nowMs: NOW });
    expect(phase.kind).toBe("exam");
    if (phase.kind !== "exam") return;
    expect(phase.attemptId).toBe("att_1");
    expect(phase.assessment).toMatchObject({
      id: "asm_1",
      title: "Midterm",
      course_code: "BIO101",
      duration: 60,
      max_attempts: 1,
      proctoring_settings: { video: true },
      questions: [{ id: "q1" }],
      rules_text: "No notes",
    });
  });

  it("reads the submissions only when the attempt is over or none is left", () => {
    expect(needsSubmissions({ assessment: open, attempt: null, nowMs: NOW })).toBe(false);
    expect(needsSubmissions({ assessment: open, attempt: inProgress, nowMs: NOW })).toBe(false);
    expect(needsSubmissions({ assessment: open, attempt: submitted, nowMs: NOW })).toBe(true);
    expect(needsSubmissions({ assessment: { ...open, attempts_left: 0 }, attempt: null, nowMs: NOW })).toBe(true);
  });

  it("takes the highest submission number, not the last in the list", () => {
    expect(latestSubmission(subs)?.attempt_id).toBe("att_3");
    expect(latestSubmission([])).toBeNull();
  });
});
