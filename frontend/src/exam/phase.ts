// Which view the exam page shows, decided from the stored assessment, its stored attempt and, when the
// attempt is over or none is left, the local submissions.
import { attemptsExhausted, isAssignmentLike } from "./model";

type Json = Record<string, unknown>;

export type UnavailableReason = "not-open" | "closed" | "attempts-used";

export type Phase =
  // The assessment record is the stored one, or rebuilt from an attempt in progress.
  | { kind: "exam"; assessment: Json; attemptId: string }
  | { kind: "submitted"; attemptId: string }
  | { kind: "unavailable"; reason: UnavailableReason }
  // The stored attempt's id when that attempt is not finished, else null.
  | { kind: "setup"; assessment: Json; attemptId: string | null }
  | { kind: "assignment" }
  // The rule cannot go on before the local submissions are read.
  | { kind: "needs-submissions" }
  | { kind: "not-found" };

export interface PhaseInputs {
  assessment: Json | null;
  attempt: Json | null;
  // null while not read.
  submissions: Json[] | null;
  nowMs: number;
}

const FINISHED = new Set(["submitted", "completed"]);

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function time(value: unknown): number {
  return typeof value === "string" ? Date.parse(value) : Number.NaN;
}

function present(value: unknown): boolean {
  if (value === null || value === undefined || value === "") return false;
  return !Array.isArray(value) || value.length > 0;
}

// An attempt in progress carries enough of its assessment to run the exam without the stored record.
export function assessmentFromAttempt(attempt: Json): Json | null {
  if (attempt.status !== "in_progress" || !present(attempt.questions) || !present(attempt.proctoring_settings)) return null;
  return {
    id: attempt.assessment_id,
    title: attempt.assessment_title,
    course_name: attempt.course_name,
    course_code: attempt.course_code,
    course_id: attempt.course_id,
    instructors: attempt.instructors,
    duration: attempt.assessment_duration,
    open_date: attempt.open_date,
    close_date: attempt.close_date,
    max_attempts: attempt.max_attempts,
    attempts_left: attempt.attempts_left,
    submissions_count: attempt.submissions_count,
    proctoring_settings: attempt.proctoring_settings,
    questions: attempt.questions,
    rules_text: attempt.rules_text,
    rules_display_interval_seconds: attempt.rules_display_interval_seconds,
  };
}

export function notOpenYet(assessment: Json, nowMs: number): boolean {
  const open = time(assessment.open_date);
  return !Number.isNaN(open) && open > nowMs;
}

export function closed(assessment: Json, nowMs: number): boolean {
  const close = time(assessment.close_date);
  return !Number.isNaN(close) && close <= nowMs;
}

// The attempt whose after-submit page the student is sent to: the highest submission number.
export function latestSubmission(submissions: Json[]): Json | null {
  let latest: Json | null = null;
  for (const submission of submissions) {
    const number = typeof submission.submission_number === "number" ? submission.submission_number : -Infinity;
    const best = typeof latest?.submission_number === "number" ? latest.submission_number : -Infinity;
    if (latest === null || number > best) latest = submission;
  }
  return latest;
}

export function phaseOf({ assessment, attempt, submissions, nowMs }: PhaseInputs): Phase {
  const attemptId = attempt ? text(attempt.id) : null;
  if (!assessment) {
    const rebuilt = attempt ? assessmentFromAttempt(attempt) : null;
    return rebuilt && attemptId ? { kind: "exam", assessment: rebuilt, attemptId } : { kind: "not-found" };
  }
  if (isAssignmentLike(assessment.type ?? assessment.assessment_type)) return { kind: "assignment" };
  if (attempt?.status === "in_progress" && attemptId) return { kind: "exam", assessment, attemptId };

  const finished = attempt !== null && FINISHED.has(String(attempt.status));
  const exhausted = attemptsExhausted(assessment);
  const startableNow = !notOpenYet(assessment, nowMs) && !closed(assessment, nowMs);
  if (finished || exhausted) {
    if (submissions === null) return { kind: "needs-submissions" };
    const latest = latestSubmission(submissions);
    const latestAttempt = latest ? text(latest.attempt_id) : null;
    if (latestAttempt && (exhausted || !startableNow)) return { kind: "submitted", attemptId: latestAttempt };
  }

  if (notOpenYet(assessment, nowMs)) return { kind: "unavailable", reason: "not-open" };
  if (closed(assessment, nowMs)) return { kind: "unavailable", reason: "closed" };
  if (exhausted) return { kind: "unavailable", reason: "attempts-used" };
  return { kind: "setup", assessment, attemptId: finished ? null : attemptId };
}

// Whether the rule needs the local submissions for these records.
export function needsSubmissions(inputs: Omit<PhaseInputs, "submissions">): boolean {
  return phaseOf({ ...inputs, submissions: null }).kind === "needs-submissions";
}
