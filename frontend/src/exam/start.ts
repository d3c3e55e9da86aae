// Starting an attempt from the set-up: the core opens the attempt, the window fills the screen, the
// accepted declaration is stored with the attempt, and the position found during the set-up is reported.
import * as core from "../services/core";
import type { LocationFix } from "./location";

export const CHECKS_OPEN_TEXT = "Some checks are not finished. Finish the checks on this page, then select Start assessment.";
export const START_FAILED_TITLE = "The assessment did not start";
export const START_DROPPED_TEXT =
  "The connection dropped before the assessment could start. Check your connection, then select Start assessment again.";
// Said when the core refused without a message of its own.
const START_REFUSED_TEXT = "The assessment could not be started.";

// A page event: the help panel closes so that the start and its outcome are in view.
export const CLOSE_HELP_EVENT = "kivo:close-help";

// The views that read the stored attempt and the attempts left.
export const ATTEMPT_VIEWS = ["attempt", "assessment"] as const;

export interface StartRequest {
  assessmentId: string;
  checksOpen: boolean;
  declarationMarkdown: string;
  // The assignment page keeps the window as it is.
  maximize: boolean;
  // The set-up's stored, unfinished attempt and the position found meanwhile, when both are known.
  storedAttemptId: string | null;
  fix: LocationFix | null;
  markStale: () => void;
  // Stores for the new attempt what the set-up kept before it existed; run before the start is confirmed.
  // Its failure is logged: the start goes on.
  carryOver?: (attemptId: string) => Promise<void>;
}

export type StartOutcome = { ok: true; attemptId: string } | { ok: false; title: string | null; message: string };

function refused(message: unknown): StartOutcome {
  return { ok: false, title: START_FAILED_TITLE, message: typeof message === "string" && message ? message : START_REFUSED_TEXT };
}

export async function startAttempt(request: StartRequest): Promise<StartOutcome> {
  window.dispatchEvent(new Event(CLOSE_HELP_EVENT));
  if (request.checksOpen) return { ok: false, title: null, message: CHECKS_OPEN_TEXT };
  let attemptId: string;
  try {
    const started = await core.startAssessment(request.assessmentId);
    if (started.success !== true || typeof started.attempt_id !== "string" || !started.attempt_id) return refused(started.message);
    attemptId = started.attempt_id;
    if (request.maximize) core.maximizeWindow();
    request.markStale();
    if (request.carryOver) {
      await request.carryOver(attemptId).catch((reason: unknown) =>
        console.warn("[start] what the set-up kept was not stored for the attempt:", reason instanceof Error ? reason.message : reason),
      );
    }
    const confirmed = await core.confirmAttemptStart(attemptId, request.assessmentId, request.declarationMarkdown);
    if (confirmed.success !== true) return refused(confirmed.message);
  } catch (reason) {
    console.error("[start] the start was rejected:", reason instanceof Error ? reason.message : reason);
    return { ok: false, title: START_FAILED_TITLE, message: START_DROPPED_TEXT };
  }
  if (request.storedAttemptId && request.fix) {
    try {
      await core.reportLocation(request.storedAttemptId, request.assessmentId, request.fix);
    } catch (reason) {
      console.warn("[start] the location report failed:", reason instanceof Error ? reason.message : reason);
    }
  }
  return { ok: true, attemptId };
}
