// A one-shot read for a view, read again when its inputs change, when asked, or when the stale mark of its
// cache key moves on.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { isEndedSignIn } from "../services/core";
import { staleMarks } from "../services/runtime";
import { useLatest } from "./useLatest";

// What a read is named by (ids, a minute's clock, a round): plain values, compared by value, so that a
// view passing a new closure for the same inputs does not read again.
// A read as a view shows it: its data once there, its error, and whether it is under way.
export interface Loadable<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
  reload: () => void;
}

export type LoadInput = string | number | boolean | null;

export function useLoad<T>(read: () => Promise<T>, inputs: readonly LoadInput[], staleKey?: string): Loadable<T> {
  const [state, setState] = useState<{ data: T | undefined; error: unknown; loading: boolean }>({
    data: undefined,
    error: undefined,
    loading: true,
  });
  const [round, setRound] = useState(0);
  const generation = useSyncExternalStore(
    (onChange) => staleMarks.onChange(onChange),
    () => (staleKey ? staleMarks.of(staleKey) : 0),
  );
  const reload = useCallback(() => setRound((n) => n + 1), []);
  const latestRead = useLatest(read);
  const inputsKey = JSON.stringify(inputs);
  useEffect(() => {
    let current = true;
    setState((previous) => ({ ...previous, loading: true }));
    latestRead.current().then(
      (data) => current && setState({ data, error: undefined, loading: false }),
      (error: unknown) => {
        // A read of a sign-in that has ended shows nothing: neither its reply nor a failure.
        if (current && !isEndedSignIn(error)) setState({ data: undefined, error: error ?? new Error("failed"), loading: false });
      },
    );
    return () => {
      current = false;
    };
  }, [latestRead, inputsKey, round, generation]);
  return { ...state, reload };
}
