// Attempts started and not submitted, offered once at each sign-in: resume while the time runs, or submit now.
// The window mounts it while a student is signed in, so a sign-out and a new sign-in mount it afresh.
// An assessment the window has open in its exam during this page load is left out: its student is back in
// it (a reload in the middle of the exam), and submits it there.
import { useEffect, useRef, useState } from "react";
import { useLocation } from "react-router";
import { readUnsubmitted, type UnsubmittedStanding } from "../exam/openAttempt";
import { handedIn, useSubmitSaved } from "../hooks/useSubmitSaved";
import { UNSUBMITTED_INTRO, UnsubmittedList } from "../pages/UnsubmittedList";
import { Button, Notice } from "../ui/controls";
import { Dialog } from "../ui/overlays";

// The assessment whose exam the window shows at this address, or null.
export function assessmentInExam(pathname: string, search: string): string | null {
  return pathname === "/attempt" ? new URLSearchParams(search).get("id") || null : null;
}

export function RecoveryDialog() {
  const [attempts, setAttempts] = useState<UnsubmittedStanding[]>([]);
  // The dialog is offered once, as the attempts stood at the sign-in.
  const [now] = useState(Date.now);
  const saved = useSubmitSaved();
  const location = useLocation();
  const inExam = assessmentInExam(location.pathname, location.search);
  const [opened, setOpened] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    if (inExam) setOpened((seen) => (seen.has(inExam) ? seen : new Set(seen).add(inExam)));
  }, [inExam]);

  // One check per mount, that is per sign-in; an effect run again on the same mount reads nothing again.
  const checked = useRef(false);
  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    readUnsubmitted(now).then(setAttempts, (reason: unknown) =>
      console.error("[recovery] check failed:", reason instanceof Error ? reason.message : reason),
    );
  }, [now]);

  const listed = attempts.filter((attempt) => attempt.assessment_id !== inExam && !opened.has(attempt.assessment_id));
  const { outcomes } = saved;
  const open = listed.filter((attempt) => !handedIn(outcomes[attempt.attempt_id]));
  if (listed.length === 0) return null;
  const close = () => setAttempts([]);
  return (
    <Dialog title="Attempts not yet submitted" onClose={close}>
      <p>{UNSUBMITTED_INTRO}</p>
      <UnsubmittedList attempts={listed} now={now} saved={saved} />
      {open.length === 0 && <Notice tone="success">Nothing is left to submit.</Notice>}
      <div className="row">
        <span className="spacer" />
        <Button onClick={close}>Close</Button>
      </div>
    </Dialog>
  );
}
