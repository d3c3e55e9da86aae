// @vitest-environment happy-dom
// The sign-out's last question: what the dialog says of each attempt the core names, and that the safe
// answer stays the one a press of Enter gives.
import { act, useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { listUnsentWork, type UnsentWork } from "../services/core";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil, type Mounted } from "../test/render";
import type { LeavingCore } from "./leaving";
import { useSignOutCheck, type SignOutCheck } from "./SignOutDialog";

const ASKING = "Some work has not been sent yet";
const LOST_ONLY = "Some recording could not be sent";
const NOT_SUBMITTED = "Some work is not submitted yet";
const RECEIVED_IN_PROGRESS =
  "Control Flow Quiz: in progress, not submitted yet — the course service has received its answers so far, and you can go on with it when you sign in here again";
const PROMISE = "is sent when you sign in here again";
const KEPT_ONLY = "Some files are still kept aside";
const KEPT_TWO =
  "2 files of Midterm are still kept aside on this computer, because there was not enough free disk space to bring them back. They come back the next time you sign in here, once there is room.";

// A core with nothing left in its queue that names `unsent` once asked.
function coreNaming(unsent: UnsentWork[]): LeavingCore {
  return {
    syncNow: vi.fn(async () => undefined),
    getBackgroundStatus: vi.fn(async () => ({ running: true, waiting: 0, lastSentAt: null, failed: 0 })),
    getNetworkState: vi.fn(async () => ({ isOnline: true, quality: "online" as const })),
    listUnsentWork: vi.fn(async () => unsent),
  };
}

// Mounts the dialog's host and starts a sign-out; answers the page and the student's decision to come.
function signOutWith(unsent: UnsentWork[]): { page: Mounted; decided: Promise<boolean> } {
  const host: { check?: SignOutCheck; decided?: Promise<boolean> } = {};
  function Host() {
    const check = useSignOutCheck(coreNaming(unsent));
    useEffect(() => void (host.check = check));
    return <>{check.dialog}</>;
  }
  const page = mount(<Host />);
  act(() => void (host.decided = host.check?.confirm()));
  if (!host.decided) throw new Error("the dialog's host did not mount");
  return { page, decided: host.decided };
}

function work(
  state: UnsentWork["state"],
  lost_pieces = 0,
  title = "Midterm",
  kept_files = 0,
  kept_because: UnsentWork["kept_because"] = "no_room",
  lost_files = 0,
): UnsentWork {
  return { attempt_id: `att-${title}`, title, state, lost_pieces, kept_files, kept_because, lost_files };
}

const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>("[role=dialog] button")].find((b) => b.textContent === label)!;

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

