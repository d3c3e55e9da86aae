// The session record the pages keep through the core: how it is built after sign-in, how a stored one is
// read back (either spelling of each field), when it is renewed, and where a page may send the student next.

export type Role = "student" | "instructor" | "institution_admin";

export interface SessionUser {
  id: string;
  email: string;
  role: string;
  name: string;
  institution_id: string;
  kyc_status: string;
}

export interface SessionTokens {
  accessToken: string;
  refreshToken: string;
  expiresIn: number;
}

export interface Session {
  user: SessionUser;
  tokens: SessionTokens;
  expires: string;
  deviceId: string | null;
}

// A lifetime the service left out (or gave as 0) counts as one week.
export const DEFAULT_LIFETIME_SECONDS = 604_800;
// A session with less than this left is renewed when a page loads.
export const REFRESH_MARGIN_MS = 900_000;

type Loose = Record<string, unknown>;

function loose(value: unknown): Loose {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Loose) : {};
}

function firstText(source: Loose, names: string[], fallback: string): string {
  for (const name of names) if (typeof source[name] === "string") return source[name] as string;
  return fallback;
}

function firstNumber(source: Loose, names: string[]): number {
  for (const name of names) {
    const value = source[name];
    if (typeof value === "number" && Number.isFinite(value)) return value;
  }
  return 0;
}

function userName(user: Loose): string {
  if (typeof user.name === "string" && user.name.trim()) return user.name;
  return [user.first_name, user.last_name].filter((part) => typeof part === "string" && part).join(" ");
}

function normaliseUser(value: unknown): SessionUser {
  const user = loose(value);
  return {
    id: firstText(user, ["id"], ""),
    email: firstText(user, ["email"], ""),
    role: firstText(user, ["role"], ""),
    name: userName(user),
    institution_id: firstText(user, ["institution_id", "institutionId"], ""),
    kyc_status: firstText(user, ["kyc_status", "kycStatus"], ""),
  };
}

function normaliseTokens(value: unknown): SessionTokens {
  const tokens = loose(value);
  return {
    accessToken: firstText(tokens, ["accessToken", "access_token"], ""),
    refreshToken: firstText(tokens, ["refreshToken", "refresh_token"], ""),
    expiresIn: firstNumber(tokens, ["expiresIn", "expires_in"]),
  };
}

// A stored record as the pages use it, whichever spelling wrote it.
export function normaliseSession(value: unknown): Session {
  const record = loose(value);
  const deviceId = firstText(record, ["deviceId", "device_id"], "");
  return {
    user: normaliseUser(record.user),
    tokens: normaliseTokens(record.tokens),
    expires: typeof record.expires === "string" ? record.expires : "",
    deviceId: deviceId || null,
  };
}

export function parseSession(text: string | null): Session | null {
  if (text === null) return null;
  return normaliseSession(JSON.parse(text));
}

// The record built from the sign-in answer {tokens, user, deviceId}, at the moment `now`.
export function sessionFromSignIn(answer: unknown, now: Date): Session {
  const body = loose(answer);
  const tokens = normaliseTokens(body.tokens);
  const lifetime = tokens.expiresIn > 0 ? tokens.expiresIn : DEFAULT_LIFETIME_SECONDS;
  const deviceId = firstText(body, ["deviceId", "device_id"], "");
  return {
    user: normaliseUser(body.user),
    tokens,
    expires: new Date(now.getTime() + lifetime * 1000).toISOString(),
    deviceId: deviceId || null,
  };
}

export function isSignedIn(session: Session | null): session is Session {
  return session !== null && session.tokens.accessToken !== "";
}

// True when the session ends within the renewal margin (or its end cannot be read).
export function needsRefresh(session: Session, nowMs: number): boolean {
  const expires = Date.parse(session.expires);
  return Number.isNaN(expires) || expires - nowMs < REFRESH_MARGIN_MS;
}

// A page the app may go to after sign-in: its own path, never another origin, never the sign-in page
// itself, and not the start page (which is where the app goes anyway).
export function isSafeReturnPath(path: string | null | undefined): path is string {
  if (!path) return false;
  return path.startsWith("/") && !path.startsWith("//") && !path.startsWith("/login") && !path.includes("\\") && path !== "/";
}

export function returnPathOr(path: string | null | undefined, fallback = "/"): string {
  return isSafeReturnPath(path) ? path : fallback;
}

// "/login?callbackUrl=<encoded path and query>"
export function signInPathFor(pathAndQuery: string): string {
  return `/login?callbackUrl=${encodeURIComponent(pathAndQuery)}`;
}

export const KYC_PATH = "/kyc-verification";

// Where the guard of the signed-in pages sends the student, or null to show the page. After the
// student signed out the sign-in page gets no way back: the next sign-in may be another student's.
export function guardTarget(
  session: { user: { role: string; kyc_status: string } } | null,
  pathname: string,
  search: string,
  signedOut = false,
): string | null {
  const here = pathname + search;
  if (!session) return signedOut ? "/login" : signInPathFor(here);
  if (session.user.role !== "student") return "/login";
  if (session.user.kyc_status !== "verified" && pathname !== KYC_PATH) {
    return pathname === "/" ? KYC_PATH : `${KYC_PATH}?callbackUrl=${encodeURIComponent(here)}`;
  }
  return null;
}
