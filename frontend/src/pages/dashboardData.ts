// The dashboard's selections over what the core and the service answer.
import type { LocalAssessment } from "../bridge/core";

export const ASSESSMENTS_REFRESH_MS = 60_000;
export const READINESS_FRESH_MS = 60_000;
const UPCOMING_SHOWN = 5;

function time(value: unknown): number {
  if (typeof value !== "string") return Number.NaN;
  return Date.parse(value);
}

// Assessments still to come or open now, the soonest to close first.
export function upcomingAssessments(assessments: LocalAssessment[], nowMs: number): LocalAssessment[] {
  const closes = (assessment: LocalAssessment) => {
    const close = time(assessment.close_date);
    return Number.isNaN(close) ? Number.POSITIVE_INFINITY : close;
  };
  return assessments
    .filter((assessment) => closes(assessment) > nowMs)
    .sort((a, b) => closes(a) - closes(b))
    .slice(0, UPCOMING_SHOWN);
}

export function isOpenNow(assessment: LocalAssessment, nowMs: number): boolean {
  const open = time(assessment.open_date);
  return Number.isNaN(open) || open <= nowMs;
}
