// The rules of the sign-in, enrolment, dashboard and readiness pages, without a browser.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { LocalAssessment } from "../services/core";
import { installStorage } from "../test/storage";
import { selectAssessments } from "./assessmentData";
import { recentMaterialRows, upcomingAssessments } from "./dashboardData";
import { afterEnrolmentPath, enrolmentVerified, verifiedSession } from "./kycFlow";
import { INVALID_CREDENTIALS, signIn, signInFailure } from "./Login";
import { OPENED } from "../services/deviceTries";
import { deviceRowState, devicesNow, diskRoom, helpText, offersAllow, offersRestart, rowsText, rowsToShow, safeNextPath, STATE_TEXT } from "./settings/readiness";

type Handler = (message: { cmd: string; args: unknown }) => unknown;
function bridgeAnswering(answer: Handler) {
  (globalThis as { window?: unknown }).window = {
    webkit: { messageHandlers: { ovaro: { postMessage: async (message: { cmd: string; args: unknown }) => answer(message) } } },
  };
}
const ok = (value: unknown) => JSON.stringify({ ok: true, value });

describe("the sign-in request", () => {
  const fingerprint = { raw: { machineId: "m" }, signature: "s" };
  it.each([
    ["with the device fingerprint", ok(fingerprint), { email: "a@b.c", password: "pw", clientType: "desktop", deviceFingerprint: fingerprint }],
    ["without it when the core cannot give one", JSON.stringify({ ok: false, error: "no machine id" }), { email: "a@b.c", password: "pw", clientType: "desktop" }],
  ])("is sent %s", async (_name, reply, body) => {
    bridgeAnswering(() => reply);
    const fetchImpl = vi.fn(async () => new Response('{"tokens":{}}', { status: 200 }));
    await signIn("a@b.c", "pw", fetchImpl);
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://127.0.0.1:8787/api/auth/login");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
    expect(JSON.parse(init.body as string)).toEqual(body);
  });

});

describe("a sign-in the service did not take", () => {
  const failing = "The sign-in service is not working right now, so your password was not checked. Try again in a few minutes.";
  const timeout = "The sign-in service did not answer in time, so your password was not checked. Try again in a few minutes.";
  const limit = "Too many sign-in attempts for now. Wait a few minutes, then try again.";
  const offline = "This computer is offline. Connect to the internet, then sign in.";
  const connection = "We couldn't sign you in. Check your connection and try again.";
  const network = (isOnline: boolean) => (message: { cmd: string }) =>
    message.cmd === "get_network_state" ? ok({ is_online: isOnline, quality: isOnline ? "online" : "offline" }) : ok(null);
  const answering = (status: number) => async () => new Response('{"error":"whatever the service says"}', { status });
  // Never answers: only the sign-in's own time limit ends it.
  const silent = (_url: RequestInfo | URL, init?: RequestInit) =>
    new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
  const unreachable = async () => {
    throw new TypeError("Load failed");
  };

  it.each([
    ["a wrong password (HTTP 401)", answering(401), true, INVALID_CREDENTIALS],
    ["a refused request (HTTP 400)", answering(400), true, INVALID_CREDENTIALS],
    ["a refused account (HTTP 403)", answering(403), true, INVALID_CREDENTIALS],
    ["the attempt limit (HTTP 429)", answering(429), true, limit],
    ["a service down (HTTP 503)", answering(503), true, failing],
    ["a service failing (HTTP 500)", answering(500), true, failing],
    ["a service that never answers", silent, true, timeout],
    ["a computer offline", unreachable, false, offline],
    ["a service out of reach while online", unreachable, true, connection],
  ] as const)("after %s says so", async (_name, fetchImpl, isOnline, told) => {
    bridgeAnswering(network(isOnline));
    const failure = await signIn("a@b.c", "pw", fetchImpl as typeof fetch, 50).then(
      () => null,
      (reason: unknown) => reason,
    );
    expect(signInFailure(failure)).toBe(told);
  });
});

describe("a failed sign-in", () => {
  const connection = "We couldn't sign you in. Check your connection and try again.";
  const disk = "This computer's disk is too full to sign you in. Free some disk space, then sign in again.";
  const keyring =
    "This computer's keyring wouldn't save your sign-in, so you aren't signed in. Unlock the keyring, or free some disk space if the disk is full, then sign in again.";
  it.each([
    ["a service out of reach", new TypeError("Load failed"), connection],
    ["the return stopped by the engine's full disk", new Error("bring back rows: database or disk is full"), disk],
    ["the kept files stopped by the system's full disk", new Error("keep files: No space left on device"), disk],
    ["a keychain that refused", new Error("keychain store: Read-only file system"), keyring],
  ])("after %s says so", (_name, reason, told) => {
    expect(signInFailure(reason)).toBe(told);
  });
});

