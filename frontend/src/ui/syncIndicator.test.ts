// The header's count of what waits to be sent: one number for the same work, red while any of it failed.
import { expect, it } from "vitest";
import { syncSummary } from "./SyncIndicator";

it.each([
  [0, 0, "All work sent", "success"],
  [1, 0, "1 waiting to send", "warning"],
  [20, 0, "20 waiting to send", "warning"],
  [0, 1, "1 not sent", "error"],
  [19, 1, "20 not sent", "error"],
  [17, 3, "20 not sent", "error"],
])("%i waiting and %i failed read %s", (pendingCount, failedCount, text, tone) => {
  expect(syncSummary({ pendingCount, failedCount })).toEqual({ text, tone });
});
