// The last opening of the camera and microphone, read again by the view whenever any page opens them.
import { useSyncExternalStore } from "react";
import { lastDeviceTries, onDeviceTry, type DeviceTries } from "../services/deviceTries";

export function useDeviceTries(): DeviceTries {
  return useSyncExternalStore(onDeviceTry, lastDeviceTries);
}
