// The rules of the course, grade and assessment pages, without a browser.
import { describe, expect, it, vi } from "vitest";
import type { LocalAssessment } from "../services/core";
import { readThroughCache, OFFLINE_MISS_MESSAGE, STALE_GROUPS, StaleMarks, type CacheCore } from "../services/cache";
import { assessmentStanding, selectAssessments, type AssessmentFilter } from "./assessmentData";
import {
  answerText,
  courseAssessments,
  courseReads,
  courseRecord,
  courseSection,
  filterGrades,
  gradeFilterOf,
  gradeOfAssessment,
  gradePercent,
  percentText,
  type Grade,
  type ServiceRead,
} from "./courseData";

const BASE = "http://127.0.0.1:8787/api";

describe("each read of the pages, under its key and in its mode", () => {
  const reads: [string, ServiceRead, string, "cache-first" | "network-first"][] = [
    ["courses", courseReads.courses(), "/courses/enrolled", "cache-first"],
    ["course_overview_stats", courseReads.overviewStats(), "/courses/student/overview-stats", "network-first"],
    ["course:BIO 101", courseReads.course("BIO 101"), "/courses/enrolled/BIO%20101", "cache-first"],
    ["course_stats:v2:BIO101", courseReads.stats("BIO101"), "/courses/student/BIO101/stats", "cache-first"],
    ["course_materials:BIO101:all", courseReads.materials("BIO101"), "/courses/BIO101/materials", "cache-first"],
    ["course_materials:BIO101:asm_1", courseReads.materials("BIO101", "asm_1"), "/courses/BIO101/materials?assessment_id=asm_1", "cache-first"],
    ["course_assessments:BIO101", courseReads.assessments("BIO101"), "/courses/student/BIO101/assessments", "network-first"],
    ["course_assessment_stats:v1:BIO101", courseReads.assessmentStats("BIO101"), "/courses/student/BIO101/assessments/stats", "network-first"],
    ["course_submissions:BIO101", courseReads.submissions("BIO101"), "/courses/student/BIO101/submissions", "network-first"],
    ["course_submission_stats:v1:BIO101", courseReads.submissionStats("BIO101"), "/courses/student/BIO101/submissions/stats", "network-first"],
    ["course_people:BIO101:50:", courseReads.people("BIO101", ""), "/courses/BIO101/people?limit=50", "network-first"],
    ["course_people:BIO101:50:ada", courseReads.people("BIO101", "ada"), "/courses/BIO101/people?limit=50&search=ada", "network-first"],
    ["grades", courseReads.grades(), "/grades/student", "network-first"],
    ["submission_detail_grd 1", courseReads.submissionDetail("grd 1"), "/grades/grd%201/student-details", "network-first"],
    ["grade_comment_summaries", courseReads.gradeCommentSummaries(), "/grades/student/comment-summaries", "cache-first"],
  ];

  // A cache holding an entry for the key, online or not; the fetcher answers fresh data.
  async function readWith(read: ServiceRead, entry: boolean, online: boolean) {
    const core: CacheCore = {
      getCachedData: async (key) => (entry && key === read.key ? '"cached"' : null),
      saveCachedData: async () => undefined,
      isOnline: async () => online,
      signInNow: () => ({ session: 1 }),
    };
    const fetcher = vi.fn(async () => "fresh");
    const answer = await readThroughCache(core, read.key, fetcher).catch((e: Error) => e.message);
    return { answer, fetched: fetcher.mock.calls.length };
  }

  it("are every one read again after the background prefetch", () => {
    const marks = new StaleMarks();
    marks.mark(STALE_GROUPS.prefetch);
    expect(reads.filter(([, read]) => marks.of(read.key) === 0).map(([key]) => key)).toEqual([]);
  });

  it.each(reads)("%s", async (key, read, path, mode) => {
    expect(read.key).toBe(key);
    expect(read.url).toBe(BASE + path);
    // Online with an entry: cache-first keeps the entry, network-first asks the service.
    expect(await readWith(read, true, true)).toEqual(mode === "cache-first" ? { answer: "cached", fetched: 0 } : { answer: "fresh", fetched: 1 });
    // Offline: the entry whatever the mode; without one the offline miss, and no request either way.
    expect(await readWith(read, true, false)).toEqual({ answer: "cached", fetched: 0 });
    expect(await readWith(read, false, false)).toEqual({ answer: OFFLINE_MISS_MESSAGE, fetched: 0 });
  });
});

