// The location fix shared by the set-up and the exam: the web view's own position first; when that fails
// (no permission, no location service on the computer, a timeout), the service's estimate from the
// network address.
import { APIRoutes } from "../services/apiRoutes";
import { api } from "../services/runtime";

export interface LocationFix {
  latitude: number;
  longitude: number;
  accuracy: number;
}

export const GEOLOCATION_OPTIONS: PositionOptions = { enableHighAccuracy: true, timeout: 7_000, maximumAge: 300_000 };

// The lookup does not always say how close its estimate is; a city-sized circle is the honest guess.
export const LOOKUP_ACCURACY_M = 5_000;

export interface LocationSources {
  geolocation: Geolocation | undefined;
  lookup: () => Promise<unknown>;
}

const defaultSources = (): LocationSources => ({
  geolocation: typeof navigator !== "undefined" ? navigator.geolocation : undefined,
  lookup: () => api<unknown>(APIRoutes.locationLookup()),
});

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function fromGeolocation(geolocation: Geolocation | undefined): Promise<LocationFix> {
  return new Promise((resolve, reject) => {
    if (!geolocation) {
      reject(new Error("location is not available in this window"));
      return;
    }
    geolocation.getCurrentPosition(
      ({ coords }) => resolve({ latitude: coords.latitude, longitude: coords.longitude, accuracy: coords.accuracy }),
      (failure) => reject(new Error(failure.message || "location unavailable")),
      GEOLOCATION_OPTIONS,
    );
  });
}

// Only `data` of the answer counts; an answer without both coordinates is no fix.
export function fixFromLookup(answer: unknown): LocationFix | null {
  const data = (answer as { data?: Record<string, unknown> } | null)?.data;
  if (!data || typeof data !== "object") return null;
  const { latitude, longitude, accuracy } = data;
  if (!finite(latitude) || !finite(longitude)) return null;
  return { latitude, longitude, accuracy: finite(accuracy) ? accuracy : LOOKUP_ACCURACY_M };
}

export async function locationFix(sources: LocationSources = defaultSources()): Promise<LocationFix> {
  try {
    return await fromGeolocation(sources.geolocation);
  } catch (reason) {
    console.warn("[location] the web view gave no position, asking the service:", reason instanceof Error ? reason.message : reason);
  }
  const fix = fixFromLookup(await sources.lookup());
  if (!fix) throw new Error("location lookup: no coordinates");
  return fix;
}
