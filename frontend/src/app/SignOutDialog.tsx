// The way out of a sign-in, shared by every page that offers one: what is queued goes first (progress
// shown), then any work the course service still has not received is named, and files still kept aside (and why),
// recording and files that can never be sent are said, with "Stay signed in" as the default answer. While the core
// signs out, the share of the unsent work it has kept on this computer is shown; a sign-out it could not
// finish leaves the student signed in, and the dialog says so, as it says a sign-out the keyring could not
// make stick.
import { startTransition, useCallback, useRef, useState, type ReactNode } from "react";
import { useKeptWorkProgress } from "../hooks/useKeptWorkProgress";
import * as core from "../services/core";
import { isDiskFull } from "../services/diskFull";
import { isSignInKeptByKeyring } from "../services/keyringKept";
import { Button } from "../ui/controls";
import { Dialog } from "../ui/overlays";
import { KeyringKeptDialog } from "./KeyringKeptDialog";
import { ToldDialog } from "./ToldDialog";
import { keptLine, keptWorkLines, linesOf, lostLine } from "../ui/keptWork";
import { holdsUnsent, sendQueued, unsentLine, type LeavingCore } from "./leaving";

type Phase =
  | { kind: "sending"; waiting: number | null }
  | { kind: "asking"; unsent: core.UnsentWork[] }
  | { kind: "leaving"; kept: number | null }
  | { kind: "failed"; diskFull: boolean }
  | { kind: "keyringKept" };

export interface SignOutCheck {
  // True when the student goes ahead with the sign-out; false when they stay signed in.
  confirm(): Promise<boolean>;
  // Runs the core's sign-out with its progress shown; false (and said) when it could not finish. Once it has,
  // `signedOut` shows the signed-out page in the same render that takes the dialog away, so that no frame
  // between them shows neither; a sign-out whose session the keyring kept is said over that page.
  leave(signOut: () => Promise<void>, signedOut: () => void): Promise<boolean>;
  dialog: ReactNode;
}

export function useSignOutCheck(bridge: LeavingCore = core): SignOutCheck {
  const [phase, setPhase] = useState<Phase | null>(null);
  const answer = useRef<((leave: boolean) => void) | null>(null);

  const finish = useCallback((leave: boolean) => {
    setPhase(null);
    answer.current?.(leave);
    answer.current = null;
  }, []);

  const confirm = useCallback(async () => {
    if (answer.current) return false;
    const decided = new Promise<boolean>((resolve) => (answer.current = resolve));
    setPhase({ kind: "sending", waiting: null });
    await sendQueued(
      bridge,
      (waiting) => setPhase((now) => (now?.kind === "sending" ? { kind: "sending", waiting } : now)),
      () => answer.current === null,
    );
    if (answer.current === null) return decided;
    let unsent: core.UnsentWork[];
    try {
      unsent = await bridge.listUnsentWork();
    } catch (reason) {
      console.warn("[Auth] Could not list unsent work:", reason instanceof Error ? reason.message : reason);
      unsent = [
        { attempt_id: "", title: "Your work", state: "submitted", lost_pieces: 0, kept_files: 0, kept_because: "no_room", lost_files: 0 },
      ];
    }
    if (answer.current === null) return decided;
    // Asked only with something to say: an entry with no line (its work sent, nothing kept aside, no piece
    // lost) asks nothing.
    const saying = linesOf(unsent, unsentLine).length + keptWorkLines(unsent).length;
    if (saying === 0) finish(true);
    else setPhase({ kind: "asking", unsent });
    return decided;
  }, [bridge, finish]);

  const leave = useCallback(async (signOut: () => Promise<void>, signedOut: () => void) => {
    setPhase({ kind: "leaving", kept: null });
    // What stays to say once the student is signed out: nothing, unless the keyring kept their session.
    let said: Phase | null = null;
    try {
      await signOut();
    } catch (reason) {
      const cause = reason instanceof Error ? reason.message : String(reason);
      if (!isSignInKeptByKeyring(cause)) {
        console.error("[Auth] Failed to clear session:", cause);
        setPhase({ kind: "failed", diskFull: isDiskFull(cause) });
        return false;
      }
      console.warn("[Auth] Signed out, but the keyring kept the session:", cause);
      said = { kind: "keyringKept" };
    }
    // One transition: the router moves to the next page in one too.
    startTransition(() => {
      setPhase(said);
      signedOut();
    });
    return true;
  }, []);

  useKeptWorkProgress("keeping", (kept) => setPhase((now) => (now?.kind === "leaving" ? { kind: "leaving", kept } : now)));

  const stay = () => finish(false);
  let dialog: ReactNode = null;
  if (phase?.kind === "sending") {
    dialog = (
      <Dialog key="sending" title="Sending your work" onClose={stay}>
        <p role="status">
          {phase.waiting === null || phase.waiting === 0
            ? "Sending what is waiting before you sign out…"
            : `Sending what is waiting before you sign out… ${phase.waiting} ${phase.waiting === 1 ? "item" : "items"} left.`}
        </p>
        <progress aria-label="Sending before sign-out" />
        <div className="row">
          <span className="spacer" />
          <Button onClick={stay}>Stay signed in</Button>
        </div>
      </Dialog>
    );
  } else if (phase?.kind === "asking") {
    const waiting = linesOf(phase.unsent, unsentLine);
    const kept = linesOf(phase.unsent, keptLine);
    const lost = linesOf(phase.unsent, lostLine);
    // The title says what is true of all of it: work the service lacks, work only not yet submitted, files
    // kept aside, recording lost, or files lost.
    const title =
      waiting.length > 0
        ? phase.unsent.some(holdsUnsent)
          ? "Some work has not been sent yet"
          : "Some work is not submitted yet"
        : kept.length > 0
          ? "Some files are still kept aside"
          : lost.length > 0
            ? "Some recording could not be sent"
            : "Some files could not be brought back";
    dialog = (
      <Dialog key="asking" title={title} onClose={stay}>
        {waiting.length > 0 && (
          <ul className="list">
            {waiting.map(({ key, line }) => (
              <li key={key}>{line}</li>
            ))}
          </ul>
        )}
        {keptWorkLines(phase.unsent).map(({ key, line }) => (
          <p key={`${key} ${line}`}>{line}</p>
        ))}
        <div className="row">
          <Button variant="primary" onClick={stay}>
            Stay signed in
          </Button>
          <Button onClick={() => finish(true)}>Sign out</Button>
        </div>
      </Dialog>
    );
  } else if (phase?.kind === "leaving") {
    const percent = phase.kept === null ? null : Math.round(phase.kept * 100);
    dialog = (
      <Dialog key="leaving" title="Signing out">
        <p role="status">{percent === null ? "Signing out…" : `Keeping your unsent work on this computer… ${percent}%`}</p>
        {percent === null ? <progress aria-label="Signing out" /> : <progress aria-label="Unsent work kept" max={100} value={percent} />}
      </Dialog>
    );
  } else if (phase?.kind === "failed") {
    dialog = (
      <ToldDialog
        key="failed"
        title="You're still signed in"
        text={
          phase.diskFull
            ? "Your unsent work could not be kept on this computer. Free some disk space, then sign out again."
            : "The sign-out could not finish, and nothing was lost. Try signing out again."
        }
        onClose={() => setPhase(null)}
      />
    );
  } else if (phase?.kind === "keyringKept") {
    dialog = <KeyringKeptDialog key="keyringKept" onClose={() => setPhase(null)} />;
  }
  return { confirm, leave, dialog };
}
