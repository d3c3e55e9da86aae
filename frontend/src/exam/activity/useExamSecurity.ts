// The exam's security guards: stops the context menu, dragging and dropping, developer-tools, view-source
// and print shortcuts, and the clipboard outside the answer fields; reports developer tools that the
// route's detector found open. Each stopped action is one "suspicious_activity" for the core and a word to
// the student.
import { useEffect } from "react";
import { useLatest } from "../../hooks/useLatest";
import { saveActivityEvent } from "../events";
import { isAnswerField, keyViolation, VIOLATION_MESSAGE, type Violation } from "./guards";
import { DEVTOOLS_CLOSED_EVENT, DEVTOOLS_OPEN_EVENT } from "./useDevtoolsDetector";

export interface ExamSecurityOptions {
  enabled: boolean;
  attemptId: string;
  // Shows the student why an action was stopped.
  warn: (message: string) => void;
}

export function useExamSecurity(options: ExamSecurityOptions): void {
  const { enabled, attemptId } = options;
  const latest = useLatest(options);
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

    return () => {
      for (const [type, listener] of listeners) document.removeEventListener(type, listener, true);
      window.removeEventListener(DEVTOOLS_OPEN_EVENT, onOpen);
      window.removeEventListener(DEVTOOLS_CLOSED_EVENT, onClosed);
    };
  }, [enabled, attemptId, latest]);
}
