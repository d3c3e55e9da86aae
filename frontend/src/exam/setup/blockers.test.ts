// Which checks block the start for each proctoring setting, and that a passed check stops blocking.
import { describe, expect, it } from "vitest";
import { proctoringOf, settingsOf } from "../model";
import { blockersOf, type BlockerId, type CheckStates } from "./blockers";

const nothingPassed: CheckStates = {
  media: { cameraLive: false, micConfirmed: false, baselineSaved: false },
  screen: { step: "checking" },
  accessibilityGranted: false,
  location: { step: "to-verify" },
  prohibitedCount: 0,
  monitorCount: 1,
};

const allPassed: CheckStates = {
  media: { cameraLive: true, micConfirmed: true, baselineSaved: true },
  screen: { step: "passed" },
  accessibilityGranted: true,
  location: { step: "verified" },
  prohibitedCount: 0,
  monitorCount: 1,
};

const proctoring = (settings: Record<string, unknown>, type = "exam") => proctoringOf(type, settingsOf({ proctoring_settings: settings }));

describe("blockers per proctoring setting, nothing passed yet", () => {
  it.each<[string, Record<string, unknown>, BlockerId[]]>([
    ["camera", { video: true }, ["cameraOff", "baselineMissing", "screenChecking", "accessibility"]],
    ["camera, screen off", { video: true, screen: false }, ["cameraOff", "baselineMissing", "accessibility"]],
    ["microphone", { audio: true }, ["micUnconfirmed", "accessibility"]],
    ["screen", { screen: true }, ["screenChecking", "accessibility"]],
    ["location", { location: true }, ["locationToVerify"]],
    ["activity only", { tab_activity: true }, []],
    [
      "everything",
      { video: true, audio: true, screen: true, location: true, tab_activity: true },
      ["cameraOff", "micUnconfirmed", "baselineMissing", "screenChecking", "accessibility", "locationToVerify"],
    ],
    ["nothing", {}, []],
  ])("%s", (_name, settings, expected) => {
    expect(blockersOf(proctoring(settings), nothingPassed)).toEqual(expected);
  });

  it("never blocks assignment-like work, even with open programs and two monitors", () => {
    expect(blockersOf(proctoring({ video: true }, "assignment"), { ...nothingPassed, prohibitedCount: 2, monitorCount: 2 })).toEqual([]);
  });
});

describe("blocker states", () => {
  const all = proctoring({ video: true, audio: true, screen: true, location: true });

  it("has none once every check passed", () => {
    expect(blockersOf(all, allPassed)).toEqual([]);
  });

  it.each<[string, Partial<CheckStates>, BlockerId[]]>([
    ["screen without permission", { screen: { step: "no-permission" } }, ["screenPermission"]],
    ["screen test running", { screen: { step: "testing" } }, ["screenTesting"]],
    ["screen test failed", { screen: { step: "test-failed", error: "no encoder" } }, ["screenFailed"]],
    ["location being verified", { location: { step: "verifying" } }, ["locationVerifying"]],
    ["adapters missing", { location: { step: "denied", message: "Wi-Fi off" } }, ["locationDenied"]],
    ["adapter check rejected", { location: { step: "failed", message: "boom" } }, ["locationFailed"]],
    ["an open prohibited program", { prohibitedCount: 1 }, ["prohibitedApp"]],
    ["two monitors", { monitorCount: 2 }, ["multiMonitor"]],
    ["camera lost after the photo", { media: { cameraLive: false, micConfirmed: true, baselineSaved: true } }, ["cameraOff"]],
    ["photo not yet saved", { media: { cameraLive: true, micConfirmed: true, baselineSaved: false } }, ["baselineMissing"]],
  ])("%s", (_name, change, expected) => {
    expect(blockersOf(all, { ...allPassed, ...change })).toEqual(expected);
  });

  it("programs and monitors block any checked set-up, even one with only activity logging", () => {
    expect(blockersOf(proctoring({ tab_activity: true }), { ...allPassed, prohibitedCount: 1, monitorCount: 3 })).toEqual(["prohibitedApp", "multiMonitor"]);
  });
});
