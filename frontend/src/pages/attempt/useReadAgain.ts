// A read that stays fresh for a while: when the student comes back to the window after that, it is read
// again (a read on mount and a stale mark always read again anyway).
import { useEffect, useRef } from "react";
import type { Loadable } from "../../hooks/useLoad";

export function useReadAgainWhenOld(load: Loadable<unknown>, freshMs: number, now: () => number = Date.now): void {
  const readAt = useRef(now());
  const latest = useRef(load);
  latest.current = load;
  useEffect(() => {
    if (!load.loading) readAt.current = now();
  }, [load.loading, load.data, now]);
  useEffect(() => {
    const check = () => {
      if (document.visibilityState === "hidden" || latest.current.loading) return;
      if (now() - readAt.current >= freshMs) latest.current.reload();
    };
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", check);
    return () => {
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", check);
    };
  }, [freshMs, now]);
}
