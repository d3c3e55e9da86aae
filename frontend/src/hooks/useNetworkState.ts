// The network state as the pages show it: the core's judgement, and offline while a page's own request
// has just found the service gone (the core follows a moment later).
import { useEffect, useRef, useState } from "react";
import * as core from "../services/core";
import { serviceReach, staleMarks } from "../services/runtime";
import { useEvent } from "./useEvent";

const EVERY_KEY = [""];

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

// The quality to show: the core's, and offline while a page has just found the service gone, so that no
// part of the window says "Online" beside a page that says "You're offline".
export function useShownQuality(): core.Quality {
  const state = useNetworkState();
  return useServiceReached() ? state.quality : "offline";
}
