// Browser storage that shapes the flows between pages; the core never sees it.

// Local flag, "1" once the computer-ready page has passed every check.
export const COMPUTER_READY_KEY = "kivo:computer-ready-checked";
// Session flag read once by the sign-in page: why the student was signed out.
export const SIGN_IN_NOTICE_KEY = "sign-in-notice";
// Local record per attempt, written at submission and read by the after-submit page.
export const SUBMIT_SUMMARY_PREFIX = "kivo.submit.";

export type SignInNotice = "expired" | "keychain";

function safely<T>(work: () => T, fallback: T): T {
  try {
    return work();
  } catch {
    // Storage may be unavailable (private mode, quota): the flows go on without the hint.
    return fallback;
  }
}

const clearedListeners = new Set<() => void>();

// A copy that a module keeps in memory of what it stored goes with the storage, so that the window reads
// after a sign-out what a restart would.
export function onPageStorageCleared(listener: () => void): () => void {
  clearedListeners.add(listener);
  return () => clearedListeners.delete(listener);
}

// Sign-out: nothing the page kept of the student (notices, summaries, flags) is left for the next one.
export function clearPageStorage(): void {
  safely(() => localStorage.clear(), undefined);
  safely(() => sessionStorage.clear(), undefined);
  for (const listener of [...clearedListeners]) listener();
}

export function setSignInNotice(notice: SignInNotice): void {
  safely(() => sessionStorage.setItem(SIGN_IN_NOTICE_KEY, notice), undefined);
}

// Read once: the notice is gone after the sign-in page has shown it.
export function takeSignInNotice(): SignInNotice | null {
  return safely(() => {
    const notice = sessionStorage.getItem(SIGN_IN_NOTICE_KEY);
    sessionStorage.removeItem(SIGN_IN_NOTICE_KEY);
    return notice === "expired" || notice === "keychain" ? notice : null;
  }, null);
}

// Local record of the computer and program version on which the face model failed to load (the
// set-up's own key text), so that the set-up does not wait for it again there.
export const FACE_MODEL_FAILED_KEY = "kivo:face-checks-off";

export const faceModelFailedOn = {
  read: (): string | null => safely(() => localStorage.getItem(FACE_MODEL_FAILED_KEY), null),
  remember: (key: string): void => safely(() => localStorage.setItem(FACE_MODEL_FAILED_KEY, key), undefined),
};

// Local record of how the last opening of the camera and of the microphone went (the outcomes of
// services/deviceTries), so that the app opened again still knows what the exam found.
export const DEVICE_TRIES_KEY = "kivo:device-tries";

export const deviceTriesKept = {
  read: (): unknown => safely(() => JSON.parse(localStorage.getItem(DEVICE_TRIES_KEY) ?? "null") as unknown, null),
  keep: (tries: unknown): void => safely(() => localStorage.setItem(DEVICE_TRIES_KEY, JSON.stringify(tries)), undefined),
};

export function isComputerReadyChecked(): boolean {
  return safely(() => localStorage.getItem(COMPUTER_READY_KEY) === "1", false);
}

export function markComputerReadyChecked(): void {
  safely(() => localStorage.setItem(COMPUTER_READY_KEY, "1"), undefined);
}

// Device notices are kept by the page for the inbox's notice tab, newest first, one per id.
export const DEVICE_NOTICES_KEY = "kivo.device-notices";
const MAX_DEVICE_NOTICES = 50;

export interface DeviceNotice {
  id: string;
  kind: string;
  title: string;
  course: string | null;
  at: string;
}

export function addDeviceNotice(notice: DeviceNotice): void {
  try {
    const kept = JSON.parse(localStorage.getItem(DEVICE_NOTICES_KEY) ?? "[]") as DeviceNotice[];
    const next = [notice, ...kept.filter((item) => item.id !== notice.id)].slice(0, MAX_DEVICE_NOTICES);
    localStorage.setItem(DEVICE_NOTICES_KEY, JSON.stringify(next));
  } catch (reason) {
    console.error("[notices] could not keep the notice:", reason);
  }
}

export function readDeviceNotices(): DeviceNotice[] {
  return safely(() => {
    const kept: unknown = JSON.parse(localStorage.getItem(DEVICE_NOTICES_KEY) ?? "[]");
    return Array.isArray(kept) ? (kept as DeviceNotice[]) : [];
  }, []);
}

// What the exam noted at submission, for the after-submit page: how many questions had an answer.
export interface SubmitSummary {
  answered: number;
  total: number;
  submittedAt: number;
}

export function saveSubmitSummary(attemptId: string, summary: SubmitSummary): void {
  safely(() => localStorage.setItem(SUBMIT_SUMMARY_PREFIX + attemptId, JSON.stringify(summary)), undefined);
}

export function readSubmitSummary(attemptId: string): SubmitSummary | null {
  return safely(() => {
    const kept = JSON.parse(localStorage.getItem(SUBMIT_SUMMARY_PREFIX + attemptId) ?? "null") as SubmitSummary | null;
    return kept && typeof kept.answered === "number" && typeof kept.total === "number" ? kept : null;
  }, null);
}

// Local record per attempt of what its exam already did, so that a reload of the page resumes the exam
// instead of starting it again: the events handed over once per attempt, and when the student last closed
// the rules.
export const EXAM_RECORD_PREFIX = "kivo.exam.";

export interface ExamRecord {
  once: string[];
  rulesClosedAt: number | null;
}

export function readExamRecord(attemptId: string): ExamRecord {
  return safely(() => {
    const kept = JSON.parse(localStorage.getItem(EXAM_RECORD_PREFIX + attemptId) ?? "{}") as Partial<ExamRecord> | null;
    return {
      once: Array.isArray(kept?.once) ? kept.once.filter((item): item is string => typeof item === "string") : [],
      rulesClosedAt: typeof kept?.rulesClosedAt === "number" ? kept.rulesClosedAt : null,
    };
  }, { once: [], rulesClosedAt: null });
}

export function updateExamRecord(attemptId: string, change: (record: ExamRecord) => ExamRecord): void {
  safely(() => localStorage.setItem(EXAM_RECORD_PREFIX + attemptId, JSON.stringify(change(readExamRecord(attemptId)))), undefined);
}

// The record's once-per-attempt part, as the exam session asks it.
export function attemptOnce(attemptId: string) {
  return {
    done: (what: string) => readExamRecord(attemptId).once.includes(what),
    mark: (what: string) => updateExamRecord(attemptId, (record) => ({ ...record, once: [...new Set([...record.once, what])] })),
  };
}

// The record's rules part, as the rules reminder asks it.
export function attemptRulesClosed(attemptId: string) {
  return {
    closedAt: () => readExamRecord(attemptId).rulesClosedAt,
    close: (at: number) => updateExamRecord(attemptId, (record) => ({ ...record, rulesClosedAt: at })),
  };
}
