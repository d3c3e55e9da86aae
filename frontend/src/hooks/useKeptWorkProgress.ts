// The core's "kept-work-progress": how far it has gone keeping the unsent work on this computer at a
// sign-out ("keeping") or bringing it back at the student's next sign-in ("returning").
import { useEvent } from "./useEvent";

export type KeptWorkPhase = "keeping" | "returning";

// The share done of the phase's bytes, from 0 to 1; null for a payload of another phase or one not read.
// Nothing to move counts as all of it moved.
function keptWorkShare(payload: unknown, phase: KeptWorkPhase): number | null {
  const progress = (payload ?? {}) as Record<string, unknown>;
  const done = progress.done_bytes;
  const total = progress.total_bytes;
  if (progress.phase !== phase || typeof done !== "number" || typeof total !== "number") return null;
  return total > 0 ? Math.min(1, Math.max(0, done / total)) : 1;
}

// Calls `onShare` with each share the core tells of the phase while the view is mounted.
export function useKeptWorkProgress(phase: KeptWorkPhase, onShare: (share: number) => void): void {
  useEvent("kept-work-progress", (payload) => {
    const share = keptWorkShare(payload, phase);
    if (share !== null) onShare(share);
  });
}