it.each([
  [null, "assessments"],
  ["materials", "materials"],
  ["people", "people"],
  ["statistics", "statistics"],
  ["Statistics", "assessments"],
  ["grades", "assessments"],
])("the section query %s opens %s", (value, section) => {
  expect(courseSection(value)).toBe(section);
});

describe("grades", () => {
  const grades: Grade[] = [
    { id: "g1", assessment_title: "Cell Quiz", course_code: "BIO101", is_graded: true, score: 5, total_marks: 10, percentage: 50, graded_at: "2026-03-01T10:00:00Z" },
    { id: "g2", assessment_title: "Loops Lab", course_code: "CS102", is_graded: false, submitted_at: "2026-03-05T10:00:00Z" },
    { id: "g3", assessment_title: "Genetics Essay", course_code: "BIO101", is_graded: true, score: 17, total_marks: 20, percentage: null, graded_at: "2026-03-03T10:00:00Z" },
    { id: "g4", assessment_title: "Types Quiz", course_code: "CS102", course_name: "Programming", is_graded: true, score: 2, total_marks: 3, graded_at: null, submitted_at: "2026-02-01T10:00:00Z" },
  ];
  it.each([
    ["", ["g2", "g3", "g1", "g4"]],
    ["course=BIO101", ["g3", "g1"]],
    ["status=graded", ["g3", "g1", "g4"]],
    ["status=pending", ["g2"]],
    ["status=nonsense", ["g2", "g3", "g1", "g4"]],
    ["q=quiz", ["g1", "g4"]],
    ["q=programming&status=graded", ["g4"]],
    ["course=CS102&status=pending&q=essay", []],
  ])("the filter %j keeps, latest first, %j", (query, ids) => {
    expect(filterGrades(grades, gradeFilterOf(new URLSearchParams(query))).map((grade) => grade.id)).toEqual(ids);
  });

  it.each([
    [grades[0], "50%"],
    [grades[1], "—"],
    [grades[2], "85%"],
    [grades[3], "66.7%"],
    [{ id: "g5", is_graded: true, score: 3, total_marks: 0 }, "—"],
  ])("%j shows as %s", (grade, shown) => {
    expect(percentText(gradePercent(grade))).toBe(shown);
  });
});

describe("upcoming and past assessments", () => {
  const NOW = Date.parse("2026-03-10T12:00:00Z");
  const day = (offset: number) => new Date(NOW + offset * 86_400_000).toISOString();
  const assessments: LocalAssessment[] = [
    { id: "open", title: "Midterm", course_code: "BIO101", type: "exam", open_date: day(-1), close_date: day(30), attempts_left: 2 },
    { id: "soon", title: "Lab report", course_code: "CS102", type: "assignment", open_date: day(2), close_date: day(9), attempts_left: 1 },
    { id: "closed", title: "Cell Quiz", course_code: "BIO101", type: "quiz", open_date: day(-20), close_date: day(-10), attempts_left: 1 },
    { id: "used", title: "Loops Quiz", course_code: "CS102", type: "quiz", open_date: day(-3), close_date: day(3), attempts_left: 0 },
    { id: "undated", title: "Reading", course_code: "BIO101", type: "assignment" },
    { id: "older", title: "Intro Quiz", course_code: "BIO101", type: "quiz", close_date: day(-40) },
  ];
  const filter = (over: Partial<AssessmentFilter>): AssessmentFilter => ({ when: "upcoming", course: "", type: "", search: "", ...over });

  it.each([
    [filter({}), ["soon", "open", "undated"]],
    [filter({ when: "past" }), ["used", "closed", "older"]],
    [filter({ course: "BIO101" }), ["open", "undated"]],
    [filter({ when: "past", type: "quiz", course: "CS102" }), ["used"]],
    [filter({ search: "lab" }), ["soon"]],
  ])("%j selects %j", (chosen, ids) => {
    expect(selectAssessments(assessments, chosen, NOW).map((assessment) => assessment.id)).toEqual(ids);
  });

  it.each([
    ["open", "open"],
    ["soon", "not-open"],
    ["closed", "closed"],
    ["used", "attempts-used"],
    ["undated", "open"],
  ])("%s stands %s", (id, standing) => {
    expect(assessmentStanding(assessments.find((assessment) => assessment.id === id)!, NOW)).toBe(standing);
  });
});

