// The exam's security guards: stops the context menu, dragging and dropping, developer-tools, view-source
// and print shortcuts, and the clipboard outside the answer fields; watches for docked developer tools.
// Each stopped action is one "suspicious_activity" for the core and a word to the student.
import { useEffect, useRef } from "react";
import { saveActivityEvent } from "../events";
import { createDevtoolsDetector, DEVTOOLS_CHECK_MS, DEVTOOLS_REPEAT_MS, readWindowSizes, type WindowSizes } from "./devtoolsDetector";
import { isAnswerField, keyViolation, VIOLATION_MESSAGE, type Violation } from "./guards";

export const DEVTOOLS_OPEN_EVENT = "kivo:devtools-open";
export const DEVTOOLS_CLOSED_EVENT = "kivo:devtools-closed";

export interface ExamSecurityOptions {
  enabled: boolean;
  attemptId: string;
  // Shows the student why an action was stopped.
  warn: (message: string) => void;
  // The window's sizes for the developer-tools detector; the real window's when not given.
  readWindowSizes?: () => WindowSizes;
}

export function useExamSecurity(options: ExamSecurityOptions): void {
  const { enabled, attemptId } = options;
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });
  useEffect(() => {
    if (!enabled) return;
    const report = (violation: Violation) => {
      const message = VIOLATION_MESSAGE[violation];
      latest.current.warn(message);
      void saveActivityEvent(attemptId, "suspicious_activity", message, { violationType: violation });
    };
    const stop = (violation: Violation) => (event: Event) => {
      event.preventDefault();
      report(violation);
    };
    const clipboard = (violation: Violation) => (event: Event) => {
      if (isAnswerField(event.target)) return;
      event.preventDefault();
      report(violation);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      const violation = keyViolation(event, isAnswerField(event.target));
      if (!violation) return;
      event.preventDefault();
      event.stopPropagation();
      report(violation);
    };
    const listeners: [string, (event: Event) => void][] = [
      ["contextmenu", stop("context_menu")],
      ["dragstart", stop("drag")],
      ["drop", stop("drop")],
      ["copy", clipboard("copy")],
      ["cut", clipboard("cut")],
      ["paste", clipboard("paste")],
      ["keydown", onKeyDown as (event: Event) => void],
    ];
    // Capture on the document: the guards see an action before any part of the page can keep it.
    for (const [type, listener] of listeners) document.addEventListener(type, listener, true);

    // One "devtools_open" per opening, however often the open event repeats.
    let reportedOpening = false;
    const onOpen = () => {
      if (reportedOpening) return;
      reportedOpening = true;
      report("devtools_open");
    };
    const onClosed = () => {
      reportedOpening = false;
    };
    window.addEventListener(DEVTOOLS_OPEN_EVENT, onOpen);
    window.addEventListener(DEVTOOLS_CLOSED_EVENT, onClosed);
    const detector = createDevtoolsDetector(() => (latest.current.readWindowSizes ?? readWindowSizes)());
    let lastRaised = 0;
    let elapsed = 0;
    const timer = setInterval(() => {
      elapsed += DEVTOOLS_CHECK_MS;
      const change = detector.check();
      if (change === "closed") window.dispatchEvent(new CustomEvent(DEVTOOLS_CLOSED_EVENT));
      if (!detector.isOpen()) return;
      if (change === "opened" || elapsed - lastRaised >= DEVTOOLS_REPEAT_MS) {
        lastRaised = elapsed;
        window.dispatchEvent(new CustomEvent(DEVTOOLS_OPEN_EVENT));
      }
    }, DEVTOOLS_CHECK_MS);

    return () => {
      for (const [type, listener] of listeners) document.removeEventListener(type, listener, true);
      window.removeEventListener(DEVTOOLS_OPEN_EVENT, onOpen);
      window.removeEventListener(DEVTOOLS_CLOSED_EVENT, onClosed);
      clearInterval(timer);
    };
  }, [enabled, attemptId]);
}
