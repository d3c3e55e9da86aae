// The assessments page's selections over the assessments the core keeps: upcoming or past, and filters.
import type { LocalAssessment } from "../services/core";

export type AssessmentWhen = "upcoming" | "past";

export interface AssessmentFilter {
  when: AssessmentWhen;
  course: string; // a course code, or "" for every course
  type: string; // an assessment type, or "" for every type
  search: string;
}

export function assessmentFilterOf(params: URLSearchParams): AssessmentFilter {
  return {
    when: params.get("when") === "past" ? "past" : "upcoming",
    course: params.get("course") ?? "",
    type: params.get("type") ?? "",
    search: params.get("q") ?? "",
  };
}

function time(value: unknown): number {
  return typeof value === "string" ? Date.parse(value) : Number.NaN;
}

export function assessmentType(assessment: LocalAssessment): string {
  return assessment.type ?? assessment.assessment_type ?? "";
}

// Past: closed, or every attempt used. An assessment without a closing date stays upcoming until then.
export function isPast(assessment: LocalAssessment, nowMs: number): boolean {
  const close = time(assessment.close_date);
  if (!Number.isNaN(close) && close <= nowMs) return true;
  return typeof assessment.attempts_left === "number" && assessment.attempts_left <= 0;
}

// Upcoming assessments soonest to close first; past ones the latest closed first.
export function selectAssessments(assessments: LocalAssessment[], filter: AssessmentFilter, nowMs: number): LocalAssessment[] {
  const search = filter.search.trim().toLowerCase();
  const closes = (assessment: LocalAssessment) => {
    const close = time(assessment.close_date);
    return Number.isNaN(close) ? Number.POSITIVE_INFINITY : close;
  };
  const chosen = assessments
    .filter((assessment) => isPast(assessment, nowMs) === (filter.when === "past"))
    .filter((assessment) => !filter.course || assessment.course_code === filter.course)
    .filter((assessment) => !filter.type || assessmentType(assessment) === filter.type)
    .filter((assessment) => !search || `${assessment.title ?? ""} ${assessment.course_code ?? ""} ${assessment.course_name ?? ""}`.toLowerCase().includes(search));
  return chosen.sort((a, b) => (filter.when === "past" ? closes(b) - closes(a) : closes(a) - closes(b)));
}

// Whether an attempt can be started now: opened, not closed, and an attempt left.
export function canStart(assessment: LocalAssessment, nowMs: number): boolean {
  const open = time(assessment.open_date);
  if (!Number.isNaN(open) && open > nowMs) return false;
  return !isPast(assessment, nowMs);
}

// How an assessment stands for the student now, as its badge says it.
export function assessmentStanding(assessment: LocalAssessment, nowMs: number): "open" | "not-open" | "closed" | "attempts-used" {
  const close = time(assessment.close_date);
  if (!Number.isNaN(close) && close <= nowMs) return "closed";
  if (isPast(assessment, nowMs)) return "attempts-used";
  return canStart(assessment, nowMs) ? "open" : "not-open";
}

// Attempts left as the assessment's page says them. The count is of submitted attempts, so while one is
// started and not handed in, that one is already taken from it.
export function attemptsLeftText(attemptsLeft: unknown, oneInProgress: boolean): string {
  if (typeof attemptsLeft !== "number") return "—";
  if (!oneInProgress) return String(attemptsLeft);
  const after = attemptsLeft - 1;
  return after > 0 ? `${after} after this one` : "None after this one";
}
