// @vitest-environment happy-dom
// The course pages in a test DOM on a fake shell: what they show from the data cache offline, and that
// an event marking their data stale makes them read it again.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { OFFLINE_MISS_MESSAGE } from "../services/cache";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";

const SESSION = JSON.stringify({
  user: { id: "usr_1", email: "ada@uni.test", role: "student", name: "Ada Obi", institution_id: "i1", kyc_status: "verified" },
  tokens: { accessToken: "at-1", refreshToken: "rt-1", expiresIn: 3600 },
  expires: new Date(Date.now() + 3_600_000).toISOString(),
});

let shell: FakeShell;
let cache: Map<string, string>;
let online: boolean;

beforeEach(() => {
  online = true;
  cache = new Map();
  shell = new FakeShell().install();
  shell
    .answer("get_session", SESSION)
    .answer("get_auth_headers", { Authorization: "Bearer at-1" })
    .answer("get_network_state", () => ({ is_online: online, quality: online ? "online" : "offline" }))
    .answer("get_sync_status", { is_processing: false, pending_count: 0, failed_count: 0, last_sync_time: null })
    .answer("get_current_version", "0.4.0")
    .answer("check_unsubmitted_attempts", [])
    .answer("get_cached_data", (args) => cache.get(args.cacheKey as string) ?? null)
    .answer("save_cached_data", (args) => void cache.set(args.cacheKey as string, args.data as string));
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

it("offline, shows the course from the cache and the offline miss for a section never opened", async () => {
  online = false;
  const fetchSpy = vi.fn(async () => new Response("{}", { status: 500 }));
  vi.stubGlobal("fetch", fetchSpy);
  cache.set("course:BIO101", JSON.stringify({ course: { id: "c1", code: "BIO101", name: "Introduction to Biology" } }));
  cache.set("course_assessments:BIO101", JSON.stringify({ assessments: [{ id: "a1", title: "Cell Quiz", type: "quiz" }] }));
  const page = mount(<App />, "/courses/view?code=BIO101");
  await waitUntil(() => expect(page.text()).toContain("Introduction to Biology"));
  await waitUntil(() => expect(page.text()).toContain("Cell Quiz"));
  page.container.querySelector<HTMLAnchorElement>("a[href='/courses/view?code=BIO101&section=materials']")!.click();
  await waitUntil(() => expect(page.text()).toContain(OFFLINE_MISS_MESSAGE));
  expect(page.container.querySelector(".tabs [aria-current=page]")?.textContent).toBe("Materials");
  expect(fetchSpy).not.toHaveBeenCalled();
});

it("reads the grades again when the background prefetch says the data changed", async () => {
  let marked = 50;
  const fetchSpy = vi.fn(async (url: string | URL | Request) => {
    const path = new URL(String(url)).pathname;
    if (path === "/api/grades/student") {
      return new Response(JSON.stringify([{ id: "g1", assessment_title: "Cell Quiz", course_code: "BIO101", is_graded: true, percentage: marked }]));
    }
    return new Response(JSON.stringify({ graded_count: 1, pending_count: 0, average_percentage: marked }));
  });
  vi.stubGlobal("fetch", fetchSpy);
  const page = mount(<App />, "/grades");
  await waitUntil(() => expect(page.text()).toContain("Cell Quiz"));
  expect(page.container.querySelector("tbody")?.textContent).toContain("50%");
  marked = 75;
  shell.emit("prefetch-updated", null);
  await waitUntil(() => expect(page.container.querySelector("tbody")?.textContent).toContain("75%"));
  expect(JSON.parse(cache.get("grades")!)[0].percentage).toBe(75);
});

describe("the grades summary counts what the table lists", () => {
  const marked = { id: "g1", assessment_title: "Cell Quiz", course_code: "BIO101", is_graded: true, score: 5, total_marks: 10, graded_at: "2026-03-02T10:00:00Z" };
  // The entry the core writes for a submission made offline, and the statistics it writes beside it under its own
  // names: updated where the page kept the service's, fresh where Grades was never opened online.
  const offlineSubmission = { id: "att_9", attempt_id: "att_9", assessment_title: "Midterm", course_code: "BIO101", is_graded: false, score: null, submitted_at: 1_773_000_000_000 };
  const keptStats = { graded_count: 1, pending_count: 0, average_percentage: 50, total_submissions: 2, pending_submissions: 1 };
  const freshStats = { total_submissions: 1, graded_submissions: 0, pending_submissions: 1, total_grades: 0, average_score: 0 };
  const figures = (page: { container: HTMLElement }) =>
    [...page.container.querySelectorAll("[aria-label='Your grades at a glance'] .stat")].map((stat) => stat.textContent);
  const expected = ["Average50%", "Highest50%", "Lowest50%", "Marked1", "Awaiting marks1"];

  it.each([
    ["offline after an offline submission", false, keptStats],
    ["offline where Grades was never opened online", false, freshStats],
    ["online, the service's figures read before its list had the submission", true, { graded_count: 1, pending_count: 0, average_percentage: 50 }],
  ])("%s", async (_name, isOnline, stats) => {
    online = isOnline;
    const list = [offlineSubmission, marked];
    cache.set("grades", JSON.stringify(list));
    cache.set("grade_stats:v1", JSON.stringify(stats));
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string | URL | Request) =>
        new Response(JSON.stringify(new URL(String(url)).pathname === "/api/grades/student" ? list : stats)),
      ),
    );
    const page = mount(<App />, "/grades");
    await waitUntil(() => expect(page.container.querySelectorAll("tbody tr")).toHaveLength(2));
    await waitUntil(() => expect(figures(page)).toEqual(expected));
    expect(page.container.querySelector("tbody")?.textContent).toContain("Awaiting marks");
  });
});

