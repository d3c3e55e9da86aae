// Keeping the keyboard inside a part of the page that sits over the rest (a dialog, the folded navigation).

export const FOCUSABLE =
  "a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex='-1'])";

// The controls the keyboard reaches inside `roots`, in the order given and then in the page's order.
export function focusablesIn(...roots: (HTMLElement | null | undefined)[]): HTMLElement[] {
  return roots.flatMap((root) => (root ? [...(root.matches(FOCUSABLE) ? [root] : []), ...root.querySelectorAll<HTMLElement>(FOCUSABLE)] : []));
}

// Tab and Shift+Tab go round `controls` (in the page's order, with what lies between them inert): from the
// last to the first, from the first to the last, and from anywhere outside them to the first (or the last,
// going back); between them the browser steps as usual. Answers whether there was a control.
export function keepTabAmong(controls: HTMLElement[], event: KeyboardEvent): boolean {
  if (controls.length === 0) return false;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const at = controls.indexOf(document.activeElement as HTMLElement);
  if (event.shiftKey && at <= 0) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (at === -1 || at === controls.length - 1)) {
    event.preventDefault();
    first.focus();
  }
  return true;
}
