// What the student is told of an attempt's files that this computer still keeps aside or has lost for good: the
// same words in the sign-out dialog and on the dashboard after a sign-in, and in short in the header, the
// dashboard's badge and the tray (whose line the core words the same way).
import type { KeptAside, KeptBecause, UnsentWork } from "../services/core";

// An attempt whose recording lost pieces: nothing promises to send them.
export function lostLine(work: UnsentWork): string | null {
  return work.lost_pieces > 0
    ? `Part of the recording of ${work.title} could not be sent, because it is missing from this computer. It cannot be sent later.`
    : null;
}

// An attempt whose attached files or set-up photo were lost: nothing promises them back.
export function lostFilesLine(work: UnsentWork): string | null {
  const count = work.lost_files;
  if (count <= 0) return null;
  return count === 1
    ? `1 file of ${work.title} (an attached file or the set-up photo) could not be brought back, because its copy on this computer is missing or damaged. It cannot be sent later.`
    : `${count} files of ${work.title} (attached files or the set-up photo) could not be brought back, because their copies on this computer are missing or damaged. They cannot be sent later.`;
}

// Why files stay aside, and when they come back: no room to bring them back, a copy that could not be read just
// now, or a return not made yet.
const KEPT_BECAUSE: Record<KeptBecause, { one: string; many: string }> = {
  no_room: {
    one: "there was not enough free disk space to bring it back. It comes back the next time you sign in here, once there is room.",
    many: "there was not enough free disk space to bring them back. They come back the next time you sign in here, once there is room.",
  },
  unreadable: {
    one: "this computer could not read it just now. It is not lost: it comes back the next time you sign in here.",
    many: "this computer could not read them just now. They are not lost: they come back the next time you sign in here.",
  },
  not_returned: {
    one: "the last sign-in did not finish bringing it back. It is not lost: the next sign-in here tries again.",
    many: "the last sign-in did not finish bringing them back. They are not lost: the next sign-in here tries again.",
  },
};

// Each reason in a few words, in this order, for a line that says them all.
const KEPT_BECAUSE_SHORT: [KeptBecause, string][] = [
  ["no_room", "no disk space"],
  ["unreadable", "unreadable for now"],
  ["not_returned", "not yet brought back"],
];

// The student's files kept aside in one short line, how many and each reason why; null with none kept.
export function keptAsideText(kept: KeptAside): string | null {
  const total = kept.no_room + kept.unreadable + kept.not_returned;
  if (total <= 0) return null;
  const why = KEPT_BECAUSE_SHORT.filter(([reason]) => kept[reason] > 0).map(([, words]) => words);
  return `${total} file${total === 1 ? "" : "s"} kept aside: ${why.join(", ")}`;
}

// An attempt whose files the last sign-in could not bring back: they stay aside, and a later
// sign-in brings them back.
export function keptLine(work: UnsentWork): string | null {
  const count = work.kept_files;
  if (count <= 0) return null;
  const because = KEPT_BECAUSE[work.kept_because];
  return count === 1
    ? `1 file of ${work.title} is still kept aside on this computer, because ${because.one}`
    : `${count} files of ${work.title} are still kept aside on this computer, because ${because.many}`;
}

// The lines of one kind, by attempt; an attempt with nothing of that kind to say is left out.
export function linesOf(unsent: UnsentWork[], say: (work: UnsentWork) => string | null): { key: string; line: string }[] {
  return unsent.flatMap((work) => {
    const line = say(work);
    return line === null ? [] : [{ key: work.attempt_id, line }];
  });
}

// Everything there is to say of kept and lost files: files still kept aside first, then what was lost.
export function keptWorkLines(unsent: UnsentWork[]): { key: string; line: string }[] {
  return [keptLine, lostLine, lostFilesLine].flatMap((say) => linesOf(unsent, say));
}
