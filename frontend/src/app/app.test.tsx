// @vitest-environment happy-dom
// The pages in a test DOM on a fake shell and a fake service: how they sign in, subscribe, poll, and
// react to the core's events.
import { act, Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEvent } from "../hooks/useEvent";
import { usePoll } from "../hooks/usePoll";
import { readDeviceNotices } from "../services/storage";
import { FakeShell } from "../test/fakeShell";
import { mount, typeInto, unmountAll, waitUntil, type Mounted } from "../test/render";
import { App } from "./App";

let shell: FakeShell;
let page: Mounted;
const text = () => page.text();
const where = () => page.where();

const NOW = Date.now();
const STUDENT = {
  user: { id: "usr_1", email: "ada@uni.test", role: "student", first_name: "Ada", last_name: "Obi", institution_id: "i1", kyc_status: "verified" },
  tokens: { accessToken: "at-1", refreshToken: "rt-1", expiresIn: 3600 },
  deviceId: "dev_1",
};
const OTHER_STUDENT = { ...STUDENT, user: { ...STUDENT.user, id: "usr_2", email: "ben@uni.test", first_name: "Ben", last_name: "Ade" } };

// The service: sign-in for two accounts, and empty lists for the dashboard's reads.
function serviceFetch() {
  return vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const path = new URL(String(url)).pathname;
    if (path === "/api/auth/login") {
      const body = JSON.parse(String(init?.body)) as { email: string; password: string };
      if (body.password !== "right") return new Response('{"error":"Invalid credentials"}', { status: 401 });
      return new Response(JSON.stringify(body.email === OTHER_STUDENT.user.email ? OTHER_STUDENT : STUDENT), { status: 200 });
    }
    if (path.endsWith("/profile")) return new Response(JSON.stringify({ student_number: "S-1" }), { status: 200 });
    if (path === "/api/grades/student") return new Response("[]", { status: 200 });
    return new Response('{"materials":[]}', { status: 200 });
  });
}

const MIDTERM = JSON.stringify([{ id: "asm_1", title: "Midterm", close_date: new Date(NOW + 86_400_000).toISOString() }]);

beforeEach(() => {
  shell = new FakeShell().install();
  let stored: string | null = null;
  shell
    .answer("get_session", () => stored)
    .answer("store_session", (args) => void (stored = args.sessionJson as string))
    .answer("clear_session", () => void (stored = null))
    .answer("get_auth_headers", () => (stored ? { Authorization: `Bearer ${JSON.parse(stored).tokens.accessToken}` } : {}))
    .answer("get_device_fingerprint", { raw: { machineId: "m" }, signature: "s" })
    .answer("get_network_state", { is_online: true, quality: "online" })
    .answer("get_sync_status", { is_processing: false, pending_count: 0, failed_count: 0, last_sync_time: null })
    .answer("get_current_version", "0.4.0")
    .answer("check_unsubmitted_attempts", [])
    .answer("sync_now", null)
    .answer("get_background_status", { running: true, waiting: 0, lastSentAt: null })
    .answer("list_unsent_work", [])
    .answer("get_local_assessments", MIDTERM)
    .answer("get_cached_data", null)
    .answer("save_cached_data", null);
  vi.stubGlobal("fetch", serviceFetch());
});

