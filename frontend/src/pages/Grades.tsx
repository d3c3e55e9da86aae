// The student's grades across courses, with the figures over them and filters kept in the address.
import { memo, useMemo } from "react";
import { Link } from "react-router";
import { formatDate } from "../format/dates";
import { Badge, Card } from "../ui/controls";
import { EmptyState, Loaded } from "../ui/states";
import { courseReads, filterGrades, gradeFilterOf, gradePercent, percentText, submissionPage, type Grade, type GradeFilter, typeLabel } from "./courseData";
import { useServiceRead } from "./serviceRead";
import { CourseFilter, DataTable, Figure, SearchFilter, useProgressiveRows, useQueryFilter } from "./listParts";
import { SelectField } from "./SelectField";

// The figures over the grades, counted from the same list the table shows: the service's own statistics and
// those a submission made offline writes are read at other moments and under other names, and the summary
// must never say "Awaiting marks 0" above a row awaiting marks.
export function gradeFigures(grades: Grade[]) {
  const percents = grades.map(gradePercent).filter((percent): percent is number => percent !== null);
  const marked = grades.filter((grade) => grade.is_graded).length;
  return {
    average: percents.length > 0 ? percents.reduce((sum, percent) => sum + percent, 0) / percents.length : null,
    highest: percents.length > 0 ? Math.max(...percents) : null,
    lowest: percents.length > 0 ? Math.min(...percents) : null,
    marked,
    awaiting: grades.length - marked,
  };
}

function GradeFigures({ grades }: { grades: Grade[] }) {
  const figures = useMemo(() => gradeFigures(grades), [grades]);
  return (
    <div className="stats" role="group" aria-label="Your grades at a glance">
      <Figure label="Average" value={percentText(figures.average)} />
      <Figure label="Highest" value={percentText(figures.highest)} />
      <Figure label="Lowest" value={percentText(figures.lowest)} />
      <Figure label="Marked" value={String(figures.marked)} />
      <Figure label="Awaiting marks" value={String(figures.awaiting)} />
    </div>
  );
}

function countText(count: number): string {
  return `${count} grade${count === 1 ? "" : "s"}`;
}

function scoreOf(grade: Grade): string {
  if (!grade.is_graded || typeof grade.score !== "number") return "—";
  return typeof grade.total_marks === "number" ? `${grade.score} / ${grade.total_marks}` : String(grade.score);
}

const GRADE_COLUMNS = [
  { label: "Assessment" },
  { label: "Course" },
  { label: "Type" },
  { label: "Submitted" },
  { label: "Marked" },
  { label: "Score", numeric: true },
  { label: "Grade", numeric: true },
];

// One row of the table, drawn once: the table grows a step at a time, and each step draws only its new rows.
const GradeRow = memo(function GradeRow({ grade }: { grade: Grade }) {
  const percent = gradePercent(grade);
  return (
    <tr>
      <td>
        <Link to={submissionPage(grade.id, grade.course_code)}>
          {grade.assessment_title ?? "Assessment"}
        </Link>
      </td>
      <td>{grade.course_code ?? "—"}</td>
      <td>{typeLabel(grade.assessment_type)}</td>
      <td className="when">{formatDate(grade.submitted_at)}</td>
      <td className="when">{grade.is_graded ? formatDate(grade.graded_at) : <Badge>Awaiting marks</Badge>}</td>
      <td className="number">{scoreOf(grade)}</td>
      <td className="number">
        {percent === null ? "—" : `${percentText(percent)}${grade.letter_grade ? ` · ${grade.letter_grade}` : ""}`}
      </td>
    </tr>
  );
});

function GradeTable({ grades }: { grades: Grade[] }) {
  const rows = useProgressiveRows(grades);
  return (
    <DataTable caption="Your grades" columns={GRADE_COLUMNS}>
      {rows.map((grade) => (
        <GradeRow key={grade.id} grade={grade} />
      ))}
    </DataTable>
  );
}

export default function Grades() {
  const { params, setFilter } = useQueryFilter();
  const filter = gradeFilterOf(params);
  const load = useServiceRead<Grade[]>(courseReads.grades());
  return (
    <div className="page">
      <div className="page-header">
        <h1>Grades</h1>
        <p className="muted">Marks and feedback on the work you have submitted.</p>
      </div>
      <Loaded load={load} what="your grades">
        {(answer) => {
          const grades = Array.isArray(answer) ? answer : [];
          return (
            <>
              {grades.length > 0 && <GradeFigures grades={grades} />}
              <Card title="All grades">
                <GradeList grades={grades} filter={filter} setFilter={setFilter} />
              </Card>
            </>
          );
        }}
      </Loaded>
    </div>
  );
}

function GradeList({ grades, filter, setFilter }: { grades: Grade[]; filter: GradeFilter; setFilter: (name: string, value: string) => void }) {
  // One list while the grades and the filter stay the same, so that the table is drawn once for it.
  const { course, status, search } = filter;
  const shown = useMemo(() => filterGrades(grades, { course, status, search }), [grades, course, status, search]);
  if (grades.length === 0) return <EmptyState title="No grades yet">Grades appear here once your work is marked.</EmptyState>;
  return (
    <div className="stack">
      <div className="filters">
        <CourseFilter value={filter.course} items={grades} onChange={(value) => setFilter("course", value)} />
        <SelectField
          label="Status"
          value={filter.status === "all" ? "" : filter.status}
          onChange={(value) => setFilter("status", value)}
          options={[["", "All"], ["graded", "Marked"], ["pending", "Awaiting marks"]]}
        />
        <SearchFilter value={filter.search} onChange={(value) => setFilter("q", value)} />
      </div>
      <p className="small muted" role="status">
        {shown.length === grades.length ? countText(grades.length) : `${shown.length} of ${countText(grades.length)}`}
      </p>
      {shown.length === 0 ? <EmptyState title="No grades match">Change the filters to see more.</EmptyState> : <GradeTable grades={shown} />}
    </div>
  );
}
