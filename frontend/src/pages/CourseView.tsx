// One course: its assessments, materials, submissions, people and statistics, one section at a time
// (the "section" query names it).
import { useState } from "react";
import { Link, useSearchParams } from "react-router";
import { formatDate, formatDateTime } from "../format/dates";
import { useLoad } from "../hooks/useLoad";
import { Badge, Card, Field } from "../ui/controls";
import { EmptyState, Loaded } from "../ui/states";
import * as core from "../services/core";
import { cachedApi } from "../services/runtime";
import {
  COURSE_SECTIONS,
  courseAssessments,
  courseName,
  courseReads,
  courseRecord,
  courseSection,
  percentText,
  typeLabel,
  type Course,
  type CourseAssessment,
  type CourseSection,
} from "./courseData";
import { DataTable, Figure, MaterialList, materialPage, type Material } from "./listParts";
import { loadProgress } from "./MaterialRecord";
import { progressLabel } from "./MaterialProgress";
import { useServiceRead } from "./serviceRead";

interface Submission {
  id: string;
  grade_id?: string;
  assessment_title?: string;
  submission_number?: number;
  submitted_at?: string | null;
  status?: string;
  score?: number | null;
  total_marks?: number | null;
}

interface Person {
  id: string;
  name?: string;
  email?: string;
  role?: string;
}

const COURSE_ASSESSMENT_COLUMNS = [{ label: "Assessment" }, { label: "Type" }, { label: "Opens" }, { label: "Closes" }, { label: "Attempts left", numeric: true }];
const SUBMISSION_COLUMNS = [{ label: "Assessment" }, { label: "Attempt", numeric: true }, { label: "Submitted" }, { label: "Status" }, { label: "Score", numeric: true }];
const PEOPLE_COLUMNS = [{ label: "Name" }, { label: "Role" }, { label: "E-mail" }, { label: "Message" }];

function AssessmentsSection({ code }: { code: string }) {
  const read = courseReads.assessments(code);
  const load = useLoad(
    () => courseAssessments(code, () => cachedApi<{ assessments?: CourseAssessment[] }>(read.key, read.url), core.getLocalAssessments),
    [code],
    read.key,
  );
  return (
    <Loaded load={load} what="the course's assessments">
      {(assessments) => {
        if (assessments.length === 0) return <EmptyState title="No assessments yet">Published assessments of this course appear here.</EmptyState>;
        return (
          <DataTable caption={`Assessments of ${code}`} columns={COURSE_ASSESSMENT_COLUMNS}>
            {assessments.map((assessment) => (
              <tr key={assessment.id}>
                <td>
                  <Link to={`/courses/view/assessment?id=${encodeURIComponent(assessment.id)}&code=${encodeURIComponent(code)}`}>{assessment.title ?? "Assessment"}</Link>
                </td>
                <td>{typeLabel(assessment.type)}</td>
                <td className="when">{formatDateTime(assessment.open_date)}</td>
                <td className="when">{formatDateTime(assessment.close_date)}</td>
                <td className="number">{assessment.attempts_left ?? "—"}</td>
              </tr>
            ))}
          </DataTable>
        );
      }}
    </Loaded>
  );
}

// The student's own reading records of the listed materials, kept on this computer by the reader.
function useReadingRecords(materials: Material[]) {
  const ids = materials.map((material) => material.id);
  return useLoad(() => Promise.all(ids.map(loadProgress)), [ids.join("\n")]).data ?? [];
}

