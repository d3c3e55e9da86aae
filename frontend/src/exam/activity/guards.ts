// Which actions the exam stops outside the student's answers, and what the student is told about each.

export type Violation =
  | "devtools_open"
  | "context_menu"
  | "drag"
  | "drop"
  | "devtools_shortcut"
  | "view_source"
  | "clipboard_shortcut"
  | "print_shortcut"
  | "copy"
  | "cut"
  | "paste";

export const VIOLATION_MESSAGE: Record<Violation, string> = {
  devtools_open: "Developer tools were opened. Close them to go on with your exam.",
  context_menu: "The right-click menu is turned off during the exam.",
  drag: "Dragging content is turned off during the exam.",
  drop: "Dropping content into the exam is turned off.",
  devtools_shortcut: "Developer tools are not available during the exam.",
  view_source: "Viewing the page source is not available during the exam.",
  clipboard_shortcut: "Copy and paste work only inside your answers.",
  print_shortcut: "Printing is turned off during the exam.",
  copy: "Copying works only inside your answers.",
  cut: "Cutting works only inside your answers.",
  paste: "Pasting works only inside your answers.",
};

// Where the student writes: inputs, text areas, selects and editable content keep their clipboard.
export function isAnswerField(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== "function") return false;
  const element = target as HTMLElement;
  if (element.isContentEditable) return true;
  return element.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])") !== null;
}

export interface GuardedKey {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// The letter of a key press: from the physical key where known, since Alt and Shift change `key`.
function letterOf(press: GuardedKey): string {
  const physical = /^Key([A-Z])$/.exec(press.code ?? "");
  return physical ? physical[1] : press.key.toUpperCase();
}

// The violation of a key press, given whether it happened inside an answer field; null lets it through.
export function keyViolation(press: GuardedKey, inAnswerField: boolean): Violation | null {
  if (press.key === "F12") return "devtools_shortcut";
  const letter = letterOf(press);
  const inspector = ["I", "J", "C"].includes(letter);
  if (inspector && press.ctrlKey && press.shiftKey) return "devtools_shortcut";
  if (inspector && press.metaKey && press.altKey) return "devtools_shortcut";
  const command = press.ctrlKey || press.metaKey;
  if (!command) return null;
  if (letter === "U") return "view_source";
  if (letter === "P") return "print_shortcut";
  if (["C", "X", "V"].includes(letter) && !inAnswerField) return "clipboard_shortcut";
  return null;
}
