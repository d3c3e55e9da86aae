// After a submission: whether the answers reached the service, how much of the attempt has been sent, what
// to do when they could not be sent, and a further attempt where one is allowed.
import { useState } from "react";
import { Link, useLocation, useNavigate, useSearchParams } from "react-router";
import * as core from "../../services/core";
import { useNetworkState } from "../../hooks/useNetworkState";
import { isAssignmentLike, attemptsExhausted } from "../../exam/model";
import { formatDateTime } from "../../format/dates";
import { useLoad } from "../../hooks/useLoad";
import { useMinuteClock } from "../../hooks/useMinuteClock";
import { readSubmitSummary } from "../../services/storage";
import { Badge, Button, Card, Notice, type Tone } from "../../ui/controls";
import { useToast } from "../../ui/overlays";
import { EmptyState, Loaded, Spinner } from "../../ui/states";
import { assessmentType, canStart } from "../assessmentData";
import {
  afterSubmitState,
  answersSent,
  isFresh,
  latestSubmission,
  sentShare,
  submissionsOf,
  type AfterSubmitState,
  type LocalSubmission,
} from "./afterSubmitState";
import { useAttemptSync } from "./useAttemptSync";
import { announceSendingMoved } from "../../hooks/useSyncStatus";
import { useUploadProgress } from "./useUploadProgress";

const STATE_VIEW: Record<AfterSubmitState, { tone: Tone; badge: string; title: string; text: string }> = {
  sent: { tone: "success", badge: "Sent", title: "Your answers were sent", text: "Your lecturer has received your submission." },
  sending: {
    tone: "info",
    badge: "Sending",
    title: "Sending your submission",
    text: "This happens in the background. You can leave this page; sending goes on.",
  },
  offline: {
    tone: "warning",
    badge: "Offline",
    title: "Saved on this computer",
    text: "You're offline. Your submission is kept here and is sent as soon as you're back online.",
  },
  practice: { tone: "success", badge: "Practice", title: "Practice attempt finished", text: "Practice attempts are not marked." },
  recordingNotSent: {
    tone: "warning",
    badge: "Not all sent",
    title: "Your answers were sent",
    text: "Part of your recording could not be sent. Choose Send again; if it stays so, tell your lecturer.",
  },
  attemptsUsed: {
    tone: "error",
    badge: "Not accepted",
    title: "All attempts were already used",
    text: "The service did not accept this submission because every attempt for this assessment was used.",
  },
  notAccepted: {
    tone: "error",
    badge: "Not accepted",
    title: "The submission was not accepted",
    text: "The service refused this submission. Contact your lecturer if you think this is wrong.",
  },
  signIn: {
    tone: "warning",
    badge: "Sign in needed",
    title: "Sign in to send your submission",
    text: "Your session has ended. Your submission is safe on this computer and is sent once you sign in again.",
  },
  retrying: {
    tone: "warning",
    badge: "Sending again",
    title: "Still sending your submission",
    text: "The course service did not take it yet. Your submission is safe on this computer and sending goes on by itself; you can leave this page.",
  },
  failed: {
    tone: "error",
    badge: "Not sent yet",
    title: "Sending did not work",
    text: "Your submission is safe on this computer. Try sending it again.",
  },
};

function SentProgress({ share }: { share: number }) {
  return (
    <div className="field">
      <label htmlFor="sent-share">Sent: {share}%</label>
      <progress id="sent-share" max={100} value={share} />
    </div>
  );
}

function Summary({ attemptId }: { attemptId: string }) {
  const summary = readSubmitSummary(attemptId);
  if (!summary) return null;
  return (
    <p>
      You answered {summary.answered} of {summary.total} questions.
    </p>
  );
}

// The next step is the page's own while the submission is still on its way (or needs the student): only once
// nothing of it waits is another attempt the primary action.
function FurtherAttempt({ assessment, primary }: { assessment: core.LocalAssessment; primary: boolean }) {
  const now = useMinuteClock();
  const navigate = useNavigate();
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const attempt = useLoad(() => core.getAttemptByAssessmentId(assessment.id), [assessment.id]);
  const record = (attempt.data ?? assessment) as Record<string, unknown>;
  if (attempt.loading || attemptsExhausted(record) || !canStart(assessment, now)) return null;
  async function start() {
    setBusy(true);
    try {
      const answer = await core.startAssessment(assessment.id);
      if (answer.success !== true) throw new Error(typeof answer.message === "string" ? answer.message : "not started");
      navigate(`/attempt?id=${encodeURIComponent(assessment.id)}`);
    } catch (reason) {
      console.error("[AfterSubmit] Could not start a further attempt:", reason instanceof Error ? reason.message : reason);
      toast.show({ tone: "error", text: "We couldn't start a new attempt. Please try again in a moment." });
      setBusy(false);
    }
  }
  return (
    <Card title="Another attempt">
      <div className="row">
        <Button variant={primary ? "primary" : undefined} disabled={busy} onClick={() => void start()}>
          Start another attempt
        </Button>
        <span className="small muted">Your latest submission counts.</span>
      </div>
    </Card>
  );
}

