// One assessment as the core keeps it: when it opens and closes, its rules, the materials that go with
// it, and the way into an attempt: back into the one in progress, or a new one while one can be started.
import type { ReactNode } from "react";
import { Link, useSearchParams } from "react-router";
import * as core from "../services/core";
import { formatDateTime, formatTimeAllowed } from "../format/dates";
import { OfflineCacheMissError } from "../services/cache";
import { useLoad } from "../hooks/useLoad";
import { useMinuteClock } from "../hooks/useMinuteClock";
import { checkedParts, proctoringOf, settingsOf } from "../exam/model";
import { readOpenAttempt, stillRuns, timeLeftText, type OpenAttempt } from "../exam/openAttempt";
import { Badge, Card, Notice } from "../ui/controls";
import { RichText } from "../ui/RichText";
import { EmptyState, Loaded } from "../ui/states";
import { assessmentStanding, attemptsLeftText, canStart, isPast } from "./assessmentData";
import { StandingBadge } from "./Assessments";
import { courseReads, gradeOfAssessment, gradePercent, percentText, submissionPage, typeLabel, type Grade } from "./courseData";
import { MaterialList, materialPage, type Material } from "./listParts";
import { useServiceRead } from "./serviceRead";
import { rowsText } from "./settings/readiness";

const PROCTORING_LABEL: Record<string, string> = {
  video: "Camera",
  audio: "Microphone",
  screen: "Screen recording",
  location: "Location",
  tab_activity: "Leaving the exam window",
};

function text(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() ? value : undefined;
}

// Offline, a list never read before is all the page lacks: it says so in its own place, not above an
// assessment the page shows in full.
function LinkedMaterials({ code, id }: { code: string; id: string }) {
  const load = useServiceRead<{ materials?: Material[] }>(courseReads.materials(code, id));
  return (
    <Card title="Materials for this assessment">
      {load.error instanceof OfflineCacheMissError ? (
        <p className="state small muted">You're offline: the materials for this assessment are shown once you're back online.</p>
      ) : (
        <Loaded load={load} what="the materials">
          {(answer) => (
            <MaterialList
              materials={answer.materials ?? []}
              label="Materials for this assessment"
              to={materialPage(code)}
              empty={<EmptyState title="No materials for this assessment">Your lecturer has not linked any.</EmptyState>}
            />
          )}
        </Loaded>
      )}
    </Card>
  );
}

// A closed assessment's outcome for the student: the mark (or that it awaits one) and the way to the grade.
function ResultCard({ assessmentId, code }: { assessmentId: string; code?: string }) {
  const grades = useServiceRead<Grade[]>(courseReads.grades());
  const grade = Array.isArray(grades.data) ? gradeOfAssessment(grades.data, assessmentId) : null;
  if (!grade) return null;
  const percent = gradePercent(grade);
  return (
    <Card title="Your result">
      {percent === null ? (
        <p>Submitted {formatDateTime(grade.submitted_at)}. Your lecturer has not marked it yet.</p>
      ) : (
        <div className="stat">
          <span className="stat-value">
            {percentText(percent)}
            {grade.letter_grade ? ` · ${grade.letter_grade}` : ""}
          </span>
          {typeof grade.score === "number" && (
            <span className="small muted">
              {grade.score} of {grade.total_marks ?? "—"} marks
            </span>
          )}
        </div>
      )}
      <div>
        <Link to={submissionPage(grade.id, grade.course_code ?? code)}>{percent === null ? "See your submission" : "See your grade and feedback"}</Link>
      </div>
    </Card>
  );
}

// The way into an attempt: back into the one started and not handed in while its time runs, to its
// submission once the time is up, else a new one while one can be started.
function AttemptAction({ assessment, open, now, checked }: { assessment: core.LocalAssessment; open: OpenAttempt | null; now: number; checked: core.PermissionId[] }) {
  const to = `/assessments/attempt?id=${encodeURIComponent(assessment.id)}`;
  const closed = assessmentStanding(assessment, now) === "closed";
  if (open && stillRuns(open.endsAt, closed, now)) {
    const timeLeft = timeLeftText(open.endsAt, now);
    return (
      <div className="row">
        <Link className="button primary" to={to}>
          Resume attempt
        </Link>
        <Badge tone="info">In progress</Badge>
        {timeLeft && <span className="small muted">{timeLeft}</span>}
      </div>
    );
  }
  if (open && !closed) {
    // Opening an attempt whose time is up hands it in with what was saved.
    return (
      <>
        <Notice tone="warning">Your time on this attempt is up and it has not been submitted yet.</Notice>
        <div className="row">
          <Link className="button primary" to={to}>
            Submit attempt
          </Link>
        </div>
      </>
    );
  }
  if (!canStart(assessment, now)) return <Notice>Attempts can be started while the assessment is open and you have attempts left.</Notice>;
  return (
    <div className="row">
      <Link className="button primary" to={to}>
        Start attempt
      </Link>
      {checked.length > 0 && <span className="small muted">Before it starts you will check {rowsText(checked)} on this computer.</span>}
    </div>
  );
}

