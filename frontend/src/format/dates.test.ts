import { describe, expect, it } from "vitest";
import { formatTimeAllowed } from "./dates";

describe("the time an assessment allows, from seconds", () => {
  it.each([
    [3_600, "1 hour"],
    [900, "15 minutes"],
    [5_400, "1 hour 30 minutes"],
    [7_260, "2 hours 1 minute"],
    [20, "1 minute"],
    [0, "No time limit"],
    [null, "No time limit"],
    ["60", "No time limit"],
  ])("%s → %s", (seconds, text) => {
    expect(formatTimeAllowed(seconds)).toBe(text);
  });
});