it.each([
  ["a", "Cell membrane"],
  ["z", "z"],
  ["", "No answer"],
  [null, "No answer"],
  [["a", "c"], '["a","c"]'],
])("the answer %j reads %s", (answer, words) => {
  const question = { id: "q1", options: [{ id: "a", text: "Cell membrane" }, { id: "c", text: "Vacuole" }] };
  expect(answerText(answer, question)).toBe(words);
});

describe("a course's assessments", () => {
  const STORED: LocalAssessment[] = [
    { id: "asm_mid", title: "Midterm", course_code: "BIO101", type: "exam", close_date: "2026-12-20T10:00:00Z", attempts_left: 2 },
    { id: "asm_cs", title: "Assignment 1", course_code: "CS102", type: "assignment" },
  ];
  const offline = () => Promise.reject(new Error(OFFLINE_MISS_MESSAGE));
  const table: [string, () => Promise<{ assessments?: { id: string }[] }>, () => Promise<LocalAssessment[]>, string[] | string][] = [
    ["the service's list when it answers", async () => ({ assessments: [{ id: "asm_svc" }] }), async () => STORED, ["asm_svc"]],
    ["the stored ones of this course when it cannot be read", offline, async () => STORED, ["asm_mid"]],
    ["the service's failure when nothing of this course is stored", offline, async () => STORED.slice(1), OFFLINE_MISS_MESSAGE],
    ["the service's failure when the stored ones cannot be read either", offline, () => Promise.reject(new Error("db")), OFFLINE_MISS_MESSAGE],
  ];
  it.each(table)("%s", async (_name, fromService, stored, expected) => {
    const outcome = await courseAssessments("BIO101", fromService, stored).then((list) => list.map((a) => a.id), (e: Error) => e.message);
    expect(outcome).toEqual(expected);
  });

  it("shows a stored assessment with the members the table reads", async () => {
    const [midterm] = await courseAssessments("BIO101", offline, async () => STORED);
    expect(midterm).toEqual({ id: "asm_mid", title: "Midterm", type: "exam", open_date: undefined, close_date: "2026-12-20T10:00:00Z", duration: undefined, attempts_left: 2, total_marks: undefined });
  });
});

describe("a course's own record", () => {
  const ENROLLED = { courses: [{ id: "crs_cs102", code: "CS102", name: "Programming Fundamentals" }] };
  const offline = () => Promise.reject(new Error(OFFLINE_MISS_MESSAGE));
  const table: [string, string, () => Promise<{ course?: { id: string; code: string } }>, string | undefined][] = [
    ["the service's record when it answers", "CS102", async () => ({ course: { id: "svc", code: "CS102" } }), "svc"],
    ["its entry in the enrolled courses when it cannot be read", "CS102", offline, "crs_cs102"],
    ["the service's failure for a course not listed", "BIO101", offline, OFFLINE_MISS_MESSAGE],
  ];
  it.each(table)("%s", async (_name, code, fromService, expected) => {
    const outcome = await courseRecord(code, fromService, async () => ENROLLED).then((answer) => answer.course?.id, (e: Error) => e.message);
    expect(outcome).toBe(expected);
  });
});

describe("the grade a closed assessment's page shows", () => {
  const grade = (id: string, assessment: string, graded: boolean, at: string): Grade => ({
    id,
    assessment_id: assessment,
    is_graded: graded,
    submitted_at: at,
    graded_at: graded ? at : null,
  });
  it.each<[string, Grade[], string | null]>([
    ["the latest marked", [grade("g1", "quiz", true, "2026-11-01T00:00:00Z"), grade("g2", "quiz", true, "2026-11-03T00:00:00Z")], "g2"],
    ["a marked one before a later unmarked one", [grade("g1", "quiz", true, "2026-11-01T00:00:00Z"), grade("g2", "quiz", false, "2026-11-05T00:00:00Z")], "g1"],
    ["the latest submitted while none is marked", [grade("g1", "quiz", false, "2026-11-01T00:00:00Z"), grade("g2", "quiz", false, "2026-11-02T00:00:00Z")], "g2"],
    ["none of another assessment", [grade("g1", "exam", true, "2026-11-01T00:00:00Z")], null],
  ])("is %s", (_, grades, id) => {
    expect(gradeOfAssessment(grades, "quiz")?.id ?? null).toBe(id);
  });
});
