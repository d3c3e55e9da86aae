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

// Sign-out: nothing the page kept (notices, summaries, flags) is left for the next student.
export function clearPageStorage(): void {
  safely(() => localStorage.clear(), undefined);
  safely(() => sessionStorage.clear(), undefined);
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
