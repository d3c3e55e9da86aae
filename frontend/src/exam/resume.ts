// An attempt the course service holds in progress for this student, which this computer has no record
// of (it was started on another computer, or before this data folder existed): the exam goes on with it,
// its answers and its time, rather than a second attempt beside it.
import * as core from "../services/core";

type Json = Record<string, unknown>;

// The id the stored assessment names as in progress at the service, when this computer should fetch it:
// not when this computer holds that attempt already (in any state), nor when an attempt is in progress
// here (its answers are on this computer).
export function serviceAttemptToResume(assessment: Json | null, attempt: Json | null): string | null {
  const id = assessment?.in_progress_attempt_id;
  if (typeof id !== "string" || id === "") return null;
  if (attempt && (attempt.id === id || attempt.status === "in_progress")) return null;
  return id;
}

// Fetches the attempt from the service into the core, with the answers the service holds for it, which are
// stored under the sign-in the fetch began in. Answers whether it can be resumed: the service still holds
// it in progress.
export async function resumeFromService(attemptId: string): Promise<boolean> {
  const signIn = core.signInNow();
  const details = await core.getAttemptDetails(attemptId);
  if (details?.id !== attemptId || details.status !== "in_progress") return false;
  const answers = Array.isArray(details.answers) ? details.answers : [];
  await core.bulkSaveAnswers(attemptId, JSON.stringify(answers), signIn);
  return true;
}
