// The moment the dashboard's upcoming list next changes: the soonest opening or closing still to come.
import { expect, it } from "vitest";
import type { LocalAssessment } from "../services/core";
import { nextUpcomingChange } from "./dashboardData";

const NOW = Date.parse("2026-03-02T09:00:00Z");
const at = (iso: string) => Date.parse(iso);

it.each([
  { why: "an opening before a closing", dates: [{ open_date: "2026-03-02T10:00:00Z", close_date: "2026-03-09T10:00:00Z" }], next: at("2026-03-02T10:00:00Z") },
  { why: "a closing once it is open", dates: [{ open_date: "2026-03-01T10:00:00Z", close_date: "2026-03-05T10:00:00Z" }], next: at("2026-03-05T10:00:00Z") },
  {
    why: "the soonest of several",
    dates: [{ close_date: "2026-03-08T10:00:00Z" }, { open_date: "2026-03-04T08:00:00Z", close_date: "2026-03-06T10:00:00Z" }],
    next: at("2026-03-04T08:00:00Z"),
  },
  { why: "none when every date has passed or is missing", dates: [{ open_date: "2026-02-01T10:00:00Z", close_date: "2026-03-01T10:00:00Z" }, { close_date: null }], next: null },
])("$why", ({ dates, next }) => {
  const assessments = dates.map((d, i) => ({ id: `a${i}`, ...d }) as unknown as LocalAssessment);
  expect(nextUpcomingChange(assessments, NOW)).toBe(next);
});
