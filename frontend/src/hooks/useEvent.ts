// An event subscription that lives as long as the view: made on mount, released on unmount.
import { useEffect } from "react";
import { subscribe, type PageEvent } from "../bridge";
import { useLatest } from "./useLatest";

export function useEvent(event: PageEvent, handler: (payload: unknown) => void): void {
  // The latest handler runs without subscribing again on every render.
  const latest = useLatest(handler);
  useEffect(() => subscribe(event, (payload) => latest.current(payload)), [event, latest]);
}
