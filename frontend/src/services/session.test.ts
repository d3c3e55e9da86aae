import { describe, expect, it } from "vitest";
import { guardTarget, isSafeReturnPath, needsRefresh, normaliseSession, sessionFromSignIn } from "./session";

describe("a stored session reads the same in either spelling", () => {
  const camel = {
    user: { id: "u1", email: "a@b.c", role: "student", name: "Ada Obi", institution_id: "i1", kyc_status: "verified" },
    tokens: { accessToken: "at", refreshToken: "rt", expiresIn: 900 },
    expires: "2030-01-01T00:00:00.000Z",
    deviceId: "d1",
  };
  const table: [string, unknown][] = [
    ["camel case", camel],
    ["snake case", {
      user: { id: "u1", email: "a@b.c", role: "student", name: "Ada Obi", institutionId: "i1", kycStatus: "verified" },
      tokens: { access_token: "at", refresh_token: "rt", expires_in: 900 },
      expires: "2030-01-01T00:00:00.000Z",
      device_id: "d1",
    }],
  ];
  it.each(table)("%s", (_name, stored) => {
    expect(normaliseSession(stored)).toEqual(camel);
  });

  it("fills what is missing with empty values", () => {
    expect(normaliseSession({ user: { id: "u1" }, tokens: {} })).toEqual({
      user: { id: "u1", email: "", role: "", name: "", institution_id: "", kyc_status: "" },
      tokens: { accessToken: "", refreshToken: "", expiresIn: 0 },
      expires: "",
      deviceId: null,
    });
  });
});

describe("the session built at sign-in", () => {
  const now = new Date("2026-03-01T10:00:00.000Z");
  it.each([
    [3600, "2026-03-01T11:00:00.000Z"],
    [0, "2026-03-08T10:00:00.000Z"],
    [undefined, "2026-03-08T10:00:00.000Z"],
  ])("expiresIn %s ends at %s", (expiresIn, expires) => {
    const session = sessionFromSignIn(
      { tokens: { accessToken: "at", refreshToken: "rt", expiresIn }, user: { id: "u", first_name: "Ada", last_name: "Obi", role: "student" }, deviceId: "d" },
      now,
    );
    expect(session.expires).toBe(expires);
    expect(session.user.name).toBe("Ada Obi");
    expect(session.deviceId).toBe("d");
  });
});

it("renews a session with 14 minutes left, not one with 16", () => {
  const now = Date.parse("2026-03-01T10:00:00.000Z");
  const endingIn = (minutes: number) => normaliseSession({ expires: new Date(now + minutes * 60_000).toISOString() });
  expect(needsRefresh(endingIn(14), now)).toBe(true);
  expect(needsRefresh(endingIn(16), now)).toBe(false);
  expect(needsRefresh(normaliseSession({ expires: "not a date" }), now)).toBe(true);
});

describe("safe return paths", () => {
  it.each([
    ["/courses/view?code=BIO101", true],
    ["/attempt?id=a%2Fb", true],
    ["/", false],
    ["//evil.example/x", false],
    ["/login", false],
    ["/login?callbackUrl=%2F", false],
    ["/a\\b", false],
    ["https://evil.example/", false],
    ["courses", false],
    ["", false],
    [null, false],
  ])("%s → %s", (path, safe) => {
    expect(isSafeReturnPath(path)).toBe(safe);
  });
});

describe("the guard", () => {
  const student = (kyc_status = "verified", role = "student") => ({ user: { role, kyc_status } });
  it.each([
    ["signed out on an exam page", null, "/attempt", "?id=asm_1&x=a b", "/login?callbackUrl=%2Fattempt%3Fid%3Dasm_1%26x%3Da%20b"],
    ["signed out on the dashboard", null, "/", "", "/login?callbackUrl=%2F"],
    ["an instructor", student("verified", "instructor"), "/grades", "", "/login"],
    ["identity pending, from a page", student("pending"), "/grades", "?tab=all", "/kyc-verification?callbackUrl=%2Fgrades%3Ftab%3Dall"],
    ["identity pending, from the start page", student("pending"), "/", "", "/kyc-verification"],
    ["identity pending, already enrolling", student("pending"), "/kyc-verification", "", null],
    ["a verified student", student(), "/grades", "", null],
  ])("%s", (_name, session, pathname, search, target) => {
    expect(guardTarget(session, pathname, search)).toBe(target);
  });

  it("gives the sign-in page no way back once the student signed out", () => {
    expect(guardTarget(null, "/settings/account", "", true)).toBe("/login");
    expect(guardTarget(null, "/attempt", "?id=asm_1", true)).toBe("/login");
  });
});
