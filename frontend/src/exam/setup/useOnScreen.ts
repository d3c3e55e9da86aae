// Whether an element can be seen: inside the viewport and in a window that is not hidden. The set-up's
// live views (the camera preview, the level meter) draw only while it can, so a page scrolled past them or
// a minimised window costs nothing.
import { useEffect, useState, type RefObject } from "react";

function windowShown(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

export function useOnScreen(element: RefObject<Element | null>): boolean {
  // Counted as in view until the observer says otherwise: a view that has never been laid out is about
  // to be, and where the observer is missing nothing is held back.
  const [inView, setInView] = useState(true);
  const [shown, setShown] = useState(windowShown);

  useEffect(() => {
    const target = element.current;
    if (!target || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      const last = entries[entries.length - 1];
      if (last) setInView(last.isIntersecting);
    });
    observer.observe(target);
    return () => observer.disconnect();
  }, [element]);

  useEffect(() => {
    const follow = () => setShown(windowShown());
    document.addEventListener("visibilitychange", follow);
    return () => document.removeEventListener("visibilitychange", follow);
  }, []);

  return inView && shown;
}
