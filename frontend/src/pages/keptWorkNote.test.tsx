// @vitest-environment happy-dom
// After a sign-in the dashboard's "Sending your work" card says, in one polite status region, which files this
// computer still keeps aside (and why, and when they come back) and which were lost for good; with nothing kept
// or lost the region stays empty.
import { afterEach, expect, it } from "vitest";
import { signedInShell } from "../test/signedIn";
import { mount, unmountAll, waitUntil } from "../test/render";
import { SyncCard } from "./Dashboard";

afterEach(() => unmountAll());

// One attempt as the core lists it; nothing kept or lost unless the case says so.
function attempt(title: string, extra: Record<string, unknown>) {
  return { attempt_id: `att-${title}`, assessment_id: "asm", title, state: "sent", lost_pieces: 0, kept_files: 0, kept_because: "no_room", lost_files: 0, ...extra };
}

// The card of a student whose core lists `unsent`, and its status region once the list has been read.
async function cardListing(unsent: object[], background: object = { running: true, waiting: 0, lastSentAt: null }) {
  signedInShell().answer("list_unsent_work", unsent).answer("get_background_status", background);
  const page = mount(<SyncCard />);
  let region: Element | null = null;
  await waitUntil(() => {
    region = page.container.querySelector("section.card [role=status]");
    expect(region?.getAttribute("aria-busy")).toBe("false");
  });
  return { card: page.container.querySelector("section.card")!, region: region! as Element };
}

it.each([
  {
    why: "no room to bring a file back",
    unsent: [attempt("Midterm", { kept_files: 1, kept_because: "no_room" })],
    lines: [
      "1 file of Midterm is still kept aside on this computer, because there was not enough free disk space to bring it back. It comes back the next time you sign in here, once there is room.",
    ],
  },
  {
    why: "copies this computer could not read just now",
    unsent: [attempt("Quiz 2", { state: "submitted", kept_files: 3, kept_because: "unreadable" })],
    lines: [
      "3 files of Quiz 2 are still kept aside on this computer, because this computer could not read them just now. They are not lost: they come back the next time you sign in here.",
    ],
  },
  {
    // Held with rows that could not come back, or a return cut short: never told as a want of room.
    why: "a return not made yet",
    unsent: [attempt("Essay", { kept_files: 2, kept_because: "not_returned" })],
    lines: [
      "2 files of Essay are still kept aside on this computer, because the last sign-in did not finish bringing them back. They are not lost: the next sign-in here tries again.",
    ],
  },
  {
    why: "files and recording lost for good, beside an attempt with nothing to say",
    unsent: [attempt("Lab 1", { state: "submitted" }), attempt("Final", { lost_files: 2, lost_pieces: 4 })],
    lines: [
      "Part of the recording of Final could not be sent, because it is missing from this computer. It cannot be sent later.",
      "2 files of Final (attached files or the set-up photo) could not be brought back, because their copies on this computer are missing or damaged. They cannot be sent later.",
    ],
  },
])("says what stays kept aside or was lost: $why", async ({ unsent, lines }) => {
  const { card, region } = await cardListing(unsent);
  expect([...region.querySelectorAll("p")].map((p) => p.textContent)).toEqual(lines);
  // Said politely, never as an alert that interrupts the student.
  expect(card.querySelector("[role=alert], [aria-live=assertive]")).toBeNull();
});

it("keeps its region empty when no attempt has files kept aside or lost", async () => {
  const { region } = await cardListing([attempt("Midterm", { state: "submitted" }), attempt("Quiz 2", { state: "in_progress" })]);
  expect(region.textContent).toBe("");
});

// The card's own badge says what the lines below it say: files kept aside wait, and are counted with why.
it("never says all work is sent above files kept aside", async () => {
  const kept = { no_room: 1, unreadable: 0, not_returned: 2 };
  const { card } = await cardListing(
    [attempt("Midterm", { kept_files: 1, kept_because: "no_room" }), attempt("Essay", { kept_files: 2, kept_because: "not_returned" })],
    { running: true, waiting: 0, lastSentAt: null, kept },
  );
  await waitUntil(() => expect(card.querySelector(".badge")?.textContent).toBe("3 files kept aside: no disk space, not yet brought back"));
  expect(card.textContent).not.toContain("All work sent");
});
