// The designed states of a view that has nothing to show yet: loading, empty, offline and error.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { OFFLINE_MISS_MESSAGE, OfflineCacheMissError } from "../services/cache";
import type { Loadable } from "../hooks/useLoad";
import { Button } from "./controls";

export function Spinner({ label = "Loading" }: { label?: string }) {
  return (
    <div className="state" role="status">
      <div className="spinner" aria-hidden="true" />
      <span className="small">{label}…</span>
    </div>
  );
}

export function EmptyState({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="state">
      <h3>{title}</h3>
      {children && <p className="small">{children}</p>}
    </div>
  );
}

// The reads of one page that could not load offline. The page says so once, with one way to try them
// all again, instead of a notice in every part of it.
interface OfflineScopeApi {
  // Adds a read that missed offline (with its retry); answers its removal.
  add(retry: (() => void) | undefined): () => void;
}

const OfflineScopeContext = createContext<OfflineScopeApi | null>(null);

function OfflineNotice({ onRetry }: { onRetry?: () => void }) {
  return (
    <div className="state" role="alert">
      <h3>You're offline</h3>
      <p className="small">{OFFLINE_MISS_MESSAGE}</p>
      {onRetry && (
        <Button size="small" onClick={onRetry}>
          Try again
        </Button>
      )}
    </div>
  );
}

export function OfflineScope({ children }: { children: ReactNode }) {
  const misses = useRef(new Map<number, (() => void) | undefined>());
  const nextId = useRef(0);
  const [count, setCount] = useState(0);
  const api = useMemo<OfflineScopeApi>(
    () => ({
      add(retry) {
        const id = nextId.current++;
        misses.current.set(id, retry);
        setCount(misses.current.size);
        return () => {
          misses.current.delete(id);
          setCount(misses.current.size);
        };
      },
    }),
    [],
  );
  const retryAll = () => [...misses.current.values()].forEach((retry) => retry?.());
  return (
    <OfflineScopeContext.Provider value={api}>
      {count > 0 && (
        <div className="offline-notice">
          <OfflineNotice onRetry={retryAll} />
        </div>
      )}
      {children}
    </OfflineScopeContext.Provider>
  );
}

// A part of a page that missed offline: inside a scope the page's one notice speaks for it.
function OfflinePart({ onRetry }: { onRetry?: () => void }) {
  const scope = useContext(OfflineScopeContext);
  const retry = useRef(onRetry);
  retry.current = onRetry;
  useEffect(() => scope?.add(() => retry.current?.()), [scope]);
  if (!scope) return <OfflineNotice onRetry={onRetry} />;
  return <p className="state small muted">Not loaded yet: shown once you're back online.</p>;
}

// An error of a view: the offline miss says so plainly; any other failure gets a calm generic text and,
// when the view can, a way to try again.
export function ErrorState({ error, onRetry, what = "this" }: { error: unknown; onRetry?: () => void; what?: string }) {
  if (error instanceof OfflineCacheMissError) return <OfflinePart onRetry={onRetry} />;
  return (
    <div className="state" role="alert">
      <h3>{`We couldn't load ${what}`}</h3>
      <p className="small">Please try again in a moment.</p>
      {onRetry && (
        <Button size="small" onClick={onRetry}>
          Try again
        </Button>
      )}
    </div>
  );
}

// Shows the states of a read, and its content once it has data. `pending` replaces the spinner where the
// content's place must hold while it is read (the spinner's height is not the content's).
export function Loaded<T>({
  load,
  what,
  pending,
  children,
}: {
  load: Loadable<T>;
  what: string;
  pending?: ReactNode;
  children: (data: T) => ReactNode;
}) {
  if (load.data !== undefined) return <>{children(load.data)}</>;
  if (load.error !== undefined && load.error !== null) return <ErrorState error={load.error} onRetry={load.reload} what={what} />;
  return pending ?? <Spinner label={`Loading ${what}`} />;
}
