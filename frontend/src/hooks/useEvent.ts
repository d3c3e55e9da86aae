// An event subscription that lives as long as the view: made on mount, released on unmount.
import { useEffect, useRef } from "react";
import { subscribe, type PageEvent } from "../bridge";

export function useEvent(event: PageEvent, handler: (payload: unknown) => void): void {
  // The latest handler runs without subscribing again on every render.
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => subscribe(event, (payload) => latest.current(payload)), [event]);
}