function Result({ assessmentId, submission, assessment }: { assessmentId: string; submission: LocalSubmission; assessment: core.LocalAssessment | null }) {
  const location = useLocation();
  const { isOnline } = useNetworkState();
  const sync = useAttemptSync(submission.attempt_id);
  const uploads = useUploadProgress(submission.attempt_id);
  const [retrying, setRetrying] = useState(false);
  const now = useMinuteClock();
  const practice = assessment ? assessmentType(assessment).toLowerCase() === "practice" : false;
  const state = afterSubmitState({ submission, sync: sync.status, uploads, online: isOnline, practice });
  const view = STATE_VIEW[state];
  const share = sentShare(uploads, sync.status);
  const fresh = isFresh(submission.submitted_at, now);
  const here = `${location.pathname}${location.search}`;
  // Puts what did not go back in line: the failed submission (`forceRetryAllFailed`), or the recording's
  // pieces the sender stopped trying (`syncNow`; those whose file is gone stay as they are). The page and
  // the header then read again.
  async function sendAgain(putBack: () => Promise<unknown>) {
    setRetrying(true);
    try {
      await putBack();
    } catch (reason) {
      console.error("[AfterSubmit] Could not send again:", reason instanceof Error ? reason.message : reason);
    }
    await sync.refresh();
    announceSendingMoved();
    setRetrying(false);
  }
  const submittedAt = typeof submission.submitted_at === "number" ? new Date(submission.submitted_at).toISOString() : submission.submitted_at;
  return (
    <>
      <div className="page-header">
        <span className="small muted">
          <Link to="/assessments">Assessments</Link>
          {" / "}
          <Link to={`/assessments/view?id=${encodeURIComponent(assessmentId)}`}>{assessment?.title ?? "Assessment"}</Link>
        </span>
        <div className="row">
          <h1>{fresh ? "Submitted" : "Your submission"}</h1>
          <Badge tone={view.tone === "info" ? undefined : view.tone}>{view.badge}</Badge>
        </div>
        <p className="muted">
          {assessment?.title ?? "Assessment"} · attempt {submission.submission_number} · {formatDateTime(submittedAt)}
        </p>
      </div>
      <Card>
        <div className="stack" data-state={state}>
          <Notice tone={view.tone} title={view.title}>
            {state === "sending" && answersSent({ submission, sync: sync.status })
              ? "Your answers were sent. Your recordings and the reports of your attempt are still being sent in the background. You can leave this page; sending goes on."
              : view.text}
          </Notice>
          <Summary attemptId={submission.attempt_id} />
          {share !== null && <SentProgress share={share} />}
          {state === "signIn" && (
            <div className="row">
              <Link className="button primary" to={`/login?callbackUrl=${encodeURIComponent(here)}`}>
                Sign in
              </Link>
            </div>
          )}
          {state === "recordingNotSent" && (
            <div className="row">
              <Button variant="primary" disabled={retrying} onClick={() => void sendAgain(core.syncNow)}>
                {retrying ? "Sending again…" : "Send again"}
              </Button>
            </div>
          )}
          {state === "failed" && (
            <div className="row">
              <Button variant="primary" disabled={retrying} onClick={() => void sendAgain(core.forceRetryAllFailed)}>
                {retrying ? "Sending again…" : "Try again"}
              </Button>
            </div>
          )}
        </div>
      </Card>
      {assessment && state !== "attemptsUsed" && state !== "notAccepted" && !isAssignmentLike(assessmentType(assessment)) && (
        <FurtherAttempt assessment={assessment} primary={state === "sent" || state === "practice"} />
      )}
    </>
  );
}

export default function AfterSubmit() {
  const [params] = useSearchParams();
  const assessmentId = params.get("id") ?? "";
  const attemptId = params.get("attempt");
  const submissions = useLoad(
    async () => submissionsOf(await core.getSubmissionsForAssessment(assessmentId)),
    [assessmentId],
    `submissions:${assessmentId}`,
  );
  const assessment = useLoad(() => core.getLocalAssessment(assessmentId), [assessmentId]);
  return (
    <div className="page">
      <Loaded load={submissions} what="your submission">
        {(list) => {
          const submission = latestSubmission(list, attemptId);
          if (!submission)
            return (
              <Card>
                <EmptyState title="No submission on this computer">
                  Nothing was submitted for this assessment here. See <Link to="/assessments">your assessments</Link>.
                </EmptyState>
              </Card>
            );
          if (assessment.loading && assessment.data === undefined) return <Spinner label="Loading your submission" />;
          return <Result assessmentId={assessmentId} submission={submission} assessment={assessment.data ?? null} />;
        }}
      </Loaded>
    </div>
  );
}
