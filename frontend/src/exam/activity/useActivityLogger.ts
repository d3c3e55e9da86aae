// The window-activity logger of the exam: watches focus, visibility, closing and a few key combinations,
// and hands each taken event to the core at once; leaving the view flushes the core's batch. Both go under the
// sign-in the view opened in: nothing the window does after its student signed out is logged as theirs or
// as the next student's.
import { useEffect } from "react";
import { flushActivityBatch, logActivityEvent, signInNow, unlessEnded, type ActivitySource } from "../../services/core";
import { useLatest } from "../../hooks/useLatest";
import { eventMetadata } from "../events";
import { createActivityFilter, keyText, type ObservedEvent } from "./activityLog";

export interface ActivityLoggerOptions {
  enabled: boolean;
  attemptId: string;
  assessmentId: string;
  userId: string | null;
  // The clock of the throttling and of the events' times; the system clock when not given.
  now?: () => number;
}

export function useActivityLogger(options: ActivityLoggerOptions): void {
  const { enabled, attemptId, assessmentId, userId } = options;
  const clock = useLatest(options.now ?? Date.now);
  useEffect(() => {
    if (!enabled) return;
    const now = () => clock.current();
    const source: ActivitySource = { attemptId, examId: assessmentId, sessionId: attemptId, userId };
    const signIn = signInNow();
    const take = createActivityFilter(now);
    const observe = (event: ObservedEvent) => {
      const taken = take(event);
      if (!taken) return;
      logActivityEvent(source, taken.eventType, eventMetadata(taken.detail, taken.data), now(), signIn).catch(
        unlessEnded((reason) => console.warn(`[ActivityLogger] Could not log ${taken.eventType}:`, reason)),
      );
    };
    const onKeyDown = (event: Event) => {
      const key = keyText(event as KeyboardEvent);
      if (key) observe({ type: "keydown", key });
    };
    // Keys in the capture phase: the exam's own key handling must not hide a combination from the record.
    const listeners: [EventTarget, string, (event: Event) => void, boolean][] = [
      [document, "visibilitychange", () => observe({ type: "visibility_change", visible: document.visibilityState === "visible" }), false],
      [document.documentElement, "pointerleave", () => observe({ type: "pointer_leave" }), false],
      [window, "focus", () => observe({ type: "focus" }), false],
      [window, "blur", () => observe({ type: "blur" }), false],
      [window, "beforeunload", () => observe({ type: "beforeunload" }), false],
      [window, "resize", () => observe({ type: "resize" }), false],
      [window, "keydown", onKeyDown, true],
    ];
    observe({ type: document.hasFocus() ? "focus" : "blur" });
    for (const [target, type, listener, capture] of listeners) target.addEventListener(type, listener, capture);
    return () => {
      for (const [target, type, listener, capture] of listeners) target.removeEventListener(type, listener, capture);
      flushActivityBatch(source, signIn).catch(unlessEnded((reason) => console.warn("[ActivityLogger] Could not flush the batch:", reason)));
    };
  }, [enabled, attemptId, assessmentId, userId, clock]);
}
