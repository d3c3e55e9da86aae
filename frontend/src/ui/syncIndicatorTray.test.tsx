// @vitest-environment happy-dom
// The header's count of what waits to be sent follows the tray's: when the core finds a new count and shows
// it in the tray, it tells the pages, and the header reads again rather than at its next look seconds later.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";
import { SyncIndicator } from "./SyncIndicator";

beforeEach(() => {
  // The header's own look every few seconds never comes: only the core's event can make it read again.
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

it("reads again when the core tells of the count it showed in the tray", async () => {
  let waiting = 3;
  const shell = new FakeShell()
    .install()
    .answer("get_sync_status", () => ({ is_processing: false, pending_count: waiting, failed_count: 0, last_sync_time: null }))
    .answer("get_background_status", () => ({ running: true, waiting, lastSentAt: null }));
  const page = mount(<SyncIndicator />);
  await waitUntil(() => expect(page.text()).toContain("3 waiting to send"));
  await waitUntil(() => expect(shell.subscribed()).toContain("background-status"));

  // The last pieces went out; the core's look found it first and tells the pages.
  waiting = 0;
  act(() => shell.emit("background-status", { running: true, waiting: 0, lastSentAt: null }));
  await waitUntil(() => expect(page.text()).toContain("All work sent"));
});
