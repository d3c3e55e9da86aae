// The caller's value as of the latest render, for effects and timers that call it without starting again
// each time the caller passes a new one. It is brought up to date in an effect, so call this before the
// effects that read it: effects run in the order they were declared.
import { useEffect, useRef, type RefObject } from "react";

export function useLatest<T>(value: T): RefObject<T> {
  const latest = useRef(value);
  useEffect(() => {
    latest.current = value;
  });
  return latest;
}
