// @vitest-environment happy-dom
// The dashboard's card of attempts not submitted says where their answers are as the header counts what
// waits to be sent: when the header's count moves, the card reads again rather than a minute later.
import { act } from "react";
import { afterEach, expect, it } from "vitest";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";
import { SyncIndicator } from "../ui/SyncIndicator";
import { UnsubmittedCard } from "./UnsubmittedList";

afterEach(() => unmountAll());

it("reads again when the header's count of work waiting to be sent moves", async () => {
  let waiting = 1;
  const shell = new FakeShell()
    .install()
    .answer("get_sync_status", () => ({ is_processing: false, pending_count: waiting, failed_count: 0, last_sync_time: null }))
    .answer("get_background_status", () => ({ running: true, waiting, lastSentAt: null }))
    .answer("check_unsubmitted_attempts", [
      { attempt_id: "att_1", assessment_id: "asm_1", title: "Quiz 2", answer_count: 2, is_past_close: false },
    ])
    .answer("get_unsynced_answers", () => Array.from({ length: waiting }, (_, index) => ({ id: `ans_${index}` })));
  const page = mount(
    <>
      <SyncIndicator />
      <UnsubmittedCard />
    </>,
  );
  await waitUntil(() => expect(page.text()).toContain("1 waiting to send"));
  await waitUntil(() => expect(page.text()).toContain("2 answers saved, 1 not yet received by the course service"));

  // Back online, the answer goes out; the core tells of it and the header reads again.
  waiting = 0;
  await waitUntil(() => expect(shell.subscribed()).toContain("sync-attempt-changed"));
  act(() => shell.emit("sync-attempt-changed", { attemptId: "att_1" }));
  await waitUntil(() => expect(page.text()).toContain("All work sent"));
  await waitUntil(() => expect(page.text()).toContain("2 answers saved, received by the course service"), 5_000);
  expect(page.text()).not.toContain("not yet received");
});
