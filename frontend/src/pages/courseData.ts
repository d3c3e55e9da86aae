// The service reads of the course pages (each under its data-cache key) and the selections the pages make
// over what the service answers.
import type { LocalAssessment } from "../services/core";
import { APIRoutes } from "../services/apiRoutes";

// One service read: the key it is kept under in the data cache and the address it comes from.
export interface ServiceRead {
  key: string;
  url: string;
}

export const PEOPLE_PAGE_SIZE = 50;

export const courseReads = {
  courses: (): ServiceRead => ({ key: "courses", url: APIRoutes.enrolledCourses() }),
  overviewStats: (): ServiceRead => ({ key: "course_overview_stats", url: APIRoutes.studentCourseOverviewStats() }),
  course: (code: string): ServiceRead => ({ key: `course:${code}`, url: APIRoutes.course(code) }),
  stats: (code: string): ServiceRead => ({ key: `course_stats:v2:${code}`, url: APIRoutes.studentCourseStats(code) }),
  materials: (code: string, assessmentId?: string): ServiceRead => ({
    key: `course_materials:${code}:${assessmentId ?? "all"}`,
    url: APIRoutes.courseMaterials(code, assessmentId),
  }),
  assessments: (code: string): ServiceRead => ({ key: `course_assessments:${code}`, url: APIRoutes.studentCourseAssessments(code) }),
  assessmentStats: (code: string): ServiceRead => ({
    key: `course_assessment_stats:v1:${code}`,
    url: APIRoutes.studentCourseAssessmentStats(code),
  }),
  submissions: (code: string): ServiceRead => ({ key: `course_submissions:${code}`, url: APIRoutes.studentCourseSubmissions(code) }),
  submissionStats: (code: string): ServiceRead => ({
    key: `course_submission_stats:v1:${code}`,
    url: APIRoutes.studentCourseSubmissionStats(code),
  }),
  people: (code: string, search: string, pageSize = PEOPLE_PAGE_SIZE): ServiceRead => ({
    key: `course_people:${code}:${pageSize}:${search}`,
    url: APIRoutes.coursePeople(code, { limit: pageSize, search }),
  }),
  grades: (): ServiceRead => ({ key: "grades", url: APIRoutes.studentGrades() }),
  submissionDetail: (grade: string): ServiceRead => ({ key: `submission_detail_${grade}`, url: APIRoutes.gradeStudentDetails(grade) }),
  gradeComments: (grade: string): ServiceRead => ({ key: `grade_comments:${grade}`, url: APIRoutes.gradeComments(grade) }),
  gradeCommentSummaries: (): ServiceRead => ({ key: "grade_comment_summaries", url: APIRoutes.studentGradeCommentSummaries() }),
};

// ---- a course's assessments ----

export interface CourseAssessment {
  id: string;
  title?: string;
  type?: string;
  open_date?: string | null;
  close_date?: string | null;
  duration?: number | null;
  attempts_left?: number;
  total_marks?: number;
}

// A read of the service, or, when it fails (offline without a copy, or the service failing), what the
// computer keeps that answers the same question; only when that has nothing does the failure stand.
export async function orKept<T>(read: () => Promise<T>, kept: () => Promise<T | null>): Promise<T> {
  try {
    return await read();
  } catch (reason) {
    const found = await kept().catch(() => null);
    if (found === null) throw reason;
    return found;
  }
}

// The assessments of a course: the service's list, or the ones the core keeps for this course.
export function courseAssessments(
  code: string,
  fromService: () => Promise<{ assessments?: CourseAssessment[] }>,
  stored: () => Promise<LocalAssessment[]>,
): Promise<CourseAssessment[]> {
  return orKept(
    async () => (await fromService()).assessments ?? [],
    async () => {
      const kept = (await stored()).filter((assessment) => assessment.course_code === code);
      if (kept.length === 0) return null;
      return kept.map((assessment) => ({
        id: assessment.id,
        title: assessment.title,
        type: assessment.type ?? assessment.assessment_type,
        open_date: assessment.open_date,
        close_date: assessment.close_date,
        duration: assessment.duration,
        attempts_left: typeof assessment.attempts_left === "number" ? assessment.attempts_left : undefined,
        total_marks: typeof assessment.total_marks === "number" ? assessment.total_marks : undefined,
      }));
    },
  );
}

// A course: the service's record, or its entry in the list of enrolled courses, which the background
// refresh keeps, for a course never opened on this computer.
export function courseRecord(
  code: string,
  fromService: () => Promise<{ course?: Course }>,
  enrolled: () => Promise<{ courses?: Course[] }>,
): Promise<{ course?: Course }> {
  return orKept(fromService, async () => {
    const listed = (await enrolled()).courses?.find((course) => course.code === code);
    return listed ? { course: listed } : null;
  });
}

// ---- the course view's sections ----

export const COURSE_SECTIONS = [
  { id: "assessments", label: "Assessments" },
  { id: "materials", label: "Materials" },
  { id: "submissions", label: "Submissions" },
  { id: "people", label: "People" },
  { id: "statistics", label: "Statistics" },
] as const;

