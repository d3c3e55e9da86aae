// Attempts saved on this computer but never submitted, offered once per page load: resume or submit now.
// An assessment the window has open in its exam during this page load is left out: its student is back in
// it (a reload in the middle of the exam), and submits it there.
import { useEffect, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import * as core from "../services/core";
import { useSubmitSaved, SUBMIT_OUTCOME_TEXT } from "../hooks/useSubmitSaved";
import { Button, Notice } from "../ui/controls";
import { Dialog } from "../ui/overlays";

// One check per page load, shared by every mount of the dialog.
let checked = false;

// The assessment whose exam the window shows at this address, or null.
export function assessmentInExam(pathname: string, search: string): string | null {
  return pathname === "/attempt" ? new URLSearchParams(search).get("id") || null : null;
}

export function RecoveryDialog() {
  const [attempts, setAttempts] = useState<core.UnsubmittedAttempt[]>([]);
  const navigate = useNavigate();
  const { submit, outcomes, busy } = useSubmitSaved();
  const location = useLocation();
  const inExam = assessmentInExam(location.pathname, location.search);
  const [opened, setOpened] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    if (inExam) setOpened((seen) => (seen.has(inExam) ? seen : new Set(seen).add(inExam)));
  }, [inExam]);

  useEffect(() => {
    if (checked) return;
    checked = true;
    core.checkUnsubmittedAttempts().then(setAttempts, (reason: unknown) =>
      console.error("[recovery] check failed:", reason instanceof Error ? reason.message : reason),
    );
  }, []);

  const listed = attempts.filter((attempt) => attempt.assessment_id !== inExam && !opened.has(attempt.assessment_id));
  const open = listed.filter((attempt) => outcomes[attempt.attempt_id] === undefined || outcomes[attempt.attempt_id] === "failed");
  if (listed.length === 0) return null;
  const close = () => setAttempts([]);
  return (
    <Dialog title="Unsubmitted work on this computer" onClose={close}>
      <p>These attempts were saved here but not submitted. You can go back to them or submit what you have.</p>
      <ul className="list">
        {listed.map((attempt) => (
          <li key={attempt.attempt_id}>
            <div className="item-main">
              <span className="item-title">{attempt.title || "Assessment"}</span>
              <span className="small muted">
                {attempt.answer_count} answer{attempt.answer_count === 1 ? "" : "s"} saved
                {attempt.is_past_close ? " · closed" : ""}
              </span>
              {outcomes[attempt.attempt_id] && <span className="small">{SUBMIT_OUTCOME_TEXT[outcomes[attempt.attempt_id]]}</span>}
            </div>
            {!attempt.is_past_close && (
              <Button size="small" onClick={() => navigate(`/attempt?id=${encodeURIComponent(attempt.assessment_id)}`)}>
                Resume
              </Button>
            )}
            <Button
              size="small"
              variant="primary"
              disabled={busy === attempt.attempt_id || (outcomes[attempt.attempt_id] !== undefined && outcomes[attempt.attempt_id] !== "failed")}
              onClick={() => void submit(attempt)}
            >
              Submit now
            </Button>
          </li>
        ))}
      </ul>
      {open.length === 0 && <Notice tone="success">Nothing is left to submit.</Notice>}
      <div className="row">
        <span className="spacer" />
        <Button onClick={close}>Close</Button>
      </div>
    </Dialog>
  );
}