afterEach(() => {
  unmountAll();
  sessionStorage.clear();
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("signing in", () => {
  it("sends the student to sign-in, stores the session as JSON text and goes back where they were", async () => {
    page = mount(<App />, "/settings/account");
    await waitUntil(() => expect(where()).toBe("/login?callbackUrl=%2Fsettings%2Faccount"));
    await waitUntil(() => expect(page.container.querySelector("input[name=email]")).not.toBeNull());
    // The page opens ready to type the e-mail.
    expect(document.activeElement).toBe(page.container.querySelector("input[name=email]"));

    typeInto(page.container, "input[name=email]", " ada@uni.test ");
    typeInto(page.container, "input[name=password]", "wrong");
    act(() => page.container.querySelector<HTMLFormElement>("form")!.requestSubmit());
    await waitUntil(() => expect(text()).toContain("Invalid credentials"));
    expect(shell.calls("store_session")).toEqual([]);
    // A wrong password leaves the focus on the password, to type it again.
    expect(document.activeElement).toBe(page.container.querySelector("input[name=password]"));

    typeInto(page.container, "input[name=password]", "right");
    act(() => page.container.querySelector<HTMLFormElement>("form")!.requestSubmit());
    await waitUntil(() => expect(where()).toBe("/settings/account"));
    const [stored] = shell.calls("store_session");
    const session = JSON.parse(stored.sessionJson as string);
    expect(session.user).toMatchObject({ email: "ada@uni.test", name: "Ada Obi", kyc_status: "verified" });
    expect(session.tokens.accessToken).toBe("at-1");
    expect(Date.parse(session.expires) - NOW).toBeGreaterThanOrEqual(3600_000);
    await waitUntil(() => expect(text()).toContain("S-1"));

    const login = vi.mocked(fetch).mock.calls.find(([url]) => String(url).endsWith("/auth/login"))!;
    expect(JSON.parse(String(login[1]!.body))).toEqual({
      email: "ada@uni.test",
      password: "wrong",
      clientType: "desktop",
      deviceFingerprint: { raw: { machineId: "m" }, signature: "s" },
    });
  });
});

describe("bringing back the unsent work at a sign-in", () => {
  // The sign-in held in the core while the test tells the page how far the return has gone.
  function holdTheSignIn() {
    let stored: string | null = null;
    const held: { finish?: () => void; fail?: (reason: Error) => void } = {};
    shell.answer("get_session", () => stored).answer(
      "store_session",
      (args) =>
        new Promise<void>((resolve, reject) => {
          held.finish = () => resolve(void (stored = args.sessionJson as string));
          held.fail = reject;
        }),
    );
    return held;
  }
  const returning = (done: number, total: number) => ({ phase: "returning", done_bytes: done, total_bytes: total });
  const status = () => page.container.querySelector("form [role=status]")?.textContent ?? null;
  const bar = () => page.container.querySelector<HTMLProgressElement>("form progress");
  const shown = () => (status() === null ? null : [status(), bar()?.getAttribute("value")]);
  const WORDS = "Bringing back your unsent work…";

  // Until the core has confirmed the page's subscription, the first word is sent again.
  async function firstWord(payload: object) {
    await waitUntil(() => {
      act(() => shell.emit("kept-work-progress", payload));
      expect(status()).toBe(WORDS);
    });
  }

  it("shows the share brought back as it comes, heeds only the return, and goes once all of it is back", async () => {
    const held = holdTheSignIn();
    await signInFrom("/login", "ada@uni.test");
    await waitUntil(() => expect(shell.calls("store_session")).toHaveLength(1));
    expect(status()).toBeNull();

    await firstWord(returning(0, 300));
    const steps: [object, unknown][] = [
      [returning(0, 300), [WORDS, "0"]],
      [returning(100, 300), [WORDS, "33"]],
      // The keeping of a sign-out is not the return's, nor is a payload the page cannot read.
      [{ phase: "keeping", done_bytes: 290, total_bytes: 300 }, [WORDS, "33"]],
      [{ phase: "returning", done_bytes: "200", total_bytes: 300 }, [WORDS, "33"]],
      [returning(200, 300), [WORDS, "67"]],
      [returning(299, 300), [WORDS, "100"]],
      // All of it back: the sign-in goes on without it.
      [returning(300, 300), null],
    ];
    for (const [payload, expected] of steps) {
      act(() => shell.emit("kept-work-progress", payload));
      expect(shown()).toEqual(expected);
    }
    // The bar is named by the words.
    act(() => shell.emit("kept-work-progress", returning(10, 20)));
    expect(bar()?.getAttribute("aria-labelledby")).toBe(page.container.querySelector("form [role=status]")?.id);
    act(() => shell.emit("kept-work-progress", returning(20, 20)));
    expect(shown()).toBeNull();

    act(() => held.finish!());
    await waitUntil(() => expect(where()).toBe("/"));
    // A return told after the sign-in has ended shows nowhere.
    act(() => shell.emit("kept-work-progress", returning(1, 2)));
    expect(page.container.querySelector("progress")).toBeNull();
  });

  it("leaves no share behind when the sign-in fails in the middle of the return", async () => {
    const held = holdTheSignIn();
    await signInFrom("/login", "ada@uni.test");
    await waitUntil(() => expect(shell.calls("store_session")).toHaveLength(1));
    await firstWord(returning(50, 300));
    expect(bar()?.getAttribute("value")).toBe("17");

    act(() => held.fail!(new Error("keychain_unavailable")));
    await waitUntil(() => expect(text()).toContain("We couldn't sign you in."));
    expect(status()).toBeNull();
    expect(bar()).toBeNull();
    expect(where()).toBe("/login");
  });
});

// Opens the app at `path` and signs in there with the given e-mail and the right password; `onCommit` hears
// each commit of the app's tree.
async function signInFrom(path: string, email: string, onCommit: () => void = () => undefined) {
  page = mount(
    <Profiler id="app" onRender={onCommit}>
      <App />
    </Profiler>,
    path,
  );
  await waitUntil(() => expect(page.container.querySelector("input[name=email]")).not.toBeNull());
  typeInto(page.container, "input[name=email]", email);
  typeInto(page.container, "input[name=password]", "right");
  act(() => page.container.querySelector<HTMLFormElement>("form")!.requestSubmit());
}

// Nothing on this computer says who signed in on it before: a newcomer is not greeted as one coming back.
describe("greets every student with the same welcome, whoever signed in on this computer before", () => {
  async function greeting() {
    await waitUntil(() => expect(where()).toBe("/"));
    await waitUntil(() => expect(page.container.querySelector("h1")?.textContent).toMatch(/^Welcome/));
    return page.container.querySelector("h1")!.textContent;
  }
  async function signInAndOut(email: string) {
    await signInFrom("/settings/account", email);
    await waitUntil(() => expect(text()).toContain("Signed in as"));
    act(() => [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Sign out")!.click());
    await waitUntil(() => expect(page.container.querySelector("input[name=email]")).not.toBeNull());
  }
  function signInHere(email: string) {
    typeInto(page.container, "input[name=email]", email);
    typeInto(page.container, "input[name=password]", "right");
    act(() => page.container.querySelector<HTMLFormElement>("form")!.requestSubmit());
  }

  beforeEach(() => {
    // As the core does: its sign-out clears the web view's storage before it answers.
    shell.answer("clear_session", () => {
      localStorage.clear();
      sessionStorage.clear();
      shell.answer("get_session", null);
    });
  });

  it("the first student on this computer, and again after the app is opened anew", async () => {
    await signInFrom("/", "ada@uni.test");
    expect(await greeting()).toBe("Welcome, Ada");
    unmountAll();
    page = mount(<App />, "/");
    expect(await greeting()).toBe("Welcome, Ada");
  });

  it.each([
    ["another student", "ben@uni.test"],
    ["the same student", "ada@uni.test"],
  ])("a student after %s signed in and out in the same window", async (_who, before) => {
    await signInAndOut(before);
    signInHere("ada@uni.test");
    expect(await greeting()).toBe("Welcome, Ada");
  });
});

it("keeps an account of another role on the sign-in page and says why", async () => {
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify({ ...STUDENT, user: { ...STUDENT.user, role: "instructor" } }), { status: 200 })));
  await signInFrom("/login", "lecturer@uni.test");
  await waitUntil(() => expect(text()).toContain("Ovaro Student is for students."));
  expect(where()).toBe("/login");
});

describe("events from the core", () => {
  async function signedInAt(path: string) {
    shell.answer("get_session", JSON.stringify({ ...STUDENT, expires: new Date(NOW + 3_600_000).toISOString() }));
    page = mount(<App />, path);
    await waitUntil(() => expect(where()).toBe(path));
    // Mounted twice in strict mode: the first subscription is released, the second stays.
    await waitUntil(() => {
      expect(shell.calls("plugin:event|listen").filter((args) => args.event === "auth-expired")).toHaveLength(2);
      expect(shell.subscribed().filter((event) => event === "auth-expired")).toHaveLength(1);
    });
  }

  it("signs out on auth-expired, and the sign-in page says why", async () => {
    await signedInAt("/settings/account");
    act(() => shell.emit("auth-expired", null));
    await waitUntil(() => expect(where()).toBe("/login?callbackUrl=%2Fsettings%2Faccount"));
    await waitUntil(() => expect(text()).toContain("Your session has ended"));
  });

  it("signs out to a plain sign-in page and leaves nothing of the student in the page's storage", async () => {
    await signedInAt("/settings/account");
    act(() =>
      shell.emit("submission-sent", { assessment_id: "asm_1", attempt_id: "att_1", title: "Midterm", course_code: "BIO101", queued: true }),
    );
    await waitUntil(() => expect(readDeviceNotices()).toHaveLength(1));
    localStorage.setItem("kivo.submit.att_1", JSON.stringify({ answered: 3, total: 5, submittedAt: NOW }));
    sessionStorage.setItem("kept-by-a-view", "x");
    const signOut = [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Sign out")!;
    act(() => signOut.click());
    await waitUntil(() => expect(text()).toContain("Sign in"));
    expect(shell.calls("clear_session")).toHaveLength(1);
    // The next student signs in to the start page, not to this student's settings.
    expect(where()).toBe("/login");
    // Nothing stays, not even that someone signed in here.
    expect([localStorage.length, sessionStorage.length]).toEqual([0, 0]);
    expect(readDeviceNotices()).toEqual([]);
  });

  it("goes from the sign-out's dialog to the sign-in page without a frame that shows neither", async () => {
    // What each commit of the page leaves drawn, any of which the window may paint: the dialog, a page of the
    // signed-in layout, the sign-in form.
    const shown: string[] = [];
    let watching = false;
    const look = () => {
      if (!watching) return;
      const parts = [
        page.container.querySelector("[role=dialog]") && "dialog",
        page.container.querySelector(".app-header") && "layout",
        page.container.querySelector("input[name=email]") && "sign-in",
      ].filter(Boolean);
      const now = parts.join("+") || "nothing";
      if (shown.at(-1) !== now) shown.push(now);
    };
    await signInFrom("/settings/account", "ada@uni.test", look);
    await waitUntil(() => expect(where()).toBe("/settings/account"));
    await waitUntil(() => expect(text()).toContain("Signed in as"));
    watching = true;
    act(() => [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Sign out")!.click());
    await waitUntil(() => expect(page.container.querySelector("input[name=email]")).not.toBeNull());
    expect(where()).toBe("/login");
    expect(shown).toEqual(["dialog+layout", "sign-in"]);
  });

  it("sends what is queued first, then names unsent work and stays signed in unless the student goes on", async () => {
    await signedInAt("/settings/account");
    shell.answer("list_unsent_work", [
      { attempt_id: "att_1", assessment_id: "asm_1", title: "Midterm", state: "submitted" },
      { attempt_id: "att_2", assessment_id: "asm_2", title: "Quiz 2", state: "in_progress" },
    ]);
    const button = (label: string) => [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label)!;
    act(() => button("Sign out").click());
    await waitUntil(() => expect(text()).toContain("Some work has not been sent yet"));
    expect(shell.calls("sync_now")).toHaveLength(1);
    expect(text()).toContain(
      "Midterm: submitted, not yet received by the course service — it stays on this computer and is sent when you sign in here again",
    );
    expect(text()).toContain("Quiz 2: in progress");
    // The safe answer is the one a press of Enter gives.
    expect(document.activeElement?.textContent).toBe("Stay signed in");
    act(() => button("Stay signed in").click());
    await waitUntil(() => expect(text()).not.toContain("Some work has not been sent yet"));
    expect(where()).toBe("/settings/account");
    expect(shell.calls("clear_session")).toHaveLength(0);

    act(() => button("Sign out").click());
    await waitUntil(() => expect(text()).toContain("Some work has not been sent yet"));
    const inDialog = [...page.container.querySelectorAll<HTMLButtonElement>("[role=dialog] button")].find((b) => b.textContent === "Sign out")!;
    act(() => inDialog.click());
    await waitUntil(() => expect(where()).toBe("/login"));
    expect(shell.calls("clear_session")).toHaveLength(1);
  });

  it("shows a toast and keeps a device notice for a queued submission, and nothing for one sent at once", async () => {
    await signedInAt("/");
    act(() => shell.emit("submission-sent", { attempt_id: "att_0", title: "Quiz 0", queued: false }));
    act(() =>
      shell.emit("submission-sent", {
        assessment_id: "asm_1", attempt_id: "att_1", grade_id: "grd_1", course_code: "BIO101", course_name: "Biology",
        title: "Midterm", assessment_type: "exam", queued: true,
      }),
    );
    await waitUntil(() => expect(text()).toContain("Midterm was sent."));
    expect(text()).not.toContain("Quiz 0 was sent.");
    const link = page.container.querySelector<HTMLAnchorElement>(".toast a")!;
    expect(link.getAttribute("href")).toBe("/courses/view/submission?id=grd_1&code=BIO101");
    const notices = readDeviceNotices();
    expect(notices).toEqual([expect.objectContaining({ id: "submission-sent:att_1", kind: "submission_sent" })]);
  });

  it("reads again what could not be read offline once the network is back", async () => {
    shell.answer("get_network_state", { is_online: false, quality: "offline" });
    await signedInAt("/");
    await waitUntil(() => expect(text()).toContain("You're offline and this data hasn't been loaded yet."));
    expect(vi.mocked(fetch).mock.calls.filter(([url]) => String(url).endsWith("/grades/student"))).toEqual([]);
    shell.answer("get_network_state", { is_online: true, quality: "online" });
    act(() => shell.emit("network-state-changed", { is_online: true, quality: "online" }));
    await waitUntil(() => expect(text()).toContain("No grades yet"));
    expect(text()).not.toContain("You're offline and");
  });

  it("shows the header offline as soon as a page finds the service gone, and online again once it answers", async () => {
    const service = serviceFetch();
    let gone = false;
    vi.stubGlobal("fetch", vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      if (gone) throw new TypeError("Failed to fetch");
      return service(url, init);
    }));
    const header = () => page.container.querySelector(".header-status")?.textContent ?? "";
    gone = true;
    await signedInAt("/");
    // The core has not noticed: its state is still online.
    await waitUntil(() => expect(text()).toContain("You're offline and this data hasn't been loaded yet."));
    expect(header()).toContain("Offline");
    gone = false;
    act(() => [...page.container.querySelectorAll("button")].find((b) => b.textContent === "Try again")!.click());
    await waitUntil(() => expect(text()).toContain("No grades yet"));
    expect(header()).toContain("Online");
    expect(text()).not.toContain("You're offline and");
  });

  it("lists the upcoming assessments the core has stored", async () => {
    await signedInAt("/");
    await waitUntil(() => expect(text()).toContain("Midterm"));
    expect(text()).toContain("Welcome, Ada");
  });

  it("reads the stored assessments again when the core has refreshed them", async () => {
    shell.answer("get_local_assessments", "[]");
    await signedInAt("/");
    await waitUntil(() => expect(text()).toContain("Nothing coming up"));
    shell.answer("get_local_assessments", MIDTERM);
    act(() => shell.emit("prefetch-updated", null));
    await waitUntil(() => expect(text()).toContain("Midterm"));
  });
});

describe("a sign-out while the account page's read is on its way", () => {
  const NEXT = { ...STUDENT, user: { ...STUDENT.user, id: "usr_2", email: "tunde@uni.test", first_name: "Tunde", last_name: "Bello" } };
  const PROFILES: Record<string, object> = {
    usr_1: { student_number: "ODU/2025/0142", phone: "+234 800 000 0142", programme: "B.Sc. Biological Sciences" },
    usr_2: { student_number: "ODU/2025/0177", phone: "+234 800 000 0177", programme: "B.Sc. Computer Science" },
  };

  it("keeps nothing of the first student's late reply for the next, who sees their own profile", async () => {
    // The core's data cache, wiped at the sign-out.
    const cache = new Map<string, string>();
    shell
      .answer("get_cached_data", (args) => cache.get(args.cacheKey as string) ?? null)
      .answer("save_cached_data", (args) => void cache.set(args.cacheKey as string, args.data as string))
      .answer("clear_session", () => cache.clear());
    // The service: the first student's profile answers when the test lets it.
    const service = serviceFetch();
    let answerFirst = () => {};
    const firstAnswered = new Promise<void>((resolve) => (answerFirst = resolve));
    vi.stubGlobal("fetch", vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      const path = new URL(String(url)).pathname;
      if (path === "/api/auth/login") return new Response(JSON.stringify(NEXT), { status: 200 });
      const profile = /\/users\/students\/([^/]+)\/profile$/.exec(path);
      if (profile) {
        if (profile[1] === "usr_1") await firstAnswered;
        return new Response(JSON.stringify(PROFILES[profile[1]]), { status: 200 });
      }
      return service(url, init);
    }));
    const error = vi.spyOn(console, "error");
    const profileReads = () => vi.mocked(fetch).mock.calls.filter(([url]) => String(url).endsWith("/profile")).length;

    shell.answer("store_session", (args) => void shell.answer("get_session", args.sessionJson as string));
    shell.answer("get_session", JSON.stringify({ ...STUDENT, expires: new Date(NOW + 3_600_000).toISOString() }));
    page = mount(<App />, "/settings/account");
    await waitUntil(() => expect(profileReads()).toBeGreaterThan(0));
    const firstSignIn = shell.session;

    const button = (label: string) => [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label)!;
    act(() => button("Sign out").click());
    await waitUntil(() => expect(where()).toBe("/login"));
    shell.answer("get_session", null);
    await waitUntil(() => expect(page.container.querySelector("input[name=email]")).not.toBeNull());
    typeInto(page.container, "input[name=email]", "tunde@uni.test");
    typeInto(page.container, "input[name=password]", "right");
    act(() => page.container.querySelector<HTMLFormElement>("form")!.requestSubmit());
    await waitUntil(() => expect(where()).toBe("/"));

    // The first student's reply comes now: its save goes under their sign-in and is refused.
    answerFirst();
    await waitUntil(() => expect(shell.refused.map((call) => [call.cmd, call.session])).toContainEqual(["save_cached_data", firstSignIn]));
    expect(cache.get("student_profile")).toBeUndefined();

    act(() => page.container.querySelector<HTMLAnchorElement>("a[href='/settings']")!.click());
    await waitUntil(() => expect(text()).toContain("ODU/2025/0177"));
    expect(text()).not.toContain("ODU/2025/0142");
    expect(JSON.parse(cache.get("student_profile")!)).toEqual(PROFILES.usr_2);
    expect(error.mock.calls.filter((call) => call.some((part) => String(part).includes("that sign-in has ended")))).toEqual([]);
    error.mockRestore();
  });
});

