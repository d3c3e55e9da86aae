// A read of a view that holds the student's work (the exam, the assignment): once it has shown an answer,
// a later read that fails keeps that answer on screen instead of turning the view into an error, which
// would end the work it holds (an exam's lockdown and recordings go with its view). The failed read is
// tried again a while later.
import { useEffect, useRef } from "react";
import type { Loadable } from "./useLoad";

export const KEPT_READ_RETRY_MS = 30_000;

export interface KeptLoadable<T> extends Loadable<T> {
  // The latest read failed and `data` is the answer of an earlier one.
  kept: boolean;
}

// `key` names what is read (the assessment id): an answer is kept only for the same key.
export function useKeptLoad<T>(load: Loadable<T>, key: string, retryMs = KEPT_READ_RETRY_MS): KeptLoadable<T> {
  const last = useRef<{ key: string; data: T } | null>(null);
  // A new answer belongs to the key it was read for; the read keeps showing the previous answer while the
  // key has just changed, which must not count as the new key's.
  if (load.data !== undefined && (last.current === null || !Object.is(last.current.data, load.data))) {
    last.current = { key, data: load.data };
  }
  const failed = load.error !== undefined && load.error !== null;
  const kept = failed && load.data === undefined && last.current !== null && last.current.key === key;

  const reload = load.reload;
  useEffect(() => {
    if (!kept || load.loading) return;
    const timer = setTimeout(reload, retryMs);
    return () => clearTimeout(timer);
  }, [kept, load.loading, load.error, reload, retryMs]);

  if (!kept) return { ...load, kept: false };
  return { ...load, data: last.current!.data, kept: true };
}
