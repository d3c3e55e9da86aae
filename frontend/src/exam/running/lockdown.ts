// The exam's lockdown of the computer (focus guard, key blocking, screen-capture guard) and the snapshot of
// the system the exam runs on, both handed to the core's activity record.
type Json = Record<string, unknown>;

export interface LockdownCore {
  enterExamLockdown(): Promise<void>;
  startKeyboardLockdown(): Promise<void>;
  startFocusGuard(): Promise<void>;
  startScreenCaptureAutoKill(): Promise<void>;
  stopFocusGuard(): Promise<void>;
  stopKeyboardLockdown(): Promise<void>;
  stopScreenCaptureAutoKill(): Promise<void>;
  exitExamLockdown(): Promise<void>;
}

// `saveActivityEvent` of the proctoring views: never throws.
export type SaveEvent = (attemptId: string, eventType: string, detail: string, data?: Json) => Promise<void>;

export const LOCKDOWN_ENTERED_DETAIL = "Exam lockdown enabled. Focus guard and keyboard restrictions are active.";
export const LOCKDOWN_EXITED_DETAIL = "Exam lockdown exited. Focus guard and keyboard restrictions were removed.";

export function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

// Rejections of lockdown, recording and monitoring commands are logged and the exam goes on.
export function logged(what: string) {
  return (reason: unknown) => console.error(`[AssessmentAttempt] ${what}:`, reason);
}

// Each step waits for the one before, so that keys are blocked only once the exam holds the focus; the
// screen-capture guard runs on its own. Answers whether the lockdown is on.
export async function enterLockdown(attemptId: string, core: LockdownCore, save: SaveEvent): Promise<boolean> {
  try {
    await core.enterExamLockdown();
    await core.startKeyboardLockdown();
    await core.startFocusGuard();
  } catch (reason) {
    logged("Exam lockdown failed")(reason);
    await save(attemptId, "exam_lockdown_failed", errorText(reason));
    return false;
  }
  void core.startScreenCaptureAutoKill().catch(logged("Screen-capture guard failed"));
  await save(attemptId, "exam_lockdown_entered", LOCKDOWN_ENTERED_DETAIL);
  return true;
}

// Releases whatever part of the lockdown is on; a guard that was not running is not an error.
export async function releaseLockdown(attemptId: string, core: LockdownCore, save: SaveEvent): Promise<void> {
  await core.stopFocusGuard().catch(() => undefined);
  await core.stopKeyboardLockdown().catch(() => undefined);
  await core.stopScreenCaptureAutoKill().catch(() => undefined);
  try {
    await core.exitExamLockdown();
  } catch (reason) {
    logged("Leaving the exam lockdown failed")(reason);
    return;
  }
  await save(attemptId, "exam_lockdown_exited", LOCKDOWN_EXITED_DETAIL);
}

// "System snapshot captured: Ubuntu 24.04, 2 monitors, no VPN detected."
export function systemInfoDetail(info: Json): string {
  const count = typeof info.monitorCount === "number" ? info.monitorCount : 0;
  const monitors = count === 1 ? "1 monitor" : `${count} monitors`;
  const vpn = info.hasVpn === true ? "VPN detected" : "no VPN detected";
  return `System snapshot captured: ${String(info.osName ?? "")} ${String(info.osVersion ?? "")}, ${monitors}, ${vpn}.`;
}

export async function recordSystemInfo(attemptId: string, collect: () => Promise<Json>, save: SaveEvent): Promise<void> {
  let info: Json;
  try {
    info = await collect();
  } catch (reason) {
    logged("Collecting the system snapshot failed")(reason);
    return;
  }
  await save(attemptId, "system_info_snapshot", systemInfoDetail(info), info);
}
