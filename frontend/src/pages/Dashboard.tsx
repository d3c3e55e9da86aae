// The dashboard: what is coming up, recent grades and materials, whether this computer is ready, work
// saved here but not submitted, and what still waits to be sent.
import { useEffect, useRef, useState } from "react";
import { Link } from "react-router";
import { useSession } from "../hooks/useSession";
import { useSyncStatus } from "../hooks/useSyncStatus";
import { syncSummary } from "../ui/SyncIndicator";
import * as core from "../services/core";
import { formatDate, formatDateTime } from "../format/dates";
import { useLoad } from "../hooks/useLoad";
import { useClockUntil } from "../hooks/useMinuteClock";
import { APIRoutes } from "../services/apiRoutes";
import { cachedApi } from "../services/runtime";
import { Badge, Button, Card } from "../ui/controls";
import { EmptyState, Loaded } from "../ui/states";
import { courseReads, type Course } from "./courseData";
import { isOpenNow, nextUpcomingChange, recentMaterialRows, upcomingAssessments } from "./dashboardData";
import type { Material } from "./listParts";
import { useServiceRead } from "./serviceRead";
import { ReadinessCard } from "./ReadinessCard";
import { UnsubmittedCard } from "./UnsubmittedList";
import { KeptWorkNote } from "./KeptWorkNote";

function UpcomingCard() {
  // Read again (and with it the clock that decides what is still upcoming) when an assessment shown opens or
  // closes; the dates are shown to the minute, so nothing else moves with the time.
  const [next, setNext] = useState<number | null>(null);
  const now = useClockUntil(next);
  const load = useLoad(core.getLocalAssessments, [now], "assessments");
  const assessments = load.data;
  useEffect(() => setNext(assessments ? nextUpcomingChange(assessments, now) : null), [assessments, now]);
  return (
    <Card title="Upcoming assessments" action={<Link to="/assessments">All assessments</Link>}>
      <Loaded load={load} what="your assessments">
        {(assessments) => {
          const upcoming = upcomingAssessments(assessments, now);
          if (upcoming.length === 0) return <EmptyState title="Nothing coming up">New assessments appear here as soon as they are published.</EmptyState>;
          return (
            <ul className="list" aria-label="Upcoming assessments">
              {upcoming.map((assessment) => (
                <li key={assessment.id}>
                  <div className="item-main">
                    <Link className="item-title" to={`/assessments/view?id=${encodeURIComponent(assessment.id)}`}>
                      {assessment.title ?? "Assessment"}
                    </Link>
                    <span className="small muted">
                      {[assessment.course_code, `closes ${formatDateTime(assessment.close_date)}`].filter(Boolean).join(" · ")}
                    </span>
                  </div>
                  {isOpenNow(assessment, now) ? <Badge tone="success">Open</Badge> : <Badge>Opens {formatDateTime(assessment.open_date)}</Badge>}
                </li>
              ))}
            </ul>
          );
        }}
      </Loaded>
    </Card>
  );
}

interface Grade {
  id: string;
  assessment_title?: string;
  course_code?: string;
  percentage?: number | null;
  letter_grade?: string | null;
  is_graded?: boolean;
  graded_at?: string | null;
}

function GradesCard() {
  const load = useLoad(() => cachedApi<Grade[]>("grades", APIRoutes.studentGrades()), [], "grades");
  return (
    <Card title="Recent grades" action={<Link to="/grades">All grades</Link>}>
      <Loaded load={load} what="your grades">
        {(grades) =>
          grades.length === 0 ? (
            <EmptyState title="No grades yet">Grades appear here once your work is marked.</EmptyState>
          ) : (
            <ul className="list">
              {grades.slice(0, 4).map((grade) => (
                <li key={grade.id}>
                  <div className="item-main">
                    <span className="item-title">{grade.assessment_title ?? "Assessment"}</span>
                    <span className="small muted">
                      {[grade.course_code, grade.graded_at && `marked ${formatDate(grade.graded_at)}`].filter(Boolean).join(" · ")}
                    </span>
                  </div>
                  {grade.is_graded && typeof grade.percentage === "number" ? (
                    <Badge tone="success">
                      {grade.percentage}%{grade.letter_grade ? ` · ${grade.letter_grade}` : ""}
                    </Badge>
                  ) : (
                    <Badge>Awaiting marks</Badge>
                  )}
                </li>
              ))}
            </ul>
          )
        }
      </Loaded>
    </Card>
  );
}

