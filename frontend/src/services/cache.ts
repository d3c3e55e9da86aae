// Reads of service data through the core's data cache. Cache-first keys answer from the cache whenever it
// holds them; network-first keys are fetched when online and fall back to the cache. Views read again
// what has been marked stale.
import { isEndedSignIn, type SignIn } from "./core";
import { unreachable } from "./reach";

export const OFFLINE_MISS_MESSAGE =
  "You're offline and this data hasn't been loaded yet. Connect to the internet to load it.";

export class OfflineCacheMissError extends Error {
  constructor() {
    super(OFFLINE_MISS_MESSAGE);
    this.name = "OfflineCacheMissError";
  }
}

export interface CacheCore {
  getCachedData(key: string): Promise<string | null>;
  // Keeps a reply under the sign-in its read began in: the core refuses it once that sign-in has ended.
  saveCachedData(key: string, value: string, under: SignIn): Promise<void>;
  // Whether the network can be used now; a failure of the question counts as online.
  isOnline(): Promise<boolean>;
  // The sign-in as it is now, captured when a read begins.
  signInNow(): SignIn;
}

async function online(core: CacheCore): Promise<boolean> {
  try {
    return await core.isOnline();
  } catch {
    return true;
  }
}

async function cached<T>(core: CacheCore, key: string): Promise<T | null> {
  try {
    const text = await core.getCachedData(key);
    return text === null ? null : (JSON.parse(text) as T);
  } catch {
    return null;
  }
}

// A reply that comes after its student signed out is neither kept nor shown: the read rejects with the
// core's refusal, which views drop quietly.
async function fetchAndSave<T>(core: CacheCore, key: string, fetcher: () => Promise<T>, under: SignIn): Promise<T> {
  let fresh: T;
  try {
    fresh = await fetcher();
  } catch (reason) {
    // The network state may not have caught up yet; the student is offline all the same.
    throw unreachable(reason) ? new OfflineCacheMissError() : reason;
  }
  try {
    await core.saveCachedData(key, JSON.stringify(fresh), under);
  } catch (reason) {
    if (isEndedSignIn(reason)) throw reason;
    console.error(`[cache] saving ${key} failed:`, reason);
  }
  return fresh;
}

export async function cachedFetch<T>(core: CacheCore, key: string, fetcher: () => Promise<T>): Promise<T> {
  const under = core.signInNow();
  const entry = await cached<T>(core, key);
  if (entry !== null) return entry;
  if (!(await online(core))) throw new OfflineCacheMissError();
  return fetchAndSave(core, key, fetcher, under);
}

export async function networkFirstFetch<T>(core: CacheCore, key: string, fetcher: () => Promise<T>): Promise<T> {
  const under = core.signInNow();
  const entry = await cached<T>(core, key);
  if (!(await online(core))) {
    if (entry !== null) return entry;
    throw new OfflineCacheMissError();
  }
  try {
    return await fetchAndSave(core, key, fetcher, under);
  } catch (reason) {
    // The kept entry stands in for a failed fetch, never for a sign-in that has ended.
    if (entry !== null && !isEndedSignIn(reason)) return entry;
    throw reason;
  }
}

// Which keys are read cache-first; every other service key is network-first.
const CACHE_FIRST = [/^courses$/, /^course:/, /^course_materials:/, /^course_stats:v2:/, /^academic_period_current$/,
  /^grade_comment_summaries$/, /^student_profile$/, /^my_institution$/];

export function isCacheFirst(key: string): boolean {
  return CACHE_FIRST.some((pattern) => pattern.test(key));
}

export function readThroughCache<T>(core: CacheCore, key: string, fetcher: () => Promise<T>): Promise<T> {
  return isCacheFirst(key) ? cachedFetch(core, key, fetcher) : networkFirstFetch(core, key, fetcher);
}

// Groups of views that an event marks stale, by the prefixes of their keys.
export const STALE_GROUPS = {
  prefetch: ["assessments", "course", "grade", "submission_detail", "comment", "material", "inbox", "message", "announcement", "people", "history", "recent_materials", "student_profile", "my_institution"],
  submission: ["grade", "submission_detail", "course_assessment", "course_submission", "history", "assessments"],
} as const;

type Listener = () => void;

// The generation of each stale group: a view reads again when the generation of its key changes.
export class StaleMarks {
  private generation = 0;
  private readonly marks = new Map<string, number>();
  private readonly listeners = new Set<Listener>();

  mark(prefixes: readonly string[]): void {
    this.generation += 1;
    for (const prefix of prefixes) this.marks.set(prefix, this.generation);
    for (const listener of [...this.listeners]) listener();
  }

  // The latest mark that covers this key (0 when none has).
  of(key: string): number {
    let latest = 0;
    for (const [prefix, generation] of this.marks) if (key.startsWith(prefix)) latest = Math.max(latest, generation);
    return latest;
  }

  onChange(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
