// Reads a value now and then every `intervalMs` while the view is mounted (useRead on a timer); the poll
// ends on unmount.
import { useEffect } from "react";
import { useRead, type Polled } from "./useRead";

export type { Polled } from "./useRead";

export function usePoll<T>(read: () => Promise<T>, intervalMs: number, fallback: T): Polled<T> {
  const polled = useRead(read, fallback);
  const { refresh } = polled;
  useEffect(() => {
    const timer = setInterval(() => void refresh(), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs, refresh]);
  return polled;
}
