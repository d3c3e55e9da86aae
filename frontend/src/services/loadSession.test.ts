import { beforeEach, describe, expect, it, vi } from "vitest";
import { installStorage, type MemoryStorage } from "../test/storage";
import { loadSession, type SessionCore } from "./loadSession";
import { SIGN_IN_NOTICE_KEY } from "./storage";

const NOW = Date.parse("2026-03-01T10:00:00.000Z");

function stored(minutesLeft: number, accessToken = "at-old") {
  return JSON.stringify({
    user: { id: "u1", role: "student", kyc_status: "verified" },
    tokens: { access_token: accessToken, refresh_token: "rt", expires_in: 900 },
    expires: new Date(NOW + minutesLeft * 60_000).toISOString(),
  });
}

// A core whose get_session answers the given records in turn.
function coreWith(records: (string | null)[], headers: () => Promise<Record<string, string>>) {
  const getSession = vi.fn(async () => (records.length > 1 ? records.shift()! : records[0]));
  const getAuthHeaders = vi.fn(headers);
  return { core: { getSession, getAuthHeaders } satisfies SessionCore, getSession, getAuthHeaders };
}

let storage: { session: MemoryStorage };
beforeEach(() => {
  storage = installStorage();
});

describe("loading the session", () => {
  it("renews with 14 minutes left and takes the renewed record", async () => {
    const { core, getAuthHeaders } = coreWith([stored(14), stored(60, "at-new")], async () => ({ Authorization: "Bearer at-new" }));
    const loaded = await loadSession(core, NOW);
    expect(getAuthHeaders).toHaveBeenCalledExactlyOnceWith("at-old");
    expect(loaded.session?.tokens.accessToken).toBe("at-new");
  });

  it("does not renew with 16 minutes left", async () => {
    const { core, getAuthHeaders } = coreWith([stored(16)], async () => ({}));
    const loaded = await loadSession(core, NOW);
    expect(getAuthHeaders).not.toHaveBeenCalled();
    expect(loaded.session?.tokens.accessToken).toBe("at-old");
  });

  it("keeps the session when the renewal cannot be made", async () => {
    const { core } = coreWith([stored(5)], () => Promise.reject(new Error("network down")));
    expect((await loadSession(core, NOW)).session?.tokens.accessToken).toBe("at-old");
  });

  it("signs out with the expiry notice when the core has no header left", async () => {
    const { core } = coreWith([stored(5)], async () => ({}));
    expect(await loadSession(core, NOW)).toEqual({ session: null, notice: "expired" });
    expect(storage.session.getItem(SIGN_IN_NOTICE_KEY)).toBe("expired");
  });

  it("signs out with the keychain notice when the keychain cannot be opened", async () => {
    const core = { getSession: () => Promise.reject(new Error("keychain_unavailable: no secret service")), getAuthHeaders: async () => ({}) };
    expect(await loadSession(core, NOW)).toEqual({ session: null, notice: "keychain" });
    expect(storage.session.getItem(SIGN_IN_NOTICE_KEY)).toBe("keychain");
  });

  it("counts a record without an access token as signed out", async () => {
    const { core } = coreWith([JSON.stringify({ user: { id: "u1" }, tokens: {}, expires: new Date(NOW + 3_600_000).toISOString() })], async () => ({}));
    expect((await loadSession(core, NOW)).session).toBeNull();
  });
});