function MaterialsSection({ code }: { code: string }) {
  const load = useServiceRead<{ materials?: Material[] }>(courseReads.materials(code));
  const records = useReadingRecords(load.data?.materials ?? []);
  const status = (material: Material) => {
    const record = records.find((entry) => entry.materialId === material.id);
    if (!record) return null;
    const label = progressLabel(record);
    return <Badge tone={label.completed ? "success" : undefined}>{label.text}</Badge>;
  };
  return (
    <Loaded load={load} what="the course's materials">
      {(answer) => {
        return (
          <MaterialList
            materials={answer.materials ?? []}
            label={`Materials of ${code}`}
            to={materialPage(code)}
            status={status}
            added={(material) => `Added ${formatDate(material.created_at)}`}
            empty={<EmptyState title="No materials yet">Your lecturers' materials for this course appear here.</EmptyState>}
          />
        );
      }}
    </Loaded>
  );
}

function scoreText(score: number | null | undefined, total: number | null | undefined): string {
  return typeof score === "number" ? `${score}${typeof total === "number" ? ` / ${total}` : ""}` : "—";
}

function SubmissionsSection({ code }: { code: string }) {
  const load = useServiceRead<{ submissions?: Submission[] }>(courseReads.submissions(code));
  return (
    <Loaded load={load} what="your submissions">
      {(answer) => {
        const submissions = answer.submissions ?? [];
        if (submissions.length === 0) return <EmptyState title="No submissions yet">Work you submit in this course appears here.</EmptyState>;
        return (
          <DataTable caption={`Your submissions in ${code}`} columns={SUBMISSION_COLUMNS}>
            {submissions.map((submission) => (
              <tr key={submission.id}>
                <td>
                  {submission.grade_id ? (
                    <Link to={`/courses/view/submission?id=${encodeURIComponent(submission.grade_id)}&code=${encodeURIComponent(code)}`}>
                      {submission.assessment_title ?? "Assessment"}
                    </Link>
                  ) : (
                    submission.assessment_title ?? "Assessment"
                  )}
                </td>
                <td className="number">{submission.submission_number ?? "—"}</td>
                <td className="when">{formatDateTime(submission.submitted_at)}</td>
                <td>{submission.status === "graded" ? <Badge tone="success">Marked</Badge> : <Badge>Awaiting marks</Badge>}</td>
                <td className="number">{scoreText(submission.score, submission.total_marks)}</td>
              </tr>
            ))}
          </DataTable>
        );
      }}
    </Loaded>
  );
}

const ROLE_LABEL: Record<string, string> = { instructor: "Lecturer", student: "Student", institution_admin: "Administrator" };

function PeopleSection({ code }: { code: string }) {
  const [search, setSearch] = useState("");
  const load = useServiceRead<{ people?: Person[]; total?: number }>(courseReads.people(code, search.trim()));
  return (
    <div className="stack">
      <div className="filters">
        <Field label="Search people" type="search" value={search} onChange={(event) => setSearch(event.target.value)} />
      </div>
      <Loaded load={load} what="the people of this course">
        {(answer) => {
          const people = answer.people ?? [];
          if (people.length === 0) {
            return <EmptyState title={search ? "Nobody matches" : "Nobody listed yet"}>{search ? "Try another name." : "The course's lecturers and students appear here."}</EmptyState>;
          }
          return (
            <DataTable caption={`People of ${code}`} columns={PEOPLE_COLUMNS}>
              {people.map((person) => (
                <tr key={person.id}>
                  <td>{person.name ?? "—"}</td>
                  <td>{(person.role && ROLE_LABEL[person.role]) ?? "Member"}</td>
                  <td>{person.email ?? "—"}</td>
                  <td>
                    {person.role === "instructor" ? (
                      <Link to={`/inbox?tab=messages&to=${encodeURIComponent(person.id)}`} aria-label={`Message ${person.name ?? "this lecturer"}`}>
                        Message
                      </Link>
                    ) : null}
                  </td>
                </tr>
              ))}
            </DataTable>
          );
        }}
      </Loaded>
    </div>
  );
}

interface SubmissionStats {
  total_submissions?: number;
  graded_count?: number;
  average_percentage?: number | null;
  highest_percentage?: number | null;
}

function StatisticsSection({ code }: { code: string }) {
  const course = useServiceRead<{ materials?: number; submissions?: number }>(courseReads.stats(code));
  const assessments = useServiceRead<{ total?: number; open?: number; completed?: number }>(courseReads.assessmentStats(code));
  const submissions = useServiceRead<SubmissionStats>(courseReads.submissionStats(code));
  return (
    <div className="stack-lg">
      <Loaded load={course} what="the course figures">
        {(stats) => (
          <div className="stat-group">
            <h3>Course</h3>
            <div className="stats">
              <Figure label="Materials" value={String(stats.materials ?? 0)} />
              <Figure label="Your submissions" value={String(stats.submissions ?? 0)} />
            </div>
          </div>
        )}
      </Loaded>
      <Loaded load={assessments} what="the assessment figures">
        {(stats) => (
          <div className="stat-group">
            <h3>Assessments</h3>
            <div className="stats">
              <Figure label="Total" value={String(stats.total ?? 0)} />
              <Figure label="Open now" value={String(stats.open ?? 0)} />
              <Figure label="Completed" value={String(stats.completed ?? 0)} />
            </div>
          </div>
        )}
      </Loaded>
      <Loaded load={submissions} what="the grade figures">
        {(stats) => (
          <div className="stat-group">
            <h3>Grades</h3>
            <div className="stats">
              <Figure label="Marked" value={`${stats.graded_count ?? 0} of ${stats.total_submissions ?? 0}`} />
              <Figure label="Average" value={percentText(stats.average_percentage)} />
              <Figure label="Highest" value={percentText(stats.highest_percentage)} />
            </div>
          </div>
        )}
      </Loaded>
    </div>
  );
}

const SECTION_VIEW: Record<CourseSection, (props: { code: string }) => React.JSX.Element> = {
  assessments: AssessmentsSection,
  materials: MaterialsSection,
  submissions: SubmissionsSection,
  people: PeopleSection,
  statistics: StatisticsSection,
};

function CourseHeader({ code }: { code: string }) {
  const read = courseReads.course(code);
  const enrolled = courseReads.courses();
  const load = useLoad(
    () =>
      courseRecord(
        code,
        () => cachedApi<{ course?: Course }>(read.key, read.url),
        () => cachedApi<{ courses?: Course[] }>(enrolled.key, enrolled.url),
      ),
    [code],
    read.key,
  );
  const course = load.data?.course;
  // The heading stands whatever the read gives: the course's name once known, its code until then.
  return (
    <div className="page-header">
      <span className="small muted">
        <Link to="/courses">Courses</Link> / {code}
      </span>
      <h1>{course ? courseName(course) : code}</h1>
      <Loaded load={load} what="this course" pending={<CourseDetailsPending />}>
        {() => (
          <>
            {course?.description && <p className="muted">{course.description}</p>}
            <p className="small muted">
              {[
                course?.section && `Section ${course.section}`,
                course?.term,
                course?.credits !== undefined && `${course.credits} credits`,
                (course?.instructors ?? []).map((instructor) => instructor.name).join(", "),
              ]
                .filter(Boolean)
                .join(" · ")}
            </p>
          </>
        )}
      </Loaded>
    </div>
  );
}

// While the course is read, its description and details keep their two lines, so that the section below
// does not move under the student's pointer when they fill in (a click meant for a material would land
// beside it, or on the next one).
function CourseDetailsPending() {
  return (
    <>
      <p className="muted" role="status">
        Loading this course…
      </p>
      <p className="small muted" aria-hidden="true">
        {"\u00a0"}
      </p>
    </>
  );
}

export default function CourseView() {
  const [params] = useSearchParams();
  const code = params.get("code") ?? "";
  const section = courseSection(params.get("section"));
  if (!code) {
    return (
      <div className="page">
        <Card>
          <EmptyState title="No course chosen">
            Pick a course from <Link to="/courses">your courses</Link>.
          </EmptyState>
        </Card>
      </div>
    );
  }
  const Section = SECTION_VIEW[section];
  const sectionLabel = COURSE_SECTIONS.find((entry) => entry.id === section)?.label;
  return (
    <div className="page">
      <CourseHeader code={code} />
      <nav className="tabs" aria-label="Course sections">
        {COURSE_SECTIONS.map((entry) => (
          <Link
            key={entry.id}
            to={`/courses/view?code=${encodeURIComponent(code)}&section=${entry.id}`}
            aria-current={entry.id === section ? "page" : undefined}
          >
            {entry.label}
          </Link>
        ))}
      </nav>
      <Card title={sectionLabel}>
        <Section key={`${code}:${section}`} code={code} />
      </Card>
    </div>
  );
}
