// An attempt the student started and has not handed in, as the pages offer it back: when its time ends (as
// the exam's own clock would count it on opening it now) and whether the course service holds its answers.
import { formatTimeAllowed } from "../format/dates";
import * as core from "../services/core";
import { serviceAttemptToResume } from "./resume";
import { remainingMs, timeOf, timerStart } from "./running/timer";

type Json = Record<string, unknown>;

// When the attempt's time ends, in wall-clock milliseconds, from the stored attempt and its composed
// details; null when nothing ends it by time. The time runs on while the exam is closed, as the exam's
// clock counts it when the student comes back.
export function attemptEndsAt(stored: Json | null, details: Json, now: number): number | null {
  const start = timerStart(stored, details, now);
  const left = remainingMs(start.durationMs, start.initialElapsedMs, timeOf(details.close_date), now);
  return left === null ? null : now + left;
}

// Whether the student can still go on with it: the assessment not closed and its time not up. A time
// that could not be read counts as running: the exam itself ends the attempt if it is over.
export function stillRuns(endsAt: number | null, isPastClose: boolean, now: number): boolean {
  return !isPastClose && (endsAt === null || endsAt > now);
}

// `stored` is the attempt's record when the caller has read it already.
async function readEndsAt(assessmentId: string, attemptId: string, now: number, stored?: Json | null): Promise<number | null> {
  const [record, details] = await Promise.all([
    stored !== undefined ? stored : core.getAttempt(attemptId).catch(() => null),
    core.composeAttemptDetails(assessmentId, attemptId).catch(() => null),
  ]);
  return details ? attemptEndsAt(record, details, now) : null;
}

export interface UnsubmittedStanding extends core.UnsubmittedAttempt {
  endsAt: number | null;
  // Its answers the course service has not received yet; null when that could not be read.
  unsentAnswers: number | null;
}

// The attempts saved here and not submitted, each with its standing at `now` (the time the view compares
// with, so that an attempt whose time is up reads as over). A part that cannot be read is left unknown,
// and the attempt is still listed.
export async function readUnsubmitted(now: number): Promise<UnsubmittedStanding[]> {
  const listed = await core.checkUnsubmittedAttempts();
  return Promise.all(
    listed.map(async (attempt) => {
      const [endsAt, unsentAnswers] = await Promise.all([
        readEndsAt(attempt.assessment_id, attempt.attempt_id, now),
        core.getUnsyncedAnswers(attempt.attempt_id).then((answers) => answers.length, () => null),
      ]);
      return { ...attempt, endsAt, unsentAnswers };
    }),
  );
}

export interface OpenAttempt {
  attemptId: string;
  endsAt: number | null;
}

// The assessment's attempt that is started and not handed in: this computer's, else the one the course
// service holds in progress (its time is not known here). Null when there is none or it cannot be read.
export async function readOpenAttempt(assessment: Json, now: number): Promise<OpenAttempt | null> {
  const assessmentId = typeof assessment.id === "string" ? assessment.id : "";
  const local = await core.getAttemptByAssessmentId(assessmentId).catch(() => null);
  if (local?.status === "in_progress" && typeof local.id === "string") {
    return { attemptId: local.id, endsAt: await readEndsAt(assessmentId, local.id, now, local) };
  }
  const atService = serviceAttemptToResume(assessment, local);
  return atService ? { attemptId: atService, endsAt: null } : null;
}

// How the pages say where an attempt's answers are: on this computer only, or received by the course
// service as well.
export function answersText(answerCount: number, unsentAnswers: number | null): string {
  const saved = `${answerCount} answer${answerCount === 1 ? "" : "s"} saved`;
  if (unsentAnswers === null) return saved;
  if (unsentAnswers === 0) return `${saved}, received by the course service`;
  if (unsentAnswers >= answerCount) return `${saved} on this computer only`;
  return `${saved}, ${unsentAnswers} not yet received by the course service`;
}

// "19 minutes left", "Time is up", or null when nothing ends the attempt by time. Whole minutes, rounded
// down: the student is never promised more time than the exam's clock then shows.
export function timeLeftText(endsAt: number | null, now: number): string | null {
  if (endsAt === null) return null;
  if (endsAt <= now) return "Time is up";
  const minutes = Math.floor((endsAt - now) / 60_000);
  return minutes < 1 ? "Less than a minute left" : `${formatTimeAllowed(minutes * 60)} left`;
}
