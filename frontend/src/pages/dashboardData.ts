// The dashboard's selections over what the core and the service answer.
import type { LocalAssessment } from "../services/core";
import { selectAssessments } from "./assessmentData";
import { courseName, type Course } from "./courseData";
import { materialPage, type Material } from "./listParts";

export const READINESS_FRESH_MS = 60_000;
const UPCOMING_SHOWN = 5;

function time(value: unknown): number {
  if (typeof value !== "string") return Number.NaN;
  return Date.parse(value);
}

// Assessments still to come or open now, the soonest to close first: the first of the assessments page's
// upcoming ones, so that a quiz whose attempts are all used is past on both pages, never "Open" on one.
export function upcomingAssessments(assessments: LocalAssessment[], nowMs: number): LocalAssessment[] {
  return selectAssessments(assessments, { when: "upcoming", course: "", type: "", search: "" }, nowMs).slice(0, UPCOMING_SHOWN);
}

// The next moment after `nowMs` at which the upcoming list or its badges change (an assessment opens or
// closes); null when none is to come.
export function nextUpcomingChange(assessments: LocalAssessment[], nowMs: number): number | null {
  const moments = assessments.flatMap((assessment) => [time(assessment.open_date), time(assessment.close_date)]).filter((moment) => moment > nowMs);
  return moments.length === 0 ? null : Math.min(...moments);
}

export function isOpenNow(assessment: LocalAssessment, nowMs: number): boolean {
  const open = time(assessment.open_date);
  return Number.isNaN(open) || open <= nowMs;
}

export interface RecentMaterialRow {
  id: string;
  title: string;
  created_at?: string;
  // The course's code and name, and the material's page; none when the course is not among the student's.
  course: { code: string; name: string } | null;
  to: string | null;
}

// The service names a recent material's course by id only; the student's courses give its code and name.
export function recentMaterialRows(
  materials: Material[],
  courses: Course[],
): RecentMaterialRow[] {
  const byId = new Map(courses.map((course) => [course.id, course]));
  return materials.map((material) => {
    const course = material.course_id ? byId.get(material.course_id) : undefined;
    return {
      id: material.id,
      title: material.title || "Material",
      created_at: material.created_at,
      course: course ? { code: course.code, name: courseName(course) } : null,
      to: course ? materialPage(course.code)(material) : null,
    };
  });
}
