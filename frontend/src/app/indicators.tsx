// The header's indicators: the network state (as the core sees it) and what still waits to be sent.
import { useEffect, useRef, useState } from "react";
import * as core from "../bridge/core";
import { useEvent } from "../hooks/useEvent";
import { usePoll } from "../hooks/usePoll";
import { serviceReach, staleMarks } from "../services/runtime";
import { Badge } from "../ui/controls";

const EVERY_KEY = [""];

export const SYNC_POLL_MS = 5000;

// The network state as the core judges it.
export function useNetworkState(): core.NetworkState {
  const [state, setState] = useState<core.NetworkState>({ isOnline: true, quality: "online" });
  useEffect(() => {
    let current = true;
    core.getNetworkState().then(
      (answer) => current && setState(answer),
      () => undefined, // a failing question counts as online
    );
    return () => {
      current = false;
    };
  }, []);
  // The state last shown, so the event can compare without a side effect inside a state update (which
  // React may run during another component's render).
  const shown = useRef(state);
  shown.current = state;
  useEvent("network-state-changed", (payload) => {
    const next = core.networkStateOf(payload);
    // Back online: what could not be read offline is read again.
    if (next.isOnline && !shown.current.isOnline) staleMarks.mark(EVERY_KEY);
    shown.current = next;
    setState(next);
    serviceReach.reset();
  });
  return state;
}

// Whether the pages' own requests reach the service: false from a request that found it gone until one
// is answered again or the core judges the network afresh.
function useServiceReached(): boolean {
  const [reached, setReached] = useState(serviceReach.isReached());
  useEffect(
    () =>
      serviceReach.subscribe((now) => {
        // The service answers again: what could not be read meanwhile is read again.
        if (now) staleMarks.mark(EVERY_KEY);
        setReached(now);
      }),
    [],
  );
  return reached;
}

const NETWORK_TEXT: Record<core.Quality, { text: string; tone: "success" | "warning" | "error" }> = {
  online: { text: "Online", tone: "success" },
  unstable: { text: "Unstable connection", tone: "warning" },
  offline: { text: "Offline", tone: "error" },
};

// The header's state: the core's, and offline while a page has just found the service gone (the core
// follows a few seconds later), so it never says "Online" beside a page that says "You're offline".
export function NetworkIndicator() {
  const state = useNetworkState();
  const quality = useServiceReached() ? state.quality : "offline";
  const shown = NETWORK_TEXT[quality];
  return (
    <Badge tone={shown.tone}>
      <span className="dot" aria-hidden="true" />
      {shown.text}
    </Badge>
  );
}

export function syncSummary(status: core.SyncStatus): { text: string; tone: "success" | "warning" | "error" } {
  if (status.failedCount > 0) return { text: `${status.failedCount} not sent`, tone: "error" };
  if (status.pendingCount > 0) return { text: `${status.pendingCount} waiting to send`, tone: "warning" };
  return { text: "All work sent", tone: "success" };
}

export function useSyncStatus() {
  return usePoll(core.getSyncStatus, SYNC_POLL_MS, core.IDLE_SYNC_STATUS);
}

export function SyncIndicator() {
  const { value } = useSyncStatus();
  const summary = syncSummary(value);
  return (
    <span aria-live="polite">
      <Badge tone={summary.tone}>{summary.text}</Badge>
    </span>
  );
}
