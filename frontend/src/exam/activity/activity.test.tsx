// @vitest-environment happy-dom
// The window-activity logger and the security guards, driven through real window events against a fake
// shell: what reaches the core, with which texts, how often, and what the student is told.
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fakeShell";
import { keyText } from "./activityLog";
import { useExamSecurity } from "./useExamSecurity";
import { DEVTOOLS_CLOSED_EVENT, DEVTOOLS_OPEN_EVENT, useDevtoolsDetector } from "./useDevtoolsDetector";
import { useActivityLogger } from "./useActivityLogger";
import type { WindowSizes } from "./devtoolsDetector";
import { keyViolation } from "./guards";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let shell: FakeShell;
let root: Root | null = null;

beforeEach(() => {
  shell = new FakeShell().install();
  shell.answer("log_activity_event", null).answer("flush_activity_batch", null).answer("save_activity_event", null);
});

afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Mounted once (no double effects), so every call the hook makes is counted once.
function render(node: React.ReactNode): void {
  const container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  act(() => root!.render(node));
}

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

function press(init: KeyboardEventInit, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(event));
  return event;
}

describe("window-activity logger", () => {
  let clock = 0;
  const now = () => clock;

  function Logger({ enabled = true }: { enabled?: boolean }) {
    useActivityLogger({ enabled, attemptId: "att_1", assessmentId: "asm_1", userId: "u1", now });
    return null;
  }

  const logged = () => shell.calls("log_activity_event").map((call) => ({ type: call.eventType, metadata: JSON.parse(call.metadata as string) }));

  beforeEach(() => {
    clock = 100_000;
  });

  it("starts with the current focus and sends each taken event at once with the exact texts", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    render(<Logger />);
    await settle();
    expect(shell.calls("log_activity_event")).toEqual([
      {
        attemptId: "att_1",
        examId: "asm_1",
        sessionId: "att_1",
        userId: "u1",
        eventType: "blur",
        metadata: JSON.stringify({ focused: false, detail: "Window lost focus" }),
        timestamp: 100_000,
      },
    ]);

    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    act(() => void window.dispatchEvent(new Event("beforeunload")));
    clock += 2_000;
    act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(logged().slice(1)).toEqual([
      { type: "visibility_change", metadata: { visible: false, detail: "Left the tab or minimized the window" } },
      { type: "visibility_change", metadata: { visible: true, detail: "Returned to the exam tab" } },
      { type: "beforeunload", metadata: { detail: "Attempted to close or reload the page" } },
      { type: "focus", metadata: { focused: true, detail: "Window regained focus" } },
    ]);
  });

  it("sends focus and blur together at most once per 2,000 ms", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    render(<Logger />);
    const focusTimes = () => shell.calls("log_activity_event").map((call) => [call.eventType, call.timestamp]);
    clock += 2_500;
    act(() => void window.dispatchEvent(new Event("blur")));
    // A second blur 1,500 ms later, and a focus in the same span, are not sent.
    clock += 1_500;
    act(() => void window.dispatchEvent(new Event("blur")));
    clock += 400;
    act(() => void window.dispatchEvent(new Event("focus")));
    // 2,000 ms after the last sent one the next goes through.
    clock += 100;
    act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(focusTimes()).toEqual([
      ["focus", 100_000],
      ["blur", 102_500],
      ["focus", 104_500],
    ]);
  });

  it("never sends resize or pointer leave, and sends nothing when switched off", async () => {
    render(<Logger />);
    await settle();
    const before = shell.calls("log_activity_event").length;
    act(() => {
      window.dispatchEvent(new Event("resize"));
      document.documentElement.dispatchEvent(new Event("pointerleave"));
    });
    await settle();
    expect(shell.calls("log_activity_event")).toHaveLength(before);
    act(() => root!.unmount());
    root = null;
    shell.posted.length = 0;

    render(<Logger enabled={false} />);
    act(() => void window.dispatchEvent(new Event("beforeunload")));
    press({ key: "F5" });
    await settle();
    expect(shell.posted).toEqual([]);
  });

  it.each([
    [{ key: "F12" }, "F12"],
    [{ key: "F5" }, "F5"],
    [{ key: "Tab" }, "Tab"],
    [{ key: "Tab", altKey: true }, "Alt+Tab"],
    [{ key: "r", ctrlKey: true }, "Ctrl+R"],
    [{ key: "t", ctrlKey: true }, "Ctrl+T"],
    [{ key: "w", ctrlKey: true }, "Ctrl+W"],
    [{ key: "I", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+I"],
  ])("takes the key combination %j as %s", async (init, text) => {
    render(<Logger />);
    press(init);
    await settle();
    const keys = logged().filter((event) => event.type === "keydown");
    expect(keys).toEqual([{ type: "keydown", metadata: { key: text, detail: `Key combination pressed: ${text}` } }]);
  });

  it.each([
    [{ key: "a" }],
    [{ key: "Tab", shiftKey: true }],
    [{ key: "c", ctrlKey: true }],
    [{ key: "r", metaKey: true }],
    [{ key: "Control", ctrlKey: true }],
    [{ key: "F11" }],
  ])("leaves the key combination %j out", async (init) => {
    render(<Logger />);
    press(init);
    await settle();
    expect(logged().filter((event) => event.type === "keydown")).toEqual([]);
  });

  it("flushes the batch with the attempt, assessment, session and user when the view goes", async () => {
    render(<Logger />);
    await settle();
    expect(shell.calls("flush_activity_batch")).toEqual([]);
    act(() => root!.unmount());
    root = null;
    await settle();
    expect(shell.calls("flush_activity_batch")).toEqual([{ attemptId: "att_1", examId: "asm_1", sessionId: "att_1", userId: "u1" }]);
    // Nothing is observed after leaving.
    act(() => void window.dispatchEvent(new Event("beforeunload")));
    await settle();
    expect(logged().map((event) => event.type)).toEqual(["focus"]);
  });

  it("writes modifiers in a fixed order whatever the key's case", () => {
    expect(keyText({ key: "i", ctrlKey: true, altKey: true, shiftKey: true, metaKey: false })).toBe("Ctrl+Alt+Shift+I");
    expect(keyText({ key: "Shift", ctrlKey: false, altKey: false, shiftKey: true, metaKey: false })).toBeNull();
  });
});