describe("the sign-out dialog", () => {
  it.each([
    {
      what: "a submission the service has not received",
      unsent: [work("submitted")],
      title: ASKING,
      says: [`Midterm: submitted, not yet received by the course service — it stays on this computer and ${PROMISE}`],
    },
    {
      what: "a submission received, its recording still to send",
      unsent: [work("uploading")],
      title: ASKING,
      says: [
        "Midterm: received by the course service, but some of its recording or attached files are not sent yet — they stay on this computer and are sent when you sign in here again",
      ],
      never: ["not yet received"],
    },
    {
      what: "an attempt received whole but for pieces lost on this computer",
      unsent: [work("sent", 2)],
      title: LOST_ONLY,
      says: ["Part of the recording of Midterm could not be sent, because it is missing from this computer. It cannot be sent later."],
      never: [PROMISE, "are sent when you sign in", ASKING],
    },
    {
      what: "an attempt in progress that lost a piece, beside a submission",
      unsent: [work("in_progress", 1, "Quiz 2"), work("submitted")],
      title: ASKING,
      says: [
        "Quiz 2: in progress — it stays on this computer and you can go on with it when you sign in here again",
        `Midterm: submitted, not yet received by the course service — it stays on this computer and ${PROMISE}`,
        "Part of the recording of Quiz 2 could not be sent, because it is missing from this computer. It cannot be sent later.",
      ],
      never: ["recording of Midterm"],
    },
    {
      what: "a quiz in progress whose answers the service has received",
      unsent: [work("in_progress_received", 0, "Control Flow Quiz")],
      title: NOT_SUBMITTED,
      says: [RECEIVED_IN_PROGRESS],
      never: [ASKING, "not been sent", "not yet received", "not sent yet"],
    },
    {
      what: "a quiz in progress, all of it received, beside a submission the service lacks",
      unsent: [work("in_progress_received", 0, "Control Flow Quiz"), work("submitted")],
      title: ASKING,
      says: [RECEIVED_IN_PROGRESS, `Midterm: submitted, not yet received by the course service — it stays on this computer and ${PROMISE}`],
    },
    {
      what: "an attempt received whole but for files the sign-in could not bring back",
      unsent: [work("sent", 0, "Midterm", 2)],
      title: KEPT_ONLY,
      says: [KEPT_TWO],
      never: [PROMISE, "could not be sent", "cannot be sent later", ASKING],
    },
    {
      what: "one file kept aside of an attempt in progress",
      unsent: [work("in_progress", 0, "Quiz 2", 1)],
      title: ASKING,
      says: [
        "Quiz 2: in progress — it stays on this computer and you can go on with it when you sign in here again",
        "1 file of Quiz 2 is still kept aside on this computer, because there was not enough free disk space to bring it back. It comes back the next time you sign in here, once there is room.",
      ],
    },
    {
      what: "files kept aside because their copies could not be read just now",
      unsent: [work("sent", 0, "Midterm", 3, "unreadable")],
      title: KEPT_ONLY,
      says: [
        "3 files of Midterm are still kept aside on this computer, because this computer could not read them just now. They are not lost: they come back the next time you sign in here.",
      ],
      never: ["disk space", "could not be brought back", ASKING],
    },
    {
      what: "files of an attempt lost on this computer",
      unsent: [work("sent", 0, "Midterm", 0, "no_room", 2)],
      title: "Some files could not be brought back",
      says: [
        "2 files of Midterm (attached files or the set-up photo) could not be brought back, because their copies on this computer are missing or damaged. They cannot be sent later.",
      ],
      never: ["kept aside", "recording of Midterm", PROMISE],
    },
    {
      what: "files kept aside of one attempt and pieces lost of another",
      unsent: [work("sent", 0, "Midterm", 2), work("sent", 1, "Quiz")],
      title: KEPT_ONLY,
      says: [KEPT_TWO, "Part of the recording of Quiz could not be sent, because it is missing from this computer. It cannot be sent later."],
      never: ["recording of Midterm", "files of Quiz"],
    },
  ])("names $what and leaves the safe answer focused", async ({ unsent, title, says, never = [] }) => {
    const { page, decided } = signOutWith(unsent);
    await waitUntil(() => expect(document.querySelector("[role=dialog] h2")?.textContent).toBe(title));
    for (const line of says) expect(page.text()).toContain(line);
    for (const line of never) expect(page.text()).not.toContain(line);
    expect(document.activeElement?.textContent).toBe("Stay signed in");
    act(() => button("Stay signed in").click());
    await expect(decided).resolves.toBe(false);
  });

  it("signs out without asking when what is listed has nothing to say", async () => {
    const { decided } = signOutWith([work("sent", 0)]);
    // Before, an empty dialog stood open and the sign-out waited on it.
    await expect(decided).resolves.toBe(true);
  });
});

describe("reading the core's list", () => {
  it("keeps each attempt's state, lost pieces and files, kept files and why, and reads a state it does not know as work that waits", async () => {
    new FakeShell().install().answer("list_unsent_work", [
      { attempt_id: "a1", assessment_id: "asm", title: "Midterm", state: "uploading", lost_pieces: 3, kept_files: 0 },
      { attempt_id: "a2", assessment_id: "asm", title: "", state: "sent", lost_pieces: 1, kept_files: 2, kept_because: "unreadable", lost_files: 1 },
      { attempt_id: "a3", assessment_id: "asm", title: "Quiz", state: "archived", lost_pieces: "many", kept_files: "some", kept_because: "odd" },
      { attempt_id: "a4", assessment_id: "asm", title: "Quiz 2", state: "in_progress_received", lost_pieces: 0 },
    ]);
    // A reason it does not know is never read as a want of room.
    const none = { kept_because: "not_returned", lost_files: 0 };
    expect(await listUnsentWork()).toEqual([
      { attempt_id: "a1", title: "Midterm", state: "uploading", lost_pieces: 3, kept_files: 0, ...none },
      { attempt_id: "a2", title: "An assessment", state: "sent", lost_pieces: 1, kept_files: 2, kept_because: "unreadable", lost_files: 1 },
      { attempt_id: "a3", title: "Quiz", state: "submitted", lost_pieces: 0, kept_files: 0, ...none },
      { attempt_id: "a4", title: "Quiz 2", state: "in_progress_received", lost_pieces: 0, kept_files: 0, ...none },
    ]);
  });
});
