// Attempts saved on this computer but never submitted, offered once per page load: resume or submit now.
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import * as core from "../bridge/core";
import { useSubmitSaved, SUBMIT_OUTCOME_TEXT } from "./useSubmitSaved";
import { Button, Notice } from "../ui/controls";
import { Dialog } from "../ui/overlays";

// One check per page load, shared by every mount of the dialog.
let checked = false;

export function RecoveryDialog() {
  const [attempts, setAttempts] = useState<core.UnsubmittedAttempt[]>([]);
  const navigate = useNavigate();
  const { submit, outcomes, busy } = useSubmitSaved();

  useEffect(() => {
    if (checked) return;
    checked = true;
    core.checkUnsubmittedAttempts().then(setAttempts, (reason: unknown) =>
      console.error("[recovery] check failed:", reason instanceof Error ? reason.message : reason),
    );
  }, []);

  const open = attempts.filter((attempt) => outcomes[attempt.attempt_id] === undefined || outcomes[attempt.attempt_id] === "failed");
  if (attempts.length === 0) return null;
  const close = () => setAttempts([]);
  return (
    <Dialog title="Unsubmitted work on this computer" onClose={close}>
      <p>These attempts were saved here but not submitted. You can go back to them or submit what you have.</p>
      <ul className="list">
        {attempts.map((attempt) => (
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
