// The header's count of what waits to be sent: one number for the same work, red while any of it failed, and the
// files kept aside on this computer told with why, never under "All work sent".
import { expect, it } from "vitest";
import { NOTHING_KEPT, type KeptAside } from "../services/core";
import { syncSummary } from "./SyncIndicator";

const kept = (counts: Partial<KeptAside>): KeptAside => ({ ...NOTHING_KEPT, ...counts });

it.each([
  [0, 0, NOTHING_KEPT, "All work sent", "success"],
  [1, 0, NOTHING_KEPT, "1 waiting to send", "warning"],
  [20, 0, NOTHING_KEPT, "20 waiting to send", "warning"],
  [0, 1, NOTHING_KEPT, "1 not sent", "error"],
  [19, 1, NOTHING_KEPT, "20 not sent", "error"],
  [17, 3, NOTHING_KEPT, "20 not sent", "error"],
  [0, 0, kept({ no_room: 3 }), "3 files kept aside: no disk space", "warning"],
  [0, 0, kept({ not_returned: 1 }), "1 file kept aside: not yet brought back", "warning"],
  [0, 0, kept({ no_room: 1, unreadable: 1, not_returned: 2 }), "4 files kept aside: no disk space, unreadable for now, not yet brought back", "warning"],
  [2, 0, kept({ unreadable: 1 }), "2 waiting to send · 1 file kept aside: unreadable for now", "warning"],
  [0, 2, kept({ no_room: 2 }), "2 not sent · 2 files kept aside: no disk space", "error"],
])("%i waiting, %i failed and kept %j read %s", (pendingCount, failedCount, keptAside, text, tone) => {
  expect(syncSummary({ pendingCount, failedCount, kept: keptAside })).toEqual({ text, tone });
});