export type CourseSection = (typeof COURSE_SECTIONS)[number]["id"];

// The section a "section" query names; anything else opens the first.
export function courseSection(value: string | null): CourseSection {
  return COURSE_SECTIONS.find((section) => section.id === value)?.id ?? "assessments";
}

// ---- shapes the service answers (only the members the pages read) ----

export interface Course {
  id: string;
  code: string;
  name?: string;
  title?: string;
  description?: string;
  section?: string;
  credits?: number;
  term?: string;
  instructors?: { id?: string; name?: string; email?: string }[];
  student_count?: number;
}

export interface Grade {
  id: string;
  assessment_id?: string;
  assessment_title?: string;
  assessment_type?: string;
  course_code?: string;
  course_name?: string;
  score?: number | null;
  total_marks?: number | null;
  percentage?: number | null;
  letter_grade?: string | null;
  is_graded?: boolean;
  graded_at?: string | null;
  submitted_at?: string | null;
  feedback?: string | null;
}

export function courseName(course: Pick<Course, "name" | "title" | "code">): string {
  return course.name || course.title || course.code;
}

// A percentage as the pages show it: whole numbers plain, others to one decimal; none as a dash.
export function percentText(value: number | null | undefined): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  return `${Number.isInteger(value) ? value : value.toFixed(1)}%`;
}

// The percentage of a grade: the service's own, else from score and marks; null while not marked.
export function gradePercent(grade: Grade): number | null {
  if (!grade.is_graded) return null;
  if (typeof grade.percentage === "number") return grade.percentage;
  if (typeof grade.score === "number" && typeof grade.total_marks === "number" && grade.total_marks > 0) {
    return (100 * grade.score) / grade.total_marks;
  }
  return null;
}

// The page of one graded submission, under its course when the course is known.
export function submissionPage(gradeId: string, code?: string): string {
  const query = new URLSearchParams({ id: gradeId });
  if (code) query.set("code", code);
  return `/courses/view/submission?${query.toString()}`;
}

// The grade of one assessment: the latest marked, else the latest submitted; null when there is none.
export function gradeOfAssessment(grades: Grade[], assessmentId: string): Grade | null {
  const when = (grade: Grade) => Date.parse(grade.graded_at ?? grade.submitted_at ?? "") || 0;
  const own = grades.filter((grade) => grade.assessment_id === assessmentId);
  const marked = own.filter((grade) => grade.is_graded);
  const pool = marked.length > 0 ? marked : own;
  return pool.reduce<Grade | null>((latest, grade) => (latest === null || when(grade) > when(latest) ? grade : latest), null);
}

// The kind of an assessment in words.
const TYPE_LABEL: Record<string, string> = { exam: "Exam", quiz: "Quiz", assignment: "Assignment", test: "Test" };

export function typeLabel(type: string | undefined): string {
  return (type && TYPE_LABEL[type]) ?? "Assessment";
}

// ---- grades: filters and order ----

export type GradeStatus = "all" | "graded" | "pending";

export interface GradeFilter {
  course: string; // a course code, or "" for every course
  status: GradeStatus;
  search: string;
}

export function gradeFilterOf(params: URLSearchParams): GradeFilter {
  const status = params.get("status");
  return {
    course: params.get("course") ?? "",
    status: status === "graded" || status === "pending" ? status : "all",
    search: params.get("q") ?? "",
  };
}

function time(value: string | null | undefined): number {
  const parsed = value ? Date.parse(value) : Number.NaN;
  return Number.isNaN(parsed) ? 0 : parsed;
}

// The grades a filter keeps, the latest marked (or else submitted) first.
export function filterGrades(grades: Grade[], filter: GradeFilter): Grade[] {
  const search = filter.search.trim().toLowerCase();
  return grades
    .filter((grade) => !filter.course || grade.course_code === filter.course)
    .filter((grade) => filter.status === "all" || (filter.status === "graded") === Boolean(grade.is_graded))
    .filter((grade) => !search || `${grade.assessment_title ?? ""} ${grade.course_code ?? ""} ${grade.course_name ?? ""}`.toLowerCase().includes(search))
    .sort((a, b) => time(b.graded_at ?? b.submitted_at) - time(a.graded_at ?? a.submitted_at));
}

// The distinct course codes of a list, in order, for a filter's choices.
export function courseCodes(items: { course_code?: string }[]): string[] {
  return [...new Set(items.map((item) => item.course_code).filter((code): code is string => Boolean(code)))].sort();
}

// ---- a marked submission ----

export interface Question {
  id: string;
  order?: number;
  question_text?: string;
  options?: { id: string; text?: string }[];
}

// The student's answer in words: a chosen option by its text, other answers as they were given.
export function answerText(value: unknown, question?: Question): string {
  if (value === null || value === undefined || value === "") return "No answer";
  const option = question?.options?.find((entry) => entry.id === value);
  if (option?.text) return option.text;
  return typeof value === "string" ? value : JSON.stringify(value);
}