describe("exam security", () => {
  let warnings: string[];
  let sizes: WindowSizes;

  function Guards() {
    useExamSecurity({ enabled: true, attemptId: "att_1", warn: (message) => warnings.push(message) });
    return null;
  }

  // The route's detector, on sizes the test sets.
  function Detector() {
    useDevtoolsDetector(() => sizes);
    return null;
  }

  const violations = () =>
    shell.calls("save_activity_event").map((call) => {
      expect(call.attemptId).toBe("att_1");
      expect(call.eventType).toBe("suspicious_activity");
      return (JSON.parse(call.metadata as string) as { violationType: string }).violationType;
    });

  let field: HTMLTextAreaElement;
  let editable: HTMLDivElement;
  let plain: HTMLParagraphElement;

  beforeEach(() => {
    warnings = [];
    sizes = { outerWidth: 1280, outerHeight: 800, innerWidth: 1280, innerHeight: 760 };
    document.body.innerHTML = "";
    field = document.createElement("textarea");
    editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    editable.append(document.createElement("span"));
    plain = document.createElement("p");
    document.body.append(field, editable, plain);
  });

  function fire(type: string, target: EventTarget): Event {
    const event = new Event(type, { bubbles: true, cancelable: true });
    act(() => void target.dispatchEvent(event));
    return event;
  }

  it.each([
    ["contextmenu", "context_menu"],
    ["dragstart", "drag"],
    ["drop", "drop"],
  ])("stops %s anywhere and reports %s with the student's message", async (type, violation) => {
    render(<Guards />);
    const event = fire(type, field);
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(violations()).toEqual([violation]);
    const detail = (JSON.parse(shell.calls("save_activity_event")[0].metadata as string) as { detail: string }).detail;
    expect(warnings).toEqual([detail]);
  });

  it.each(["copy", "cut", "paste"])("lets %s work in answer fields and stops it elsewhere", async (type) => {
    render(<Guards />);
    expect(fire(type, field).defaultPrevented).toBe(false);
    expect(fire(type, editable.firstChild!).defaultPrevented).toBe(false);
    expect(fire(type, plain).defaultPrevented).toBe(true);
    await settle();
    expect(violations()).toEqual([type]);
    expect(warnings).toHaveLength(1);
  });

  it.each([
    [{ key: "F12" }, "field", "devtools_shortcut"],
    [{ key: "I", code: "KeyI", ctrlKey: true, shiftKey: true }, "field", "devtools_shortcut"],
    [{ key: "J", code: "KeyJ", ctrlKey: true, shiftKey: true }, "plain", "devtools_shortcut"],
    [{ key: "C", code: "KeyC", ctrlKey: true, shiftKey: true }, "field", "devtools_shortcut"],
    [{ key: "ˆ", code: "KeyI", metaKey: true, altKey: true }, "plain", "devtools_shortcut"],
    [{ key: "u", code: "KeyU", ctrlKey: true }, "field", "view_source"],
    [{ key: "u", code: "KeyU", metaKey: true }, "plain", "view_source"],
    [{ key: "p", code: "KeyP", ctrlKey: true }, "field", "print_shortcut"],
    [{ key: "p", code: "KeyP", metaKey: true }, "plain", "print_shortcut"],
    [{ key: "c", code: "KeyC", ctrlKey: true }, "plain", "clipboard_shortcut"],
    [{ key: "v", code: "KeyV", metaKey: true }, "plain", "clipboard_shortcut"],
    [{ key: "x", code: "KeyX", ctrlKey: true }, "plain", "clipboard_shortcut"],
    [{ key: "c", code: "KeyC", ctrlKey: true }, "field", null],
    [{ key: "v", code: "KeyV", ctrlKey: true }, "editable", null],
    [{ key: "a", code: "KeyA", ctrlKey: true }, "plain", null],
    [{ key: "i", code: "KeyI", ctrlKey: true }, "plain", null],
    [{ key: "F5" }, "plain", null],
  ] as const)("key %j in %s → %s", async (init, where, violation) => {
    render(<Guards />);
    const target = { field, editable: editable.firstChild!, plain }[where];
    const event = press(init, target);
    await settle();
    expect(event.defaultPrevented).toBe(violation !== null);
    expect(violations()).toEqual(violation ? [violation] : []);
  });

  it("keyViolation reads the letter from the physical key when Alt changes the character", () => {
    const press = { key: "Dead", code: "KeyJ", ctrlKey: false, metaKey: true, altKey: true, shiftKey: false };
    expect(keyViolation(press, true)).toBe("devtools_shortcut");
  });

  it("raises the open event at once and every 2,000 ms, reports one opening, and raises closed when the tools go", async () => {
    vi.useFakeTimers();
    const raised: string[] = [];
    const onOpen = () => raised.push("open");
    const onClosed = () => raised.push("closed");
    window.addEventListener(DEVTOOLS_OPEN_EVENT, onOpen);
    window.addEventListener(DEVTOOLS_CLOSED_EVENT, onClosed);
    try {
      render(
        <>
          <Detector />
          <Guards />
        </>,
      );
      const tick = (times = 1) => act(() => void vi.advanceTimersByTime(1_000 * times));
      tick(3);
      expect(raised).toEqual([]);

      // The tools dock at the bottom: the viewport loses 300 px while the window keeps its size.
      sizes = { ...sizes, innerHeight: 460 };
      tick(); // first sight: not yet
      expect(raised).toEqual([]);
      tick(); // second check in a row: open at once
      expect(raised).toEqual(["open"]);
      tick();
      expect(raised).toEqual(["open"]);
      tick();
      expect(raised).toEqual(["open", "open"]);
      tick(2);
      expect(raised).toEqual(["open", "open", "open"]);
      sizes = { ...sizes, innerHeight: 760 };
      tick();
      expect(raised).toEqual(["open", "open", "open", "closed"]);
      tick(4);
      expect(raised).toHaveLength(4);

      // A second opening is a second report.
      sizes = { ...sizes, innerWidth: 900 };
      tick(2);
      expect(raised.at(-1)).toBe("open");
      await settle();
      expect(violations()).toEqual(["devtools_open", "devtools_open"]);
      expect(warnings).toHaveLength(2);
    } finally {
      window.removeEventListener(DEVTOOLS_OPEN_EVENT, onOpen);
      window.removeEventListener(DEVTOOLS_CLOSED_EVENT, onClosed);
    }
  });

  it("reports tools opened during the set-up once the exam's guards are mounted", async () => {
    vi.useFakeTimers();
    let showExam: (shown: boolean) => void = () => undefined;
    function Route() {
      const [exam, setExam] = useState(false);
      showExam = setExam;
      return (
        <>
          <Detector />
          {exam && <Guards />}
        </>
      );
    }
    render(<Route />);
    const tick = (times = 1) => act(() => void vi.advanceTimersByTime(1_000 * times));
    // Docked within the route's first second, before any timed check: still measured against the window.
    sizes = { ...sizes, innerHeight: 460 };
    tick(3);
    await settle();
    expect(violations()).toEqual([]);

    act(() => showExam(true));
    tick(2);
    await settle();
    expect(violations()).toEqual(["devtools_open"]);
    tick(6);
    await settle();
    expect(violations()).toEqual(["devtools_open"]);
  });

  it("does not fire when the window is resized, maximized or briefly out of step with its viewport", () => {
    vi.useFakeTimers();
    const raised: string[] = [];
    const onOpen = () => raised.push("open");
    window.addEventListener(DEVTOOLS_OPEN_EVENT, onOpen);
    try {
      render(<Detector />);
      const tick = () => act(() => void vi.advanceTimersByTime(1_000));
      tick();
      // Maximized: both grow together, the frame stays 40 px.
      sizes = { outerWidth: 1920, outerHeight: 1080, innerWidth: 1920, innerHeight: 1040 };
      tick();
      // One check sees the window grown before the viewport follows.
      sizes = { outerWidth: 1920, outerHeight: 1080, innerWidth: 1280, innerHeight: 760 };
      tick();
      sizes = { outerWidth: 1920, outerHeight: 1080, innerWidth: 1920, innerHeight: 1040 };
      tick();
      tick();
      expect(raised).toEqual([]);
    } finally {
      window.removeEventListener(DEVTOOLS_OPEN_EVENT, onOpen);
    }
  });
});
