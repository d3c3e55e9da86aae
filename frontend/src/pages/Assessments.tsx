// Upcoming and past assessments of every course, as the core keeps them, with filters in the address.
import { Link } from "react-router";
import * as core from "../services/core";
import { formatDateTime } from "../format/dates";
import { useLoad } from "../hooks/useLoad";
import { useMinuteClock } from "../hooks/useMinuteClock";
import { Badge, Card } from "../ui/controls";
import { EmptyState, Loaded } from "../ui/states";
import { assessmentFilterOf, assessmentStanding, assessmentType, selectAssessments } from "./assessmentData";
import type { LocalAssessment } from "../services/core";
import { CourseFilter, DataTable, SearchFilter, useQueryFilter } from "./listParts";
import { typeLabel } from "./courseData";
import { SelectField } from "./SelectField";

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

const ASSESSMENT_COLUMNS = [{ label: "Assessment" }, { label: "Course" }, { label: "Type" }, { label: "Opens" }, { label: "Closes" }, { label: "Status" }];

export default function Assessments() {
  const { params, setFilter } = useQueryFilter();
  const filter = assessmentFilterOf(params);
  const now = useMinuteClock();
  const load = useLoad(core.getLocalAssessments, [now], "assessments");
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
                  <CourseFilter value={filter.course} items={assessments} onChange={(value) => setFilter("course", value)} />
                  <SelectField
                    label="Type"
                    value={filter.type}
                    onChange={(value) => setFilter("type", value)}
                    options={[["", "All types"], ...types.map((type): [string, string] => [type, typeLabel(type)])]}
                  />
                  <SearchFilter value={filter.search} onChange={(value) => setFilter("q", value)} />
                </div>
                {shown.length === 0 ? (
                  <EmptyState title={filter.when === "upcoming" ? "Nothing coming up" : "No past assessments"}>
                    {assessments.length === 0 ? "New assessments appear here as soon as they are published." : "Nothing matches these filters."}
                  </EmptyState>
                ) : (
                  <DataTable caption={filter.when === "upcoming" ? "Upcoming assessments" : "Past assessments"} columns={ASSESSMENT_COLUMNS}>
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
                  </DataTable>
                )}
              </div>
            );
          }}
        </Loaded>
      </Card>
    </div>
  );
}
