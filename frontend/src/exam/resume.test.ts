// Which attempt in progress at the service this computer fetches rather than starting another.
import { describe, expect, it } from "vitest";
import { serviceAttemptToResume } from "./resume";

describe("serviceAttemptToResume", () => {
  const named = { id: "asm_1", in_progress_attempt_id: "att_svc" };
  it.each<[string, Record<string, unknown> | null, Record<string, unknown> | null, string | null]>([
    ["named, nothing here", named, null, "att_svc"],
    ["named, only a finished earlier attempt here", named, { id: "att_old", status: "submitted" }, "att_svc"],
    ["named, an unconfirmed attempt here", named, { id: "att_new", status: "prefetched" }, "att_svc"],
    ["named and here already, sent from here", named, { id: "att_svc", status: "submitted" }, null],
    ["named, another attempt in progress here with its answers", named, { id: "att_here", status: "in_progress" }, null],
    ["none named", { id: "asm_1", in_progress_attempt_id: null }, null, null],
    ["an empty name", { id: "asm_1", in_progress_attempt_id: "" }, null, null],
    ["no stored assessment", null, null, null],
  ])("%s", (_name, assessment, attempt, expected) => {
    expect(serviceAttemptToResume(assessment, attempt)).toBe(expected);
  });
});
