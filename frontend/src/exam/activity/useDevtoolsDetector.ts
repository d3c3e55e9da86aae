// The developer-tools detector of the exam page: it runs on the whole "/attempt" route, the set-up
// included, and tells the page by two window events. While the tools are open the open event is raised at
// once and again every DEVTOOLS_REPEAT_MS, so a view mounted later (the exam after its start) still hears
// of tools opened before it; the exam's guards turn it into one report per opening.
import { useEffect } from "react";
import { useLatest } from "../../hooks/useLatest";
import { createDevtoolsDetector, DEVTOOLS_CHECK_MS, DEVTOOLS_REPEAT_MS, readWindowSizes, type WindowSizes } from "./devtoolsDetector";

export const DEVTOOLS_OPEN_EVENT = "kivo:devtools-open";
export const DEVTOOLS_CLOSED_EVENT = "kivo:devtools-closed";

// `read` gives the window's sizes; the real window's when not given.
export function useDevtoolsDetector(read: () => WindowSizes = readWindowSizes): void {
  const latestRead = useLatest(read);
  useEffect(() => {
    const detector = createDevtoolsDetector(() => latestRead.current());
    // The first look learns the window's frame at once: tools docked a moment after the route opened are
    // then measured against the window as it was, never taken for its frame.
    detector.check();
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
    return () => clearInterval(timer);
  }, [latestRead]);
}
