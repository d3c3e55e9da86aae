// A link the student followed out of the app (a file of an announcement, a support address) that this
// computer has no program to open: the core says so with "link-not-opened", and the page says it calmly,
// with the address, so that the student can open it another way.

// The most of the address shown; the rest is cut with an ellipsis.
const SHOWN_ADDRESS_LENGTH = 160;

export function linkNotOpenedText(payload: unknown): string {
  const url = (payload as { url?: unknown } | null)?.url;
  // Control characters are dropped: the address is shown as text on one line.
  const where = typeof url === "string" ? [...url].filter((c) => c >= " " && c !== "\u007f").join("") : "";
  const shown = where.length > SHOWN_ADDRESS_LENGTH ? `${where.slice(0, SHOWN_ADDRESS_LENGTH)}…` : where;
  const program = where.startsWith("mailto:") ? "e-mail program" : "web browser";
  return shown
    ? `This computer has no ${program} to open the link. Its address is ${shown}`
    : `This computer has no ${program} to open the link.`;
}