function MaterialsCard() {
  const load = useLoad(
    () => cachedApi<{ materials?: Material[] }>("recent_materials:v1", APIRoutes.studentRecentMaterials(5)),
    [],
    "recent_materials",
  );
  // The courses name each material's course; without them the materials still show, unlinked.
  const courses = useServiceRead<{ courses?: Course[] }>(courseReads.courses());
  return (
    <Card title="Recent materials" action={<Link to="/courses">Courses</Link>}>
      <Loaded load={load} what="recent materials">
        {(answer) => {
          const rows = recentMaterialRows((answer.materials ?? []).slice(0, 4), courses.data?.courses ?? []);
          if (rows.length === 0) return <EmptyState title="No materials yet">Your lecturers' materials appear here.</EmptyState>;
          return (
            <ul className="list" aria-label="Recent materials">
              {rows.map((row) => (
                <li key={row.id}>
                  <div className="item-main">
                    {row.to ? (
                      <Link className="item-title" to={row.to}>
                        {row.title}
                      </Link>
                    ) : (
                      <span className="item-title">{row.title}</span>
                    )}
                    <span className="small muted">
                      {[row.course && `${row.course.code} · ${row.course.name}`, `Added ${formatDate(row.created_at)}`].filter(Boolean).join(" · ")}
                    </span>
                  </div>
                </li>
              ))}
            </ul>
          );
        }}
      </Loaded>
    </Card>
  );
}

export function SyncCard() {
  const { value, failed, answered, refresh } = useSyncStatus();
  const [retryNote, setRetryNote] = useState<string | null>(null);
  const note = useRef<HTMLParagraphElement>(null);
  const summary = syncSummary(value);
  // The button goes once nothing failed is left, and the focus it held with it: a student on the keyboard is
  // put on what the retry says rather than thrown back to the page's start.
  const failedCount = value.failedCount;
  useEffect(() => {
    if (retryNote !== null && (document.activeElement === null || document.activeElement === document.body)) note.current?.focus();
  }, [retryNote, failedCount]);
  // The same action as the tray's "Sync now": every failed item and recording piece the header counts goes
  // back in line, and the senders wake.
  async function retry() {
    const count = value.failedCount;
    try {
      await core.syncNow();
      setRetryNote(`${count} item${count === 1 ? "" : "s"} will be sent again.`);
    } catch (reason) {
      console.error("[sync] retry failed:", reason instanceof Error ? reason.message : reason);
      setRetryNote("We couldn't retry right now.");
    }
    await refresh();
  }
  return (
    <Card title="Sending your work">
      <div className="row">
        {answered && <Badge tone={summary.tone}>{summary.text}</Badge>}
        {value.lastSyncTime && <span className="small muted">Last sent {formatDateTime(value.lastSyncTime)}</span>}
      </div>
      {failed && <p className="small muted">The sending status is not available right now.</p>}
      {value.failedCount > 0 && (
        <Button size="small" onClick={() => void retry()}>
          Retry sending
        </Button>
      )}
      {retryNote && (
        <p ref={note} tabIndex={-1} className="small" role="status">
          {retryNote}
        </p>
      )}
      <KeptWorkNote />
    </Card>
  );
}

export default function Dashboard() {
  const { session } = useSession();
  const firstName = session?.user.name.split(" ")[0];
  // The same greeting for every student: nothing on this computer may tell the next student who signed in
  // here before, so no student is told they are back.
  return (
    <div className="page">
      <div className="page-header">
        <h1>{firstName ? `Welcome, ${firstName}` : "Dashboard"}</h1>
        <p className="muted">Here is what needs your attention.</p>
      </div>
      <UnsubmittedCard />
      <div className="dashboard-columns">
        <div className="stack-lg">
          <UpcomingCard />
          <GradesCard />
          <MaterialsCard />
        </div>
        <div className="stack-lg">
          <ReadinessCard />
          <SyncCard />
        </div>
      </div>
    </div>
  );
}
