// The student's enrolled courses with the overview figures across them.
import { Link } from "react-router";
import { Card } from "../ui/controls";
import { EmptyState, Loaded } from "../ui/states";
import { Figure } from "./listParts";
import { courseName, courseReads, percentText, type Course } from "./courseData";
import { useServiceRead } from "./serviceRead";

interface OverviewStats {
  total_courses?: number;
  open_assessments?: number;
  submissions?: number;
  grades?: { average_percentage?: number | null; graded_count?: number };
}

function Overview() {
  const load = useServiceRead<OverviewStats>(courseReads.overviewStats());
  return (
    <Loaded load={load} what="your course figures">
      {(stats) => (
        <div className="stats" role="group" aria-label="Across your courses">
          <Figure label="Courses" value={String(stats.total_courses ?? 0)} />
          <Figure label="Open assessments" value={String(stats.open_assessments ?? 0)} />
          <Figure label="Submissions" value={String(stats.submissions ?? 0)} />
          <Figure label="Average grade" value={percentText(stats.grades?.average_percentage)} />
        </div>
      )}
    </Loaded>
  );
}

function CourseCard({ course }: { course: Course }) {
  const teachers = (course.instructors ?? []).map((instructor) => instructor.name).filter(Boolean).join(", ");
  return (
    <li>
      <Link className="card course-card" to={`/courses/view?code=${encodeURIComponent(course.code)}`}>
        <span className="course-code">
          {course.code}
          {course.section ? ` · Section ${course.section}` : ""}
        </span>
        <h2>{courseName(course)}</h2>
        {course.description && <p className="small muted">{course.description}</p>}
        <span className="small muted">{[teachers, course.term].filter(Boolean).join(" · ")}</span>
      </Link>
    </li>
  );
}

export default function Courses() {
  const load = useServiceRead<{ courses?: Course[] }>(courseReads.courses());
  return (
    <div className="page">
      <div className="page-header">
        <h1>Courses</h1>
        <p className="muted">The courses you are enrolled in this term.</p>
      </div>
      <Overview />
      <Loaded load={load} what="your courses">
        {(answer) => {
          const courses = answer.courses ?? [];
          if (courses.length === 0) {
            return (
              <Card>
                <EmptyState title="No courses yet">Courses appear here once your institution enrols you.</EmptyState>
              </Card>
            );
          }
          return (
            <ul className="course-grid list-reset" aria-label="Your courses">
              {courses.map((course) => (
                <CourseCard key={course.id} course={course} />
              ))}
            </ul>
          );
        }}
      </Loaded>
    </div>
  );
}
