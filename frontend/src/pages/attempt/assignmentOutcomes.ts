// What the assignment page makes of the core's answers when work is sent or a sent answer is replaced.
import type { AttemptSyncStatus, SubmitAnswer } from "../../services/core";

export type SendOutcome = "submitted" | "waitingForNetwork" | "late" | "refused" | "failed";

// A rejected call is a failure like any other that the service did not explain.
export function sendOutcomeOf(answer: SubmitAnswer | null): SendOutcome {
  if (!answer) return "failed";
  if (answer.status === "submitted") return "submitted";
  if (answer.status === "pending_submission") return "waitingForNetwork";
  if (answer.reason === "late_not_allowed") return "late";
  if (answer.reason === "refused") return "refused";
  return "failed";
}

// The queue's verdict on an attempt already handed in: the service turned it away as late.
export function refusedAsLate(status: AttemptSyncStatus | null): boolean {
  return status?.refusal === "late_not_allowed";
}

export type ReplaceOutcome = { kind: "done" } | { kind: "refused"; message: string } | { kind: "failed" };

export const CLOSED_TEXT = "This assignment is closed, so sent answers can no longer be changed.";

export function replaceOutcomeOf(answer: Record<string, unknown> | null): ReplaceOutcome {
  if (answer?.outcome === "done") return { kind: "done" };
  if (answer?.outcome === "refused") {
    const message = typeof answer.message === "string" && answer.message.trim() ? answer.message : CLOSED_TEXT;
    return { kind: "refused", message };
  }
  return { kind: "failed" };
}

export function sendOutcomeText(outcome: Exclude<SendOutcome, "submitted">, closeDate: string): string {
  switch (outcome) {
    case "waitingForNetwork":
      return "Your work is saved on this computer and is sent as soon as you're back online.";
    case "late":
      return `This assignment closed on ${closeDate} and does not accept late work.`;
    case "refused":
      return "The service did not accept your work. Contact your lecturer if you think this is wrong.";
    case "failed":
      return "We couldn't send your work. It is saved on this computer; please try again.";
  }
}
