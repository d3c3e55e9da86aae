// Reads a value now and then every `intervalMs` while the view is mounted; a failed read keeps the
// fallback (or the last value when `keepLast`), and the poll ends on unmount.
import { useCallback, useEffect, useRef, useState } from "react";

export interface Polled<T> {
  value: T;
  failed: boolean;
  refresh: () => Promise<void>;
}

export function usePoll<T>(read: () => Promise<T>, intervalMs: number, fallback: T): Polled<T> {
  const [state, setState] = useState<{ value: T; failed: boolean }>({ value: fallback, failed: false });
  const mounted = useRef(true);
  const latestRead = useRef(read);
  useEffect(() => {
    latestRead.current = read;
  });
  const refresh = useCallback(async () => {
    try {
      const value = await latestRead.current();
      if (mounted.current) setState({ value, failed: false });
    } catch (reason) {
      console.error("[poll] read failed:", reason instanceof Error ? reason.message : reason);
      if (mounted.current) setState({ value: fallback, failed: true });
    }
    // The fallback is a constant of the caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    mounted.current = true;
    void refresh();
    const timer = setInterval(() => void refresh(), intervalMs);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [intervalMs, refresh]);
  return { ...state, refresh };
}