describe("identity enrolment", () => {
  beforeEach(() => void installStorage());

  it.each([
    [200, { kyc_status: "verified" }, true],
    [409, { error: "Identity already verified" }, true],
    [200, { kyc_status: "pending" }, false],
    [422, { error: "The name on the ID card does not match the account" }, false],
  ])("HTTP %i %j verifies: %s", (status, body, verified) => {
    expect(enrolmentVerified(status, body)).toBe(verified);
  });

  it.each([
    ["/courses?x=1", "/courses?x=1"],
    ["/kyc-verification?callbackUrl=%2F", "/"],
    ["//evil.example", "/"],
    [null, "/"],
  ])("goes on from callbackUrl %s to %s", (callbackUrl, path) => {
    expect(afterEnrolmentPath(callbackUrl)).toBe(path);
  });

  const record = JSON.stringify({
    user: { id: "u1", role: "student", kyc_status: "pending" },
    tokens: { accessToken: "at-1" },
    expires: "2030-01-01T00:00:00.000Z",
  });

  it("renews the session whatever its expiry and marks it verified", async () => {
    const getAuthHeaders = vi.fn(async () => ({ Authorization: "Bearer at-2" }));
    const renewed = record.replace("at-1", "at-2");
    const getSession = vi.fn().mockResolvedValueOnce(record).mockResolvedValueOnce(renewed);
    const session = await verifiedSession({ getSession, getAuthHeaders });
    expect(getAuthHeaders).toHaveBeenCalledWith("at-1");
    expect(session?.tokens.accessToken).toBe("at-2");
    expect(session?.user.kyc_status).toBe("verified");
  });

  it.each([
    ["no session is stored", null, async () => ({ Authorization: "Bearer x" })],
    ["the renewal says the session is over", record, async () => ({})],
  ])("signs out when %s", async (_name, stored, headers) => {
    expect(await verifiedSession({ getSession: async () => stored, getAuthHeaders: headers })).toBeNull();
  });
});

it("lists the assessments still to close with an attempt left, soonest first, as the assessments page's upcoming", () => {
  const now = Date.parse("2026-03-01T10:00:00.000Z");
  const at = (hours: number) => new Date(now + hours * 3_600_000).toISOString();
  const list: LocalAssessment[] = [
    { id: "later", close_date: at(72) },
    { id: "closed", close_date: at(-1) },
    { id: "soon", close_date: at(2), open_date: at(-1) },
    { id: "no-close" },
    { id: "bad-date", close_date: "soon" },
    { id: "only-attempt-used", close_date: at(1), open_date: at(-1), attempts_left: 0 },
    { id: "one-attempt-left", close_date: at(3), open_date: at(-1), attempts_left: 1 },
  ];
  const upcoming = upcomingAssessments(list, now).map((a) => a.id);
  expect(upcoming).toEqual(["soon", "one-attempt-left", "later", "no-close", "bad-date"]);
  expect(selectAssessments(list, { when: "upcoming", course: "", type: "", search: "" }, now).map((a) => a.id)).toEqual(upcoming);
});

describe("readiness rows", () => {
  it.each([
    ["/attempt?id=a", "/attempt?id=a"],
    ["//evil.example", null],
    ["/a\\b", null],
    ["https://evil.example", null],
    [null, null],
  ])("next %s → %s", (next, safe) => {
    expect(safeNextPath(next)).toBe(safe);
  });

  it("offers a restart only for a permission that changed under the running app", () => {
    expect((["stale", "restart"] as const).every(offersRestart)).toBe(true);
    expect((["ready", "notAllowed", "blocked", "missing", "busy", "unknown"] as const).some(offersRestart)).toBe(false);
  });

  it("offers Allow only for a camera or microphone that is there and not yet allowed", () => {
    const cases = [
      ["camera", "notAllowed", true],
      ["microphone", "blocked", true],
      ["microphone", "unknown", true],
      ["camera", "missing", false],
      ["microphone", "missing", false],
      ["camera", "busy", false],
      ["camera", "ready", false],
      ["screen", "notAllowed", false],
    ] as const;
    for (const [row, state, offered] of cases) expect(offersAllow(row, state), `${row} ${state}`).toBe(offered);
    expect(helpText("camera", "missing")).toBe("No camera was found. Connect a webcam, then check again.");
  });

  it("explains every state", () => {
    expect(helpText("screen", "stale")).toMatch(/Restart/);
    expect(helpText("location", "busy")).toBe(helpText("location", "unknown"));
  });
});

