// The window-activity logger of the exam: watches focus, visibility, closing and a few key combinations,
// and hands each taken event to the core at once; leaving the view flushes the core's batch.
import { useEffect, useRef } from "react";
import { flushActivityBatch, logActivityEvent, type ActivitySource } from "../../bridge/core";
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
  const clock = useRef(options.now ?? Date.now);
  useEffect(() => {
    clock.current = options.now ?? Date.now;
  });
  useEffect(() => {
    if (!enabled) return;
    const now = () => clock.current();
    const source: ActivitySource = { attemptId, examId: assessmentId, sessionId: attemptId, userId };
    const take = createActivityFilter(now);
    const observe = (event: ObservedEvent) => {
      const taken = take(event);
      if (!taken) return;
      logActivityEvent(source, taken.eventType, eventMetadata(taken.detail, taken.data), now()).catch((reason: unknown) =>
        console.warn(`[ActivityLogger] Could not log ${taken.eventType}:`, reason),
      );
    };
    const onVisibility = () => observe({ type: "visibility_change", visible: document.visibilityState === "visible" });
    const onFocus = () => observe({ type: "focus" });
    const onBlur = () => observe({ type: "blur" });
    const onBeforeUnload = () => observe({ type: "beforeunload" });
    const onResize = () => observe({ type: "resize" });
    const onPointerLeave = () => observe({ type: "pointer_leave" });
    const onKeyDown = (event: KeyboardEvent) => {
      const key = keyText(event);
      if (key) observe({ type: "keydown", key });
    };
    observe({ type: document.hasFocus() ? "focus" : "blur" });
    document.addEventListener("visibilitychange", onVisibility);
    document.documentElement.addEventListener("pointerleave", onPointerLeave);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    window.addEventListener("beforeunload", onBeforeUnload);
    window.addEventListener("resize", onResize);
    // Capture: the exam's own key handling must not hide a combination from the record.
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      document.documentElement.removeEventListener("pointerleave", onPointerLeave);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("beforeunload", onBeforeUnload);
      window.removeEventListener("resize", onResize);
      window.removeEventListener("keydown", onKeyDown, true);
      flushActivityBatch(source).catch((reason: unknown) => console.warn("[ActivityLogger] Could not flush the batch:", reason));
    };
  }, [enabled, attemptId, assessmentId, userId]);
}
