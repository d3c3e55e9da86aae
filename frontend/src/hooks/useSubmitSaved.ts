// Submitting a saved attempt from a list, with the outcome of each attempt kept for the view.
import { useState } from "react";
import * as core from "../services/core";
import { STALE_GROUPS } from "../services/cache";
import { isOnline, staleMarks } from "../services/runtime";
import { submitSavedAttempt, type SubmitOutcome } from "../services/submit";

export const SUBMIT_OUTCOME_TEXT: Record<SubmitOutcome, string> = {
  sending: "Submitted — sending now.",
  saved: "Submitted on this computer — it will be sent when you're back online.",
  attemptsUsed: "You have used all attempts for this assessment.",
  failed: "We couldn't submit this attempt. Please try again.",
};

// Whether a submit of the attempt from these pages went through (sent, or kept to send): then it is no
// longer offered.
export function handedIn(outcome: SubmitOutcome | undefined): boolean {
  return outcome !== undefined && outcome !== "failed";
}

export function useSubmitSaved() {
  const [outcomes, setOutcomes] = useState<Record<string, SubmitOutcome>>({});
  const [busy, setBusy] = useState<string | null>(null);
  async function submit(attempt: core.UnsubmittedAttempt) {
    setBusy(attempt.attempt_id);
    const outcome = await submitSavedAttempt(
      { submitAssessment: core.submitAssessment, isOnline, markStale: () => staleMarks.mark(STALE_GROUPS.submission) },
      attempt.attempt_id,
      attempt.assessment_id,
    );
    setOutcomes((previous) => ({ ...previous, [attempt.attempt_id]: outcome }));
    setBusy(null);
  }
  return { submit, outcomes, busy };
}