describe("camera and microphone as the web view sees them, on the dashboard and the readiness page alike", () => {
  // The exam opens them through the web view: its permission, its device list and the last try decide.
  it.each([
    ["prompt", true, null, "Not asked yet"],
    ["prompt", false, null, "Not asked yet"], // before asking the list may be empty whatever is connected
    // The web view's "granted" may be left from another student: only this student's opening is a try.
    ["granted", true, null, "Not asked yet"],
    ["granted", null, null, "Not asked yet"],
    ["granted", false, null, "Not found"],
    ["granted", true, OPENED, "Ready"],
    ["denied", true, null, "Not allowed"],
    ["unknown", null, null, "Unknown"],
    ["prompt", false, "NotFoundError", "Not found"],
    ["granted", true, "NotReadableError", "In use"],
    ["prompt", true, "NotAllowedError", "Not allowed"],
    ["granted", true, "TypeError", "Unknown"],
    ["prompt", true, OPENED, "Ready"], // opened just now, though the permission answer lags
    ["denied", true, OPENED, "Not allowed"], // refused since
  ] as const)("permission %s, listed %s, last try %s: %s", (permission, listed, lastTry, text) => {
    expect(STATE_TEXT[deviceRowState({ permission, listed, lastTry })]).toBe(text);
  });

  // A reading kept by a page (the dashboard keeps one a minute) and an opening that came after it.
  it.each([
    ["nothing opened since", { camera: null, microphone: null }, ["Not asked yet", "Not allowed"]],
    ["the exam's set-up opened both", { camera: OPENED, microphone: OPENED }, ["Ready", "Ready"]],
    ["another app holds the camera", { camera: "NotReadableError", microphone: null }, ["In use", "Not allowed"]],
    ["the camera was unplugged", { camera: "NotFoundError", microphone: null }, ["Not found", "Not allowed"]],
  ] as const)("a kept reading, then %s", (_name, later, [camera, microphone]) => {
    const reading = { states: { camera: "notAsked", microphone: "notAllowed" }, untried: { camera: "notAsked", microphone: "notAllowed" }, tries: { camera: null, microphone: null } } as const;
    const now = devicesNow(reading, later);
    expect([STATE_TEXT[now.camera], STATE_TEXT[now.microphone]]).toEqual([camera, microphone]);
  });

  it("keeps a reading that already took the last opening into account, until that opening is forgotten", () => {
    // Opened, then refused in the permission read after it: the reading is the newer answer.
    const reading = { states: { camera: "notAllowed", microphone: "ready" }, untried: { camera: "notAllowed", microphone: "notAsked" }, tries: { camera: OPENED, microphone: OPENED } } as const;
    expect(devicesNow(reading, { camera: OPENED, microphone: OPENED })).toEqual(reading.states);
    // The openings forgotten at a sign-out: the next student reads what the web view says without them.
    expect(devicesNow(reading, { camera: null, microphone: null })).toEqual(reading.untried);
  });

  // Free space in MB of the system disk and of the disk that holds the app's data (where exams record).
  it.each([
    ["one disk with room", 75_878, 75_878, true, "74.1 GB free"],
    ["one disk, read a moment apart", 75_878, 75_877, true, "74.1 GB free"],
    ["one disk nearly full", 512, 512, false, "512 MB free"],
    ["a data disk nearly full", 75_878, 3, false, "3 MB free where exams are recorded, 74.1 GB on the system disk"],
    ["a system disk nearly full", 900, 40_960, false, "40.0 GB free where exams are recorded, 900 MB on the system disk"],
    ["a data disk not read", 75_878, null, null, "74.1 GB free"],
    ["a low disk and one not read", null, 3, false, "3 MB free"],
    ["nothing read", null, null, null, "Could not be checked"],
  ] as const)("free space: %s", (_name, systemMb, dataMb, ok, detail) => {
    expect(diskRoom(systemMb, dataMb)).toEqual({ ok, detail });
  });

  it("shows the rows an exam uses, in the page's order, and every row otherwise", () => {
    expect(rowsToShow("keyboard,screen")).toEqual(["screen", "keyboard"]);
    expect(rowsToShow("camera,nonsense")).toEqual(["camera"]);
    for (const none of [null, "", "nonsense"]) expect(rowsToShow(none)).toEqual(["camera", "microphone", "screen", "keyboard", "location"]);
    expect(rowsText(["screen", "keyboard"])).toBe("screen recording and keyboard control");
    expect(rowsText(["camera", "microphone", "location"])).toBe("camera, microphone and location");
    expect(rowsText(["location"])).toBe("location");
  });
});

describe("the dashboard's recent materials", () => {
  const courses = [
    { id: "crs_bio", code: "BIO101", name: "Introduction to Biology" },
    { id: "crs_cs", code: "CS 102", title: "Programming" },
  ];
  it("link to their page under their course and name the course", () => {
    const rows = recentMaterialRows(
      [
        { id: "mat_1", title: "Cell notes", course_id: "crs_bio", created_at: "2026-12-01T10:00:00Z" },
        { id: "mat 2", course_id: "crs_cs" },
      ],
      courses,
    );
    expect(rows.map((row) => [row.title, row.course, row.to])).toEqual([
      ["Cell notes", { code: "BIO101", name: "Introduction to Biology" }, "/courses/view/material?id=mat_1&code=BIO101"],
      ["Material", { code: "CS 102", name: "Programming" }, "/courses/view/material?id=mat%202&code=CS%20102"],
    ]);
  });

  it("stay listed, without a link, when their course is not known (yet)", () => {
    expect(recentMaterialRows([{ id: "mat_3", title: "Old", course_id: "crs_gone" }], courses)).toEqual([
      { id: "mat_3", title: "Old", created_at: undefined, course: null, to: null },
    ]);
  });
});
