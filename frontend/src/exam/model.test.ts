// The shared proctoring model: attempts left from either record's members, and which checks and
// recordings each proctoring setting switches on.
import { describe, expect, it } from "vitest";
import { attemptsExhausted, attemptsLeftOf, checkedParts, isAssignmentLike, proctoringOf, settingsOf } from "./model";

describe("attempts left", () => {
  it.each([
    ["no maximum and no count → unlimited", {}, { unlimited: true }],
    ["a maximum of 100,000 → unlimited, whatever is left", { attempts: 100_000, attempts_left: 0 }, { unlimited: true }],
    ["max_attempts of 100,000 or more → unlimited", { max_attempts: 250_000 }, { unlimited: true }],
    ["no maximum, a count of 100,000 → unlimited", { attempts_left: 100_000 }, { unlimited: true }],
    ["no maximum, a count given → that count", { attempts_left: 2 }, { unlimited: false, remaining: 2 }],
    ["the given count wins over maximum minus submissions", { attempts: 3, attempts_left: 1, submissions_count: 0 }, { unlimited: false, remaining: 1 }],
    ["maximum minus submissions", { max_attempts: 3, submissions_count: 1 }, { unlimited: false, remaining: 2 }],
    ["`attempts` is read before `max_attempts`", { attempts: 1, max_attempts: 5, submissions_count: 1 }, { unlimited: false, remaining: 0 }],
    ["never below 0", { max_attempts: 1, submissions_count: 4 }, { unlimited: false, remaining: 0 }],
    ["a negative count reads as 0", { attempts_left: -3 }, { unlimited: false, remaining: 0 }],
    ["no submissions count → the whole maximum", { max_attempts: 2 }, { unlimited: false, remaining: 2 }],
    ["text numbers are not counts", { max_attempts: "2", attempts_left: "0" }, { unlimited: true }],
  ])("%s", (_name, record, expected) => {
    expect(attemptsLeftOf(record)).toEqual(expected);
  });

  it("is exhausted only when a limited count reaches 0", () => {
    expect(attemptsExhausted({ attempts_left: 0 })).toBe(true);
    expect(attemptsExhausted({ max_attempts: 2, submissions_count: 2 })).toBe(true);
    expect(attemptsExhausted({ attempts_left: 1 })).toBe(false);
    expect(attemptsExhausted({ attempts: 100_000, attempts_left: 0 })).toBe(false);
  });
});

describe("proctoring of an assessment", () => {
  const on = (settings: Record<string, unknown>, type = "exam") => proctoringOf(type, settingsOf({ proctoring_settings: settings }));

  it.each([
    ["camera alone checks the screen too", { video: true }, { camera: true, screenCheck: true, screenRecording: false, proctored: true, anyCheck: true }],
    ["camera with the screen switched off explicitly", { video: true, screen: false }, { screenCheck: false, screenRecording: false, proctored: true }],
    ["screen alone records and checks it", { screen: true }, { camera: false, screenCheck: true, screenRecording: true, proctored: true }],
    ["microphone alone is proctored, no screen check", { audio: true }, { microphone: true, screenCheck: false, proctored: true }],
    ["location alone is checked but not proctored", { location: true }, { location: true, proctored: false, anyCheck: true }],
    ["activity alone is checked but not proctored", { tab_activity: true }, { activity: true, proctored: false, anyCheck: true }],
    ["nothing on → no checks", {}, { proctored: false, anyCheck: false }],
    ["true only counts when it is the boolean", { video: "true", audio: 1 }, { camera: false, microphone: false, anyCheck: false }],
  ])("%s", (_name, settings, expected) => {
    expect(on(settings)).toMatchObject(expected);
  });

  it("never proctors assignment-like work, whatever its settings", () => {
    const all = { video: true, audio: true, screen: true, location: true, tab_activity: true };
    expect(on(all, "assignment")).toMatchObject({ camera: false, screenCheck: false, location: false, anyCheck: false });
    expect(on(all, "Project").anyCheck).toBe(false);
    expect(isAssignmentLike("quiz")).toBe(false);
  });

  it("reads settings stored as JSON text, and unreadable text as none", () => {
    expect(settingsOf({ proctoring_settings: '{"video":true,"screen":false}' })).toMatchObject({ video: true, screen: false });
    expect(settingsOf({ proctoring_settings: "{not json" })).toMatchObject({ video: false, screen: null });
  });
});

describe("what of the computer the set-up checks", () => {
  it.each([
    [{ screen: true, tab_activity: true }, ["screen", "keyboard"]],
    [{ video: true, audio: true }, ["camera", "microphone", "screen", "keyboard"]],
    [{ video: true, screen: false }, ["camera", "keyboard"]],
    [{ audio: true, location: true }, ["microphone", "keyboard", "location"]],
    [{ tab_activity: true }, []],
    [{}, []],
  ])("%j: %j", (settings, parts) => {
    expect(checkedParts(proctoringOf("quiz", settingsOf({ proctoring_settings: settings })))).toEqual(parts);
  });

  it("checks nothing for written work", () => {
    expect(checkedParts(proctoringOf("assignment", settingsOf({ proctoring_settings: { video: true } })))).toEqual([]);
  });
});
