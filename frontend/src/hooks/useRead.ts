// Reads a value when the view mounts and again whenever it asks (`refresh`), never on a timer: a value the
// core announces the changes of is read when told; a failed read shows the fallback.
import { useCallback, useEffect, useRef, useState } from "react";
import { isEndedSignIn } from "../services/core";
import { useLatest } from "./useLatest";

export interface Polled<T> {
  value: T;
  failed: boolean;
  // Whether `value` is what the last read answered: false before the first answer and after a failure, when it
  // is only the fallback, which a view must not tell as a fact.
  answered: boolean;
  refresh: () => Promise<void>;
}

export function useRead<T>(read: () => Promise<T>, fallback: T): Polled<T> {
  const [state, setState] = useState<{ value: T; failed: boolean; answered: boolean }>({
    value: fallback,
    failed: false,
    answered: false,
  });
  const mounted = useRef(true);
  const latest = useLatest({ read, fallback });
  const refresh = useCallback(async () => {
    try {
      const value = await latest.current.read();
      if (mounted.current) setState({ value, failed: false, answered: true });
    } catch (reason) {
      // A read made as its sign-in was ending is no failure: the next one goes under the new sign-in.
      if (isEndedSignIn(reason)) return;
      console.error("[poll] read failed:", reason instanceof Error ? reason.message : reason);
      if (mounted.current) setState({ value: latest.current.fallback, failed: true, answered: false });
    }
  }, [latest]);
  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);
  return { ...state, refresh };
}
