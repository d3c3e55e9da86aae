// The designed states of a view that has nothing to show yet: loading, empty, offline and error.
import type { ReactNode } from "react";
import { OfflineCacheMissError } from "../services/cache";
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

// An error of a view: the offline miss says so plainly; any other failure gets a calm generic text and,
// when the view can, a way to try again.
export function ErrorState({ error, onRetry, what = "this" }: { error: unknown; onRetry?: () => void; what?: string }) {
  const offline = error instanceof OfflineCacheMissError;
  return (
    <div className="state" role="alert">
      <h3>{offline ? "You're offline" : `We couldn't load ${what}`}</h3>
      <p className="small">{offline ? error.message : "Please try again in a moment."}</p>
      {onRetry && (
        <Button size="small" onClick={onRetry}>
          Try again
        </Button>
      )}
    </div>
  );
}

export interface Loadable<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
  reload: () => void;
}

// Shows the states of a read, and its content once it has data.
export function Loaded<T>({ load, what, children }: { load: Loadable<T>; what: string; children: (data: T) => ReactNode }) {
  if (load.data !== undefined) return <>{children(load.data)}</>;
  if (load.error !== undefined && load.error !== null) return <ErrorState error={load.error} onRetry={load.reload} what={what} />;
  return <Spinner label={`Loading ${what}`} />;
}
