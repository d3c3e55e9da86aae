// Requests to the service with the session's credentials: the core supplies the bearer header, a refused
// token is renewed once (shared by every request that was refused at the same time) and the request
// repeated once with the new header.
import { readBoundedText } from "./boundedReply";

export const REQUEST_TIMEOUT_MS = 30_000;

export interface CredentialCore {
  getAuthHeaders(failedToken?: string): Promise<Record<string, string>>;
}

export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;

export class ApiError extends Error {
  readonly status: number;
  readonly details: string | null;

  constructor(message: string, status: number, details: string | null = null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.details = details;
  }
}

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  // A plain value is sent as JSON; FormData as multipart (its boundary set by the browser).
  body?: unknown;
}

function bearerToken(header: string): string {
  return header.startsWith("Bearer ") ? header.slice("Bearer ".length) : header;
}

export function createServiceClient(core: CredentialCore, fetchImpl: FetchLike, timeoutMs = REQUEST_TIMEOUT_MS) {
  // The renewal in flight for a refused token: concurrent 401s wait on the same one.
  const renewals = new Map<string, Promise<string | null>>();

  function renew(refused: string): Promise<string | null> {
    let renewal = renewals.get(refused);
    if (!renewal) {
      renewal = core
        .getAuthHeaders(refused)
        .then((headers) => headers.Authorization ?? null, () => null)
        .finally(() => renewals.delete(refused));
      renewals.set(refused, renewal);
    }
    return renewal;
  }

  async function send(url: string, options: RequestOptions, headers: Record<string, string>): Promise<Response> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    let body: BodyInit | undefined;
    const sent = { ...headers };
    if (options.body instanceof FormData) {
      // The browser writes the multipart type with its boundary; any other type would hide the boundary.
      delete sent["Content-Type"];
      body = options.body;
    } else if (options.body !== undefined) {
      body = JSON.stringify(options.body);
      sent["Content-Type"] = "application/json";
    }
    try {
      return await fetchImpl(url, { method: options.method ?? "GET", headers: sent, body, credentials: "include", signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }
  }

  async function fetchWithCredentials(url: string, options: RequestOptions = {}): Promise<Response> {
    let headers = { ...(options.headers ?? {}) };
    if (!("Authorization" in headers)) {
      try {
        headers = { ...(await core.getAuthHeaders()), ...headers };
      } catch {
        // Signed out or the keychain is locked: the request goes without credentials and the service decides.
      }
    }
    const response = await send(url, options, headers);
    const refused = headers.Authorization;
    if (response.status !== 401 || refused === undefined) return response;
    const renewed = await renew(bearerToken(refused));
    // No header: the session is over. The same header: no renewal was possible. Either way the 401 stands.
    if (renewed === null || renewed === refused) return response;
    return send(url, options, { ...headers, Authorization: renewed });
  }

  return { fetchWithCredentials };
}

// The parsed JSON answer, or an ApiError carrying the service's own message, status and details.
export async function handleApiResponse<T>(response: Response): Promise<T> {
  const text = await readBoundedText(response);
  let body: unknown = null;
  if (text) {
    try {
      body = JSON.parse(text);
    } catch {
      body = null;
    }
  }
  if (response.ok) return body as T;
  const fields = (typeof body === "object" && body !== null ? body : {}) as Record<string, unknown>;
  const message = typeof fields.error === "string" ? fields.error : `Request failed (HTTP ${response.status})`;
  const details = Array.isArray(fields.details) ? fields.details.join(", ") : typeof fields.details === "string" ? fields.details : null;
  throw new ApiError(message, response.status, details);
}