describe("updates and background sending", () => {
  async function aboutPage() {
    shell.answer("get_session", JSON.stringify({ ...STUDENT, expires: new Date(NOW + 3_600_000).toISOString() }));
    page = mount(<App />, "/settings/about");
    await waitUntil(() => expect(shell.subscribed().filter((event) => event === "update-status")).toHaveLength(2));
  }
  const button = (label: string) =>
    [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label);

  it("offers an announced update in the sidebar and ends the installing state when the install fails", async () => {
    shell.answer("install_update", () => {
      throw new Error("download failed");
    });
    await aboutPage();
    act(() => shell.emit("update-status", { current_version: "0.4.0", update_available: true, latest_version: "0.5.0", release_notes: "**Faster** start" }));
    await waitUntil(() => expect(button("Install 0.5.0")).toBeDefined());
    // The release notes are Markdown, shown as sanitised HTML.
    expect(page.container.querySelector(".rich-text strong")?.textContent).toBe("Faster");
    act(() => button("Install 0.5.0")!.click());
    await waitUntil(() => expect(shell.calls("install_update")).toEqual([{}]));
    await waitUntil(() => expect(button("Install 0.5.0")?.disabled).toBe(false));
  });

  it("shows the answer of a check on the about page in the sidebar too", async () => {
    shell.answer("check_for_update", { current_version: "0.4.0", update_available: true, latest_version: "0.6.0", release_notes: null });
    await aboutPage();
    act(() => button("Check for updates")!.click());
    await waitUntil(() => expect(page.container.querySelector("nav[aria-label=Main]")?.textContent).toContain("Install 0.6.0"));
    expect(text()).toContain("Version 0.6.0 is ready to install");
  });

  it("reads the background status again after sending now", async () => {
    let sent = false;
    shell.answer("get_background_status", () => ({ running: true, waiting: sent ? 0 : 3, lastSentAt: null }));
    shell.answer("sync_now", () => void (sent = true));
    await aboutPage();
    await waitUntil(() => expect(text()).toContain("Waiting to send3"));
    act(() => button("Send now")!.click());
    await waitUntil(() => expect(text()).toContain("Waiting to send0"));
    expect(shell.calls("sync_now")).toEqual([{}]);
  });
});

