// The location fix: the web view's position first, the service's lookup when that fails, and no fix at
// all when neither gives coordinates.
import { afterEach, describe, expect, it, vi } from "vitest";
import { PROCTORING_BASE_URL } from "../services/bases";
import { locationFix, type LocationSources } from "./location";

function geolocation(outcome: { coords: { latitude: number; longitude: number; accuracy: number } } | { message: string }) {
  const getCurrentPosition = vi.fn<Geolocation["getCurrentPosition"]>((ok, fail) => {
    if ("coords" in outcome) ok(outcome as unknown as GeolocationPosition);
    else fail?.({ code: 1, message: outcome.message } as GeolocationPositionError);
  });
  return { getCurrentPosition } as unknown as Geolocation & { getCurrentPosition: typeof getCurrentPosition };
}

const denied = () => geolocation({ message: "User denied Geolocation" });

describe("location fix", () => {
  it("takes the web view's position with high accuracy, a 7 s timeout and positions up to 5 minutes old", async () => {
    const geo = geolocation({ coords: { latitude: 52.1, longitude: 4.3, accuracy: 12 } });
    const lookup = vi.fn();
    await expect(locationFix({ geolocation: geo, lookup })).resolves.toEqual({ latitude: 52.1, longitude: 4.3, accuracy: 12 });
    expect(geo.getCurrentPosition.mock.calls[0][2]).toEqual({ enableHighAccuracy: true, timeout: 7_000, maximumAge: 300_000 });
    expect(lookup).not.toHaveBeenCalled();
  });

  it.each<[string, Geolocation | undefined]>([
    ["refused", denied()],
    ["absent from the web view", undefined],
  ])("asks the service's lookup when the position is %s", async (_name, geo) => {
    const lookup = vi.fn(async () => ({ data: { latitude: 6.5, longitude: 3.4, accuracy: 800 } }));
    await expect(locationFix({ geolocation: geo, lookup })).resolves.toEqual({ latitude: 6.5, longitude: 3.4, accuracy: 800 });
    expect(lookup).toHaveBeenCalledTimes(1);
  });

  it("gives the lookup's estimate an accuracy of 5,000 m when it names none", async () => {
    const sources: LocationSources = { geolocation: denied(), lookup: async () => ({ data: { latitude: 6.5, longitude: 3.4 } }) };
    await expect(locationFix(sources)).resolves.toEqual({ latitude: 6.5, longitude: 3.4, accuracy: 5_000 });
  });

  it.each<[string, unknown]>([
    ["no data member", { latitude: 1, longitude: 2 }],
    ["no longitude", { data: { latitude: 1 } }],
    ["coordinates as text", { data: { latitude: "1", longitude: "2" } }],
    ["an empty answer", null],
  ])("rejects when the lookup gives no coordinates: %s", async (_name, answer) => {
    await expect(locationFix({ geolocation: denied(), lookup: async () => answer })).rejects.toThrow("no coordinates");
  });

  it("rejects with the lookup's own failure when the service cannot be reached", async () => {
    const lookup = async () => {
      throw new Error("Request failed (HTTP 503)");
    };
    await expect(locationFix({ geolocation: denied(), lookup })).rejects.toThrow("HTTP 503");
  });

  it("by default asks the proctoring service's lookup through the page's service request", async () => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      return new Response(JSON.stringify({ data: { latitude: 6.52, longitude: 3.38 } }), { status: 200 });
    });
    await expect(locationFix()).resolves.toEqual({ latitude: 6.52, longitude: 3.38, accuracy: 5_000 });
    expect(fetched).toEqual([`${PROCTORING_BASE_URL}/location/lookup`]);
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});
