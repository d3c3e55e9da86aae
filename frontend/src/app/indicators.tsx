// The header's indicators: the network state (as the core sees it) and what still waits to be sent.
import { useEffect, useState } from "react";
import * as core from "../bridge/core";
import { useEvent } from "../hooks/useEvent";
import { usePoll } from "../hooks/usePoll";
import { staleMarks } from "../services/runtime";
import { Badge } from "../ui/controls";

const EVERY_KEY = [""];

export const SYNC_POLL_MS = 5000;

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
  useEvent("network-state-changed", (payload) => {
    const next = core.networkStateOf(payload);
    setState((previous) => {
      // Back online: what could not be read offline is read again.
      if (next.isOnline && !previous.isOnline) staleMarks.mark(EVERY_KEY);
      return next;
    });
  });
  return state;
}

const NETWORK_TEXT: Record<core.Quality, { text: string; tone: "success" | "warning" | "error" }> = {
  online: { text: "Online", tone: "success" },
  unstable: { text: "Unstable connection", tone: "warning" },
  offline: { text: "Offline", tone: "error" },
};

export function NetworkIndicator() {
  const { quality } = useNetworkState();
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