describe("what waits to be sent", () => {
  const signedIn = () => shell.answer("get_session", JSON.stringify({ ...STUDENT, expires: new Date(NOW + 3_600_000).toISOString() }));
  const statusReads = () => shell.calls("get_background_status").length + shell.calls("get_sync_status").length;
  const button = (label: string) =>
    [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label);

  // Idle with nothing to send, a page that reads on a timer wakes the computer every few seconds through the
  // web view: the header, the dashboard's card and the about page read when the core tells of a change.
  it.each([
    ["the dashboard", "/", "All work sent"],
    ["the about page", "/settings/about", "Waiting to send0"],
  ])("%s reads what waits when the core tells of a change, never on a timer", async (_, route, idle) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let waiting = 0;
    shell.answer("get_background_status", () => ({ running: true, waiting, lastSentAt: null, failed: 0 }));
    signedIn();
    page = mount(<App />, route);
    await waitUntil(() => expect(text()).toContain(idle));
    await waitUntil(() => expect(shell.subscribed()).toContain("background-status"));
    const settled = statusReads();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(statusReads()).toBe(settled);

    waiting = 3;
    act(() => shell.emit("background-status", { running: true, waiting, lastSentAt: null, failed: 0 }));
    await waitUntil(() => expect(text()).toContain(route === "/" ? "3 waiting to send" : "Waiting to send3"));
  });

  // The header counts the recording pieces that ran out of tries with the failed items; what it counts, the
  // dashboard's button sends again, through the same action as the tray's "Sync now".
  it("offers to send again recording pieces that ran out of tries and sends everything that failed", async () => {
    let failed = 12;
    shell.answer("get_background_status", () => ({ running: true, waiting: 12, lastSentAt: null, failed }));
    shell.answer("sync_now", () => void (failed = 0));
    signedIn();
    page = mount(<App />, "/");
    await waitUntil(() => expect(button("Retry sending")).toBeDefined());
    act(() => button("Retry sending")!.click());
    await waitUntil(() => expect(text()).toContain("12 items will be sent again."));
    expect(shell.calls("sync_now")).toEqual([{}]);
    expect(shell.calls("force_retry_all_failed")).toEqual([]);
    await waitUntil(() => expect(text()).toContain("12 waiting to send"));
    expect(button("Retry sending")).toBeUndefined();
  });

  // "All work sent" is a promise: neither the header nor the dashboard's card makes it before a read has
  // answered, nor after a read that failed; once one answers it is said. No timer reads again, so a fallback
  // shown in its place would stand until the next change.
  it.each([
    ["its read has not answered yet", () => new Promise<never>(() => undefined), "Sending your work"],
    [
      "its read failed",
      () => {
        throw new Error("get_sync_status: database is locked");
      },
      "The sending status is not available right now.",
    ],
  ])("nothing is told sent while %s", async (_, firstRead, shown) => {
    let read: () => unknown = firstRead;
    shell.answer("get_sync_status", () => read());
    signedIn();
    page = mount(<App />, "/");
    await waitUntil(() => expect(text()).toContain(shown));
    // The header's read and the card's went together: both have been made.
    await waitUntil(() => expect(shell.calls("get_sync_status").length).toBeGreaterThanOrEqual(2));
    await act(async () => undefined);
    expect(text()).not.toContain("All work sent");

    read = () => ({ is_processing: false, pending_count: 0, failed_count: 0, last_sync_time: null });
    act(() => shell.emit("background-status", { running: true, waiting: 0, lastSentAt: null, failed: 0 }));
    await waitUntil(() => expect(page.container.querySelector(".header-status")?.textContent).toContain("All work sent"));
  });

  // The button goes once nothing failed is left: a student on the keyboard stays on what the retry says rather
  // than being thrown back to the page's start; a retry that leaves the button keeps the focus on it.
  it.each([
    ["everything failed goes back in line", 0, "12 items will be sent again.", "the note"],
    ["the retry could not be made", 12, "We couldn't retry right now.", "the button"],
  ])("after a retry where %s, the keyboard's place is on %s", async (_, failedAfter, told, place) => {
    let failed = 12;
    shell.answer("get_background_status", () => ({ running: true, waiting: 12, lastSentAt: null, failed }));
    shell.answer("sync_now", () => {
      failed = failedAfter;
      if (failedAfter > 0) throw new Error("sync now: the outbox could not be read");
    });
    signedIn();
    page = mount(<App />, "/");
    await waitUntil(() => expect(button("Retry sending")).toBeDefined());
    button("Retry sending")!.focus();
    act(() => button("Retry sending")!.click());
    await waitUntil(() => expect(text()).toContain(told));
    const note = [...page.container.querySelectorAll("[role=status]")].find((found) => found.textContent === told);
    await waitUntil(() => expect(document.activeElement).toBe(place === "the note" ? note : button("Retry sending")));
  });
});

describe("subscriptions and polls of a view", () => {
  function Probe({ onUpdate, read }: { onUpdate: (p: unknown) => void; read: () => Promise<number> }) {
    useEvent("update-status", onUpdate);
    const { value } = usePoll(read, 5000, 0);
    return <span>polled {value}</span>;
  }

  it("subscribes on mount, polls every 5 s, and releases both on unmount", async () => {
    vi.useFakeTimers();
    const onUpdate = vi.fn();
    const read = vi.fn(async () => read.mock.calls.length);
    page = mount(<Probe onUpdate={onUpdate} read={read} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(shell.subscribed()).toEqual(["update-status"]);
    const first = read.mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(read.mock.calls.length).toBe(first + 1);

    act(() => shell.emit("update-status", { update_available: true }));
    expect(onUpdate).toHaveBeenCalledWith({ update_available: true });

    page.unmount();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(read.mock.calls.length).toBe(first + 1);
    expect(shell.subscribed()).toEqual([]);
  });
});
