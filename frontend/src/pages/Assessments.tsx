// Upcoming and past assessments of every course, as the core keeps them, with filters in the address.
import { useEffect, useState } from "react";
import { Link, useSearchParams } from "react-router";
import * as core from "../bridge/core";
import { formatDateTime } from "../format/dates";
import { useLoad } from "../hooks/useLoad";
import { Badge, Card, Field } from "../ui/controls";
import { EmptyState, Loaded } from "../ui/states";
import { ASSESSMENTS_REFRESH_MS } from "./dashboardData";
import { assessmentFilterOf, assessmentStanding, assessmentType, selectAssessments } from "./assessmentData";
import type { LocalAssessment } from "../bridge/core";
import { courseCodes } from "./courseData";
import { typeLabel } from "./CourseView";
import { SelectField } from "./SelectField";

// The clock of the list, moved on (and the list read again) every minute.
export function useMinuteClock(): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), ASSESSMENTS_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

const STANDING: Record<ReturnType<typeof assessmentStanding>, { text: string; tone?: "success" }> = {
  open: { text: "Open", tone: "success" },
  "not-open": { text: "Not open yet" },
  closed: { text: "Closed" },
  "attempts-used": { text: "All attempts used" },
};

export function StandingBadge({ assessment, now }: { assessment: LocalAssessment; now: number }) {
  const standing = STANDING[assessmentStanding(assessment, now)];
  return <Badge tone={standing.tone}>{standing.text}</Badge>;
}

export default function Assessments() {
  const [params, setParams] = useSearchParams();
  const filter = assessmentFilterOf(params);
  const now = useMinuteClock();
  const load = useLoad(core.getLocalAssessments, [now], "assessments");
  function setFilter(name: string, value: string) {
    const next = new URLSearchParams(params);
    if (value) next.set(name, value);
    else next.delete(name);
    setParams(next, { replace: true });
  }
  return (
    <div className="page">
      <div className="page-header">
        <h1>Assessments</h1>
        <p className="muted">Exams, quizzes and assignments of all your courses.</p>
      </div>
      <nav className="tabs" aria-label="Which assessments">
        {(["upcoming", "past"] as const).map((when) => (
          <Link
            key={when}
            to={`/assessments?${new URLSearchParams({ ...Object.fromEntries(params), when }).toString()}`}
            aria-current={filter.when === when ? "page" : undefined}
            replace
          >
            {when === "upcoming" ? "Upcoming" : "Past"}
          </Link>
        ))}
      </nav>
      <Card>
        <Loaded load={load} what="your assessments">
          {(assessments) => {
            const types = [...new Set(assessments.map(assessmentType).filter(Boolean))].sort();
            const shown = selectAssessments(assessments, filter, now);
            return (
              <div className="stack">
                <div className="filters">
                  <SelectField
                    label="Course"
                    value={filter.course}
                    onChange={(value) => setFilter("course", value)}
                    options={[["", "All courses"], ...courseCodes(assessments).map((code): [string, string] => [code, code])]}
                  />
                  <SelectField
                    label="Type"
                    value={filter.type}
                    onChange={(value) => setFilter("type", value)}
                    options={[["", "All types"], ...types.map((type): [string, string] => [type, typeLabel(type)])]}
                  />
                  <Field label="Search" type="search" value={filter.search} onChange={(event) => setFilter("q", event.target.value)} />
                </div>
                {shown.length === 0 ? (
                  <EmptyState title={filter.when === "upcoming" ? "Nothing coming up" : "No past assessments"}>
                    {assessments.length === 0 ? "New assessments appear here as soon as they are published." : "Nothing matches these filters."}
                  </EmptyState>
                ) : (
                  <div className="table-wrap">
                    <table className="data-table">
                      <caption className="visually-hidden">{filter.when === "upcoming" ? "Upcoming assessments" : "Past assessments"}</caption>
                      <thead>
                        <tr>
                          <th scope="col">Assessment</th>
                          <th scope="col">Course</th>
                          <th scope="col">Type</th>
                          <th scope="col">Opens</th>
                          <th scope="col">Closes</th>
                          <th scope="col">Status</th>
                        </tr>
                      </thead>
                      <tbody>
                        {shown.map((assessment) => (
                          <tr key={assessment.id}>
                            <td>
                              <Link to={`/assessments/view?id=${encodeURIComponent(assessment.id)}`}>{assessment.title ?? "Assessment"}</Link>
                            </td>
                            <td>{assessment.course_code ?? "—"}</td>
                            <td>{typeLabel(assessmentType(assessment))}</td>
                            <td className="when">{formatDateTime(assessment.open_date)}</td>
                            <td className="when">{formatDateTime(assessment.close_date)}</td>
                            <td>
                              <StandingBadge assessment={assessment} now={now} />
                            </td>
                          </tr>
                        ))}
                      </tbody>
                    </table>
                  </div>
                )}
              </div>
            );
          }}
        </Loaded>
      </Card>
    </div>
  );
}