// The way back above the title: by default to the assessments list and the course.
export function Details({ assessment, now, trail }: { assessment: core.LocalAssessment; now: number; trail?: ReactNode }) {
  const settings = (assessment.proctoring_settings ?? {}) as Record<string, unknown>;
  const proctoring = Object.entries(PROCTORING_LABEL)
    .filter(([name]) => settings[name] === true)
    .map(([, label]) => label);
  const checked = checkedParts(proctoringOf(assessment.type ?? assessment.assessment_type, settingsOf({ proctoring_settings: assessment.proctoring_settings })));
  const description = text(assessment.description);
  const rules = text(assessment.rules_text);
  const code = assessment.course_code;
  const atService = typeof assessment.in_progress_attempt_id === "string" ? assessment.in_progress_attempt_id : null;
  const opened = useLoad(() => readOpenAttempt(assessment, now), [assessment.id, atService, now]);
  return (
    <>
      <div className="page-header">
        <span className="small muted">
          {trail ?? (
            <>
              <Link to="/assessments">Assessments</Link>
              {code && (
                <>
                  {" / "}
                  <Link to={`/courses/view?code=${encodeURIComponent(code)}`}>{code}</Link>
                </>
              )}
            </>
          )}
        </span>
        <div className="row">
          <h1>{assessment.title ?? "Assessment"}</h1>
          <StandingBadge assessment={assessment} now={now} />
        </div>
        {assessment.course_name && <p className="muted">{assessment.course_name}</p>}
      </div>
      {isPast(assessment, now) && <ResultCard assessmentId={assessment.id} code={code} />}
      <Card title="About this assessment">
        {description && <RichText html={description} />}
        <dl className="definition">
          <dt>Type</dt>
          <dd>{typeLabel(text(assessment.type) ?? text(assessment.assessment_type))}</dd>
          <dt>Opens</dt>
          <dd>{formatDateTime(text(assessment.open_date))}</dd>
          <dt>Closes</dt>
          <dd>{formatDateTime(text(assessment.close_date))}</dd>
          <dt>Time allowed</dt>
          <dd>{formatTimeAllowed(assessment.duration)}</dd>
          <dt>Attempts left</dt>
          <dd>{attemptsLeftText(assessment.attempts_left, Boolean(opened.data))}</dd>
          <dt>Marks</dt>
          <dd>{typeof assessment.total_marks === "number" ? String(assessment.total_marks) : "—"}</dd>
          <dt>Proctoring</dt>
          <dd>{proctoring.length ? proctoring.join(", ") : "Not proctored"}</dd>
        </dl>
        {opened.data !== undefined || opened.error !== undefined ? (
          <AttemptAction assessment={assessment} open={opened.data ?? null} now={now} checked={checked} />
        ) : null}
      </Card>
      {rules && (
        <Card title="Rules">
          <RichText html={rules} />
        </Card>
      )}
      {code && <LinkedMaterials code={code} id={assessment.id} />}
    </>
  );
}

export default function AssessmentView() {
  const [params] = useSearchParams();
  const id = params.get("id") ?? "";
  const now = useMinuteClock();
  const load = useLoad(() => core.getLocalAssessment(id), [id], "assessments");
  return (
    <div className="page">
      <Loaded load={load} what="this assessment">
        {(assessment) =>
          assessment ? (
            <Details assessment={assessment} now={now} />
          ) : (
            <Card>
              <EmptyState title="Assessment not found">
                It may not be published yet. See <Link to="/assessments">all assessments</Link>.
              </EmptyState>
            </Card>
          )
        }
      </Loaded>
    </div>
  );
}
