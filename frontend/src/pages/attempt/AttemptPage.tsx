// The exam page "/attempt?id=<assessment id>": reads the stored assessment, its stored attempt and, when
// the rule needs them, the local submissions, and shows the view the phase rule picks.
import { useRef, useState } from "react";
import { Link, Navigate, useSearchParams } from "react-router";
import * as core from "../../services/core";
import { ExamView } from "../../exam/running/ExamView";
import { needsSubmissions, phaseOf, type Phase, type UnavailableReason } from "../../exam/phase";
import { SetupView } from "../../exam/setup/SetupView";
import { useKeptLoad } from "../../hooks/useKeptLoad";
import { useLoad } from "../../hooks/useLoad";
import { useMinuteClock } from "../../hooks/useMinuteClock";
import { OfflineCacheMissError } from "../../services/cache";
import { isOnline } from "../../services/runtime";
import { Card } from "../../ui/controls";
import { EmptyState, ErrorState, Spinner } from "../../ui/states";
import { KeptReadNotice } from "./KeptReadNotice";
import { useReadAgainWhenOld } from "./useReadAgain";
import { useServiceAttempt } from "./useServiceAttempt";

// How long the stored attempt and the local submissions count as current while the page stays open.
const ATTEMPT_FRESH_MS = 60_000;
const SUBMISSIONS_FRESH_MS = 30_000;

const UNAVAILABLE: Record<UnavailableReason, { title: string; body: string }> = {
  "not-open": { title: "This assessment is not open yet", body: "Come back when it opens. Its opening time is on the assessment's page." },
  closed: { title: "This assessment has closed", body: "Attempts can no longer be started." },
  "attempts-used": { title: "You have used all your attempts", body: "No further attempt can be started for this assessment." },
};

// The stored assessment; when there is none, whether the device is offline (then it may just not be here yet).
async function readAssessment(id: string) {
  const assessment = await core.getLocalAssessment(id);
  return { assessment: assessment as Record<string, unknown> | null, offline: assessment === null && !(await isOnline()) };
}

function Framed({ children }: { children: React.ReactNode }) {
  return (
    <div className="page">
      <Card>{children}</Card>
    </div>
  );
}

function BackToAssessment({ id }: { id: string }) {
  return <Link to={`/assessments/view?id=${encodeURIComponent(id)}`}>Back to the assessment</Link>;
}

export default function AttemptPage() {
  const [params] = useSearchParams();
  const id = params.get("id") ?? "";
  const now = useMinuteClock();
  const assessment = useKeptLoad(useLoad(() => readAssessment(id), [id], `assessment:${id}`), id);
  const attempt = useKeptLoad(useLoad(() => core.getAttemptByAssessmentId(id), [id], `attempt:${id}`), id);
  const base = assessment.data && attempt.data !== undefined ? { assessment: assessment.data.assessment, attempt: attempt.data, nowMs: now } : null;
  const wantSubmissions = base !== null && needsSubmissions(base);
  const submissions = useKeptLoad(
    useLoad(
      () => (wantSubmissions ? core.getSubmissionsForAssessment(id) : Promise.resolve(null)),
      [id, wantSubmissions],
      `attempt_submissions:${id}`,
    ),
    `${id}:${wantSubmissions}`,
  );
  const resuming = useServiceAttempt(assessment.data?.assessment, attempt.data, attempt.reload);
  useReadAgainWhenOld(attempt, ATTEMPT_FRESH_MS);
  useReadAgainWhenOld(submissions, SUBMISSIONS_FRESH_MS);
  // While a start runs, the set-up stays in view even when the re-read attempt already says "in_progress".
  const [starting, setStarting] = useState(false);
  const lastSetup = useRef<Extract<Phase, { kind: "setup" }> | null>(null);

  const loads = [assessment, attempt, submissions];
  const failed = loads.find((load) => !load.kept && load.error !== undefined && load.error !== null);
  // A re-read that failed while the page shows the exam or its set-up: what they hold goes on.
  const notice = loads.some((load) => load.kept) ? <KeptReadNotice /> : null;
  if (failed) return <Framed><ErrorState error={failed.error} onRetry={failed.reload} what="this assessment" /></Framed>;
  if (!id) return <Framed><EmptyState title="Assessment not found">The address names no assessment.</EmptyState></Framed>;
  if (!base) return <Framed><Spinner label="Opening the assessment" /></Framed>;
  if (resuming) return <Framed><Spinner label="Opening your attempt in progress" /></Framed>;
  const phase = phaseOf({ ...base, submissions: wantSubmissions ? (submissions.data ?? null) : [] });
  if (phase.kind === "setup") lastSetup.current = phase;
  const shown: Phase = starting && lastSetup.current ? lastSetup.current : phase;

  switch (shown.kind) {
    case "needs-submissions":
      return <Framed><Spinner label="Opening the assessment" /></Framed>;
    case "exam":
      return (
        <>
          {notice}
          <ExamView assessmentId={String(shown.assessment.id ?? id)} attemptId={shown.attemptId} />
        </>
      );
    case "submitted":
      return <Navigate replace to={`/assessments/result?id=${encodeURIComponent(id)}&attempt=${encodeURIComponent(shown.attemptId)}`} />;
    case "assignment":
      return <Navigate replace to={`/assessments/work?id=${encodeURIComponent(id)}`} />;
    case "unavailable":
      return (
        <Framed>
          <EmptyState title={UNAVAILABLE[shown.reason].title}>
            {UNAVAILABLE[shown.reason].body} <BackToAssessment id={id} />
          </EmptyState>
        </Framed>
      );
    case "setup":
      return (
        <>
          {notice}
          <SetupView
          assessment={shown.assessment}
          attemptId={shown.attemptId}
          onStartRunning={(running) => {
            setStarting(running);
            if (!running) attempt.reload();
          }}
          />
        </>
      );
    case "not-found":
      if (assessment.data?.offline) return <Framed><ErrorState error={new OfflineCacheMissError()} onRetry={assessment.reload} what="this assessment" /></Framed>;
      return (
        <Framed>
          <EmptyState title="Assessment not found">
            It may not be published yet, or it was removed. See <Link to="/assessments">all assessments</Link>.
          </EmptyState>
        </Framed>
      );
  }
}
