// The rules of the student's own record of reading one material, and of the short list of what the
// student last did with it.
export interface MaterialProgress {
  materialId: string;
  progressPercent: number; // 0–100, the furthest point read
  lastPosition: { ratio: number } | null;
  lastOpenedAt: string | null;
  lastDownloadedAt: string | null;
  completedAt: string | null;
  openCount: number;
  totalOpenSeconds: number;
  updatedAt: string | null;
}

export interface MaterialActivity {
  type: "opened" | "page" | "zoom" | "completed" | "closed" | "downloaded";
  at: string;
  detail?: Record<string, unknown>;
}

export const COMPLETED_AT_PERCENT = 90;
// One open period counts for a day at most: a reader left open overnight does not add its whole night.
export const MAX_OPEN_PERIOD_SECONDS = 86_400;
export const ACTIVITY_KEPT = 50;

export const progressKey = (materialId: string) => `course_material_progress:${materialId}`;
export const activityKey = (materialId: string) => `course_material_activity:${materialId}`;

const iso = (ms: number) => new Date(ms).toISOString();

export function emptyProgress(materialId: string): MaterialProgress {
  return {
    materialId,
    progressPercent: 0,
    lastPosition: null,
    lastOpenedAt: null,
    lastDownloadedAt: null,
    completedAt: null,
    openCount: 0,
    totalOpenSeconds: 0,
    updatedAt: null,
  };
}

// The completion mark follows the percentage: reached once, it keeps the moment it was first reached.
function withCompletion(record: MaterialProgress, nowMs: number): MaterialProgress {
  if (record.completedAt || record.progressPercent < COMPLETED_AT_PERCENT) return record;
  return { ...record, completedAt: iso(nowMs) };
}

export function opened(record: MaterialProgress, nowMs: number): MaterialProgress {
  return { ...record, openCount: record.openCount + 1, lastOpenedAt: iso(nowMs), updatedAt: iso(nowMs) };
}

// The reader is at `ratio` (0–1) of the material: the position moves, the progress only grows.
export function readTo(record: MaterialProgress, ratio: number, nowMs: number): MaterialProgress {
  const bounded = Math.min(1, Math.max(0, Number.isFinite(ratio) ? ratio : 0));
  const percent = Math.max(record.progressPercent, Math.round(bounded * 100));
  return withCompletion({ ...record, progressPercent: percent, lastPosition: { ratio: bounded }, updatedAt: iso(nowMs) }, nowMs);
}

// An open period from `openedAtMs` to now ends: its length, at most a day, adds to the time spent.
export function closed(record: MaterialProgress, openedAtMs: number, nowMs: number): MaterialProgress {
  const seconds = Math.min(MAX_OPEN_PERIOD_SECONDS, Math.max(0, Math.floor((nowMs - openedAtMs) / 1000)));
  return { ...record, totalOpenSeconds: record.totalOpenSeconds + seconds, updatedAt: iso(nowMs) };
}

export function downloaded(record: MaterialProgress, nowMs: number): MaterialProgress {
  return { ...record, lastDownloadedAt: iso(nowMs), updatedAt: iso(nowMs) };
}

// The list with one more event, the oldest dropped past the kept number.
export function withActivity(list: MaterialActivity[], event: MaterialActivity): MaterialActivity[] {
  return [...list, event].slice(-ACTIVITY_KEPT);
}

// How far the student is with a material, in the words the reader and the course's list show.
export function progressLabel(record: MaterialProgress): { text: string; completed: boolean } {
  if (record.completedAt) return { text: "Completed", completed: true };
  if (record.progressPercent > 0) return { text: `${Math.round(record.progressPercent)}% read`, completed: false };
  return { text: "Not started", completed: false };
}

// The time spent as the reading record says it, beside how often the material was opened: a material never
// opened (its document did not open offline) was not read for any time, whatever time its page was shown.
export function timeSpentText(record: Pick<MaterialProgress, "openCount" | "totalOpenSeconds">): string {
  if (record.openCount === 0) return "Not yet";
  const seconds = record.totalOpenSeconds;
  if (seconds < 60) return "Under a minute";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

// The open periods of one visit: time counts while the material is on screen. Hiding the window or
// leaving the page ends the period; showing it again starts another. A period ends once, however many
// signals of leaving arrive.
export function openPeriods(startMs: number) {
  let since: number | null = startMs;
  return {
    end(record: MaterialProgress, nowMs: number): MaterialProgress | null {
      if (since === null) return null;
      const next = closed(record, since, nowMs);
      since = null;
      return next;
    },
    resume(nowMs: number) {
      since ??= nowMs;
    },
  };
}