it("marks a submission's comments read once shown, and posts a new one into the thread", async () => {
  const comments = [{ id: "c1", author_name: "Dr. Adeyemi", body: "See the week 1 notes.", created_at: "2026-03-01T10:00:00Z" }];
  const sent: { method: string; path: string; body: unknown }[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      const path = new URL(String(url)).pathname;
      const method = init?.method ?? "GET";
      if (method !== "GET") sent.push({ method, path, body: JSON.parse(String(init?.body)) });
      if (path.endsWith("/student-details")) {
        return new Response(JSON.stringify({ grade: { id: "g1", assessment_title: "Cell Quiz", is_graded: true, score: 5, total_marks: 10, feedback: "Good start." } }));
      }
      if (path === "/api/grades/g1/comments" && method === "POST") {
        const body = (JSON.parse(String(init?.body)) as { body: string }).body;
        comments.push({ id: "c2", author_name: "Ada Obi", body, created_at: "2026-03-02T10:00:00Z" });
        return new Response(JSON.stringify({ comment: comments[1] }), { status: 201 });
      }
      if (path === "/api/grades/g1/comments") return new Response(JSON.stringify({ comments }));
      return new Response('{"ok":true}');
    }),
  );
  const page = mount(<App />, "/courses/view/submission?id=g1&code=BIO101");
  await waitUntil(() => expect(page.text()).toContain("See the week 1 notes."));
  expect(page.text()).toContain("5 / 10");
  await waitUntil(() => expect(sent).toEqual([{ method: "POST", path: "/api/grades/g1/comments/mark-read", body: {} }]));

  const box = page.container.querySelector<HTMLTextAreaElement>("textarea[name=comment]")!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(box, "  Could you explain question 2?  ");
    box.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => box.form!.requestSubmit());
  const thread = () => page.container.querySelector("[aria-label='Comments on this submission']")?.textContent ?? "";
  await waitUntil(() => expect(thread()).toContain("Could you explain question 2?"));
  expect(sent.slice(1)).toEqual([{ method: "POST", path: "/api/grades/g1/comments", body: { body: "Could you explain question 2?" } }]);
  expect(box.value).toBe("");
});

it("keeps the comment the field took as the page renders again before it hears of it", async () => {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string | URL | Request) => {
      const path = new URL(String(url)).pathname;
      if (path.endsWith("/student-details")) return new Response(JSON.stringify({ grade: { id: "g1", assessment_title: "Cell Quiz", is_graded: true } }));
      if (path === "/api/grades/g1/comments") return new Response(JSON.stringify({ comments: [{ id: "c1", author_name: "Dr. Adeyemi", body: "See the notes." }] }));
      return new Response('{"ok":true}');
    }),
  );
  const page = mount(<App />, "/courses/view/submission?id=g1&code=BIO101");
  await waitUntil(() => expect(page.text()).toContain("See the notes."));
  const box = page.container.querySelector<HTMLTextAreaElement>("textarea[name=comment]")!;
  const post = () => [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((button) => button.textContent === "Post comment")!;
  // The field takes the text; the background prefetch's news marks the comments stale, and the page's
  // render of it is committed before the input event reaches the page (as when it is flushed between the
  // event's listeners).
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(box, "Thank you, I will read it again.");
  act(() => shell.emit("prefetch-updated", null));
  act(() => void box.dispatchEvent(new Event("input", { bubbles: true })));
  expect(box.value).toBe("Thank you, I will read it again.");
  expect(post().disabled).toBe(false);
  // The comments read again, and the field still holds the text.
  await waitUntil(() => expect(shell.posted.filter((call) => call.cmd === "get_cached_data").length).toBeGreaterThan(2));
  await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
  expect(box.value).toBe("Thank you, I will read it again.");
  expect(post().disabled).toBe(false);
});

it("offline, lists the assessments the core keeps for a course whose list was never read", async () => {
  online = false;
  vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 500 })));
  shell.answer("get_local_assessments", JSON.stringify([
    { id: "asm_mid", title: "Biology Midterm", course_code: "BIO101", type: "exam" },
    { id: "asm_cs", title: "Temperature Converter", course_code: "CS102", type: "assignment" },
  ]));
  const page = mount(<App />, "/courses/view?code=BIO101");
  await waitUntil(() => expect(page.text()).toContain("Biology Midterm"));
  expect(page.text()).not.toContain("Temperature Converter");
  expect(page.container.querySelector("table caption")?.textContent).toBe("Assessments of BIO101");
});

it("opened for its comments, a submission readies the comment field; its questions come from the kept assessment", async () => {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string | URL | Request) => {
      const path = new URL(String(url)).pathname;
      if (path.endsWith("/student-details")) {
        return new Response(JSON.stringify({
          grade: { id: "g1", assessment_id: "asm_q", is_graded: true, score: 1, total_marks: 2, question_marks: [{ question_id: "q1", score: 1, max_score: 2 }] },
        }));
      }
      return new Response(JSON.stringify({ comments: [] }));
    }),
  );
  shell.answer("get_local_assessment", (args) =>
    args.assessmentId === "asm_q" ? JSON.stringify({ id: "asm_q", title: "Cell Quiz", questions: [{ id: "q1", question_text: "<p>Name the organelle.</p>" }] }) : null,
  );
  const page = mount(<App />, "/courses/view/submission?id=g1&code=BIO101&comments=1");
  await waitUntil(() => expect(page.text()).toContain("Name the organelle."));
  expect(page.container.querySelector("h1")?.textContent).toBe("Cell Quiz");
  await waitUntil(() => expect(document.activeElement?.getAttribute("name")).toBe("comment"));
});
