import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError, createServiceClient, handleApiResponse, REQUEST_TIMEOUT_MS } from "./http";

interface Sent {
  url: string;
  auth: string | undefined;
  contentType: string | undefined;
}

// A service that answers 401 to every token but the accepted one, and records what it was sent.
function service(accepted: string) {
  const sent: Sent[] = [];
  const fetchImpl = vi.fn(async (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    sent.push({ url, auth: headers.Authorization, contentType: headers["Content-Type"] });
    expect(init.credentials).toBe("include");
    return new Response(JSON.stringify({ ok: true }), { status: headers.Authorization === accepted ? 200 : 401 });
  });
  return { sent, fetchImpl };
}

describe("requests with credentials", () => {
  it("renews once for two requests refused together, then repeats each once", async () => {
    const { sent, fetchImpl } = service("Bearer new");
    let release!: () => void;
    const renewed = new Promise<void>((resolve) => (release = resolve));
    const getAuthHeaders = vi.fn(async (failedToken?: string) => {
      if (failedToken === undefined) return { Authorization: "Bearer old" };
      await renewed;
      return { Authorization: "Bearer new" };
    });
    const { fetchWithCredentials } = createServiceClient({ getAuthHeaders }, fetchImpl);
    const both = Promise.all([fetchWithCredentials("/a"), fetchWithCredentials("/b")]);
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    release();
    const [a, b] = await both;
    expect([a.status, b.status]).toEqual([200, 200]);
    expect(getAuthHeaders.mock.calls.filter((call) => call.length === 1)).toEqual([["old"]]);
    expect(sent.map((s) => `${s.url} ${s.auth}`)).toEqual(["/a Bearer old", "/b Bearer old", "/a Bearer new", "/b Bearer new"]);
  });

  it.each([
    ["the session is over", {}],
    ["no renewal was possible", { Authorization: "Bearer old" }],
  ])("lets the 401 stand when %s", async (_name, renewal) => {
    const { sent, fetchImpl } = service("Bearer never");
    const getAuthHeaders = vi.fn(async (failedToken?: string) => (failedToken === undefined ? { Authorization: "Bearer old" } : renewal));
    const { fetchWithCredentials } = createServiceClient({ getAuthHeaders }, fetchImpl);
    expect((await fetchWithCredentials("/a")).status).toBe(401);
    expect(sent).toHaveLength(1);
  });

  it("does not renew for a request sent without credentials", async () => {
    const { sent, fetchImpl } = service("Bearer never");
    const getAuthHeaders = vi.fn(() => Promise.reject(new Error("not signed in")));
    const { fetchWithCredentials } = createServiceClient({ getAuthHeaders }, fetchImpl);
    expect((await fetchWithCredentials("/a")).status).toBe(401);
    expect(getAuthHeaders).toHaveBeenCalledTimes(1);
    expect(sent).toEqual([{ url: "/a", auth: undefined, contentType: undefined }]);
  });

  it("keeps a header the request brought and sends JSON bodies as JSON, forms without a type", async () => {
    const { sent, fetchImpl } = service("Bearer mine");
    const getAuthHeaders = vi.fn(async () => ({ Authorization: "Bearer core" }));
    const { fetchWithCredentials } = createServiceClient({ getAuthHeaders }, fetchImpl);
    await fetchWithCredentials("/json", { method: "POST", headers: { Authorization: "Bearer mine" }, body: { a: 1 } });
    await fetchWithCredentials("/form", { method: "POST", headers: { Authorization: "Bearer mine", "Content-Type": "application/json" }, body: new FormData() });
    expect(getAuthHeaders).not.toHaveBeenCalled();
    expect(sent).toEqual([
      { url: "/json", auth: "Bearer mine", contentType: "application/json" },
      { url: "/form", auth: "Bearer mine", contentType: undefined },
    ]);
  });

  afterEach(() => vi.useRealTimers());

  it("gives up after 30 seconds", async () => {
    vi.useFakeTimers();
    const fetchImpl = (_url: string, init: RequestInit) =>
      new Promise<Response>((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(new Error("aborted"))));
    const { fetchWithCredentials } = createServiceClient({ getAuthHeaders: async () => ({}) }, fetchImpl);
    const pending = fetchWithCredentials("/slow");
    const outcome = pending.then(() => "answered", (e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("aborted");
  });
});

describe("reading an answer", () => {
  it("answers the parsed body of a 2xx", async () => {
    expect(await handleApiResponse(new Response('{"a":1}', { status: 200 }))).toEqual({ a: 1 });
  });

  it.each([
    [{ error: "Bad input", details: ["name is required", "email is invalid"] }, 422, "Bad input", "name is required, email is invalid"],
    [{ error: "Forbidden" }, 403, "Forbidden", null],
    ["not json", 500, "Request failed (HTTP 500)", null],
  ])("turns %j (HTTP %i) into an error", async (body, status, message, details) => {
    const error = await handleApiResponse(new Response(typeof body === "string" ? body : JSON.stringify(body), { status })).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ message, status, details });
  });
});
