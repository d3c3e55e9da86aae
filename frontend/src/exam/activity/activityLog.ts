// What the window-activity logger hands to the core: which window events are taken, how often, and the
// detail text each carries. The hook wires the window to it; the rules live here so they run on a clock.

export type ObservedEvent =
  | { type: "visibility_change"; visible: boolean }
  | { type: "focus" }
  | { type: "blur" }
  | { type: "beforeunload" }
  | { type: "keydown"; key: string }
  | { type: "resize" }
  | { type: "pointer_leave" };

export interface TakenEvent {
  eventType: string;
  detail: string;
  data: Record<string, unknown>;
}

// Focus and blur together: a window that flickers between them gives one event per this span.
export const FOCUS_THROTTLE_MS = 2_000;

// The only key combinations worth a record: reload, new or closed tab, developer tools, leaving the window.
export const TAKEN_KEYS: ReadonlySet<string> = new Set(["F12", "F5", "Tab", "Alt+Tab", "Ctrl+R", "Ctrl+T", "Ctrl+W", "Ctrl+Shift+I"]);

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// "Ctrl+", "Alt+" and "Shift+" as pressed, then the key (a letter in capitals); null for a key that is
// only a modifier or is held with the command key, which no taken combination uses.
export function keyText(press: KeyPress): string | null {
  if (press.metaKey || ["Control", "Alt", "Shift", "Meta"].includes(press.key)) return null;
  const key = press.key.length === 1 ? press.key.toUpperCase() : press.key;
  return `${press.ctrlKey ? "Ctrl+" : ""}${press.altKey ? "Alt+" : ""}${press.shiftKey ? "Shift+" : ""}${key}`;
}

function describe(event: ObservedEvent): TakenEvent | null {
  switch (event.type) {
    case "visibility_change":
      return {
        eventType: "visibility_change",
        detail: event.visible ? "Returned to the exam tab" : "Left the tab or minimized the window",
        data: { visible: event.visible },
      };
    case "focus":
      return { eventType: "focus", detail: "Window regained focus", data: { focused: true } };
    case "blur":
      return { eventType: "blur", detail: "Window lost focus", data: { focused: false } };
    case "beforeunload":
      return { eventType: "beforeunload", detail: "Attempted to close or reload the page", data: {} };
    case "keydown":
      return TAKEN_KEYS.has(event.key)
        ? { eventType: "keydown", detail: `Key combination pressed: ${event.key}`, data: { key: event.key } }
        : null;
    case "resize":
    case "pointer_leave":
      // Observed, but too frequent and too harmless to send.
      return null;
  }
}

// Decides, event by event, what is taken; `now` is the logger's clock.
export function createActivityFilter(now: () => number) {
  let lastFocusChange: number | null = null;
  return (event: ObservedEvent): TakenEvent | null => {
    const taken = describe(event);
    if (!taken) return null;
    if (event.type === "focus" || event.type === "blur") {
      const at = now();
      if (lastFocusChange !== null && at - lastFocusChange < FOCUS_THROTTLE_MS) return null;
      lastFocusChange = at;
    }
    return taken;
  };
}
