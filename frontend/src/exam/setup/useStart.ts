// The start button's work for either set-up: one start at a time, its failure kept for the view.
import { useState } from "react";
import { staleMarks } from "../../services/runtime";
import type { LocationFix } from "../location";
import { ATTEMPT_VIEWS, startAttempt, type StartOutcome, type StartRequest } from "../start";

export interface StartFailure {
  title: string | null;
  message: string;
}

export interface StartOptions {
  assessmentId: string;
  storedAttemptId: string | null;
  fix: LocationFix | null;
  // Told when the start begins and ends, so that the page keeps the set-up in view meanwhile.
  onRunning?: (running: boolean) => void;
  carryOver?: StartRequest["carryOver"];
  // The assignment page keeps the window as it is.
  maximize?: boolean;
}

export function useStart({ assessmentId, storedAttemptId, fix, onRunning, carryOver, maximize = true }: StartOptions) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<StartFailure | null>(null);
  async function start(checksOpen: boolean, declarationMarkdown: string): Promise<StartOutcome | null> {
    if (busy) return null;
    setBusy(true);
    setFailure(null);
    onRunning?.(true);
    try {
      const outcome = await startAttempt({
        assessmentId,
        checksOpen,
        declarationMarkdown,
        maximize,
        storedAttemptId,
        fix,
        carryOver,
        markStale: () => staleMarks.mark(ATTEMPT_VIEWS),
      });
      if (!outcome.ok) setFailure({ title: outcome.title, message: outcome.message });
      return outcome;
    } finally {
      setBusy(false);
      onRunning?.(false);
    }
  }
  return { busy, failure, start };
}
