// Sending a saved attempt from the recovery dialog or the dashboard, and what a failure text means.
import type { SubmitAnswer } from "./core";
import { isDiskFull } from "./diskFull";

export type SubmitFailure = "attemptsUsed" | "diskFull" | "busy" | "unknown";

export function submitFailure(text: string | null | undefined): SubmitFailure {
  const lower = (text ?? "").toLowerCase();
  if (lower.includes("attempts_used") || lower.includes("maximum submissions")) return "attemptsUsed";
  if (isDiskFull(lower)) return "diskFull";
  if (lower.includes("busy") || lower.includes("already in progress")) return "busy";
  return "unknown";
}

export type SubmitOutcome = "sending" | "saved" | "attemptsUsed" | "failed";

export interface SubmitDeps {
  submitAssessment(attemptId: string, assessmentId: string): Promise<SubmitAnswer>;
  isOnline(): Promise<boolean>;
  markStale(): void;
}

function outcomeOfFailure(text: string | null | undefined): SubmitOutcome {
  return submitFailure(text) === "attemptsUsed" ? "attemptsUsed" : "failed";
}

export async function submitSavedAttempt(deps: SubmitDeps, attemptId: string, assessmentId: string): Promise<SubmitOutcome> {
  let answer: SubmitAnswer;
  try {
    answer = await deps.submitAssessment(attemptId, assessmentId);
  } catch (reason) {
    return outcomeOfFailure(reason instanceof Error ? reason.message : String(reason));
  }
  if (!answer.success) return outcomeOfFailure(answer.reason ?? answer.message);
  let online = true;
  try {
    online = await deps.isOnline();
  } catch {
    online = true;
  }
  deps.markStale();
  return online ? "sending" : "saved";
}
