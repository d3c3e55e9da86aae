// The exam's lockdown: keys, focus, screen capture, screen recording and the environment monitor.
import { invoke } from "../../bridge";
import { record, done } from "./values";

export const enterExamLockdown = () => done(invoke("enter_exam_lockdown"));
export const exitExamLockdown = () => done(invoke("exit_exam_lockdown"));
// Also released around the file picker of a file answer.
export const startKeyboardLockdown = () => done(invoke("start_keyboard_lockdown"));
export const stopKeyboardLockdown = () => done(invoke("stop_keyboard_lockdown"));
export const startFocusGuard = () => done(invoke("start_focus_guard"));
export const stopFocusGuard = () => done(invoke("stop_focus_guard"));
export const startScreenCaptureAutoKill = () => done(invoke("start_screen_capture_auto_kill"));
export const stopScreenCaptureAutoKill = () => done(invoke("stop_screen_capture_auto_kill"));
export const collectSystemInfo = async () => record(await invoke("collect_system_info"));
export const startScreenRecording = (attemptId: string, maxHeight: number | null) =>
  done(invoke("start_screen_recording", { attemptId, maxHeight }));
export const stopScreenRecording = () => done(invoke("stop_screen_recording"));
export const startEnvironmentMonitoring = (attemptId: string, examSalt: string) =>
  done(invoke("start_environment_monitoring", { attemptId, examSalt }));
export const stopEnvironmentMonitoring = (attemptId: string) => done(invoke("stop_environment_monitoring", { attemptId }));

// Prohibited programs and monitors, asked together: the list alone, or after ending every listed program.
export interface ProhibitedProcess {
  name: string;
  pid: number;
  category: string;
}

export type ProhibitedScanCommand = "scan_prohibited_processes" | "kill_and_rescan_prohibited_processes";

// The core gives the process id as decimal text; a number is taken as it is.
function pidOf(value: unknown): number {
  if (typeof value === "number") return value;
  return typeof value === "string" && /^\d+$/.test(value) ? Number(value) : 0;
}

function processesOf(answer: unknown): ProhibitedProcess[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null && typeof item.name === "string")
    .map((item) => ({
      name: item.name as string,
      pid: pidOf(item.pid),
      category: typeof item.category === "string" ? item.category : "",
    }));
}

function monitorsOf(answer: unknown): number {
  return typeof answer === "number" && Number.isFinite(answer) ? answer : 1;
}

export const scanProhibited = async (listCommand: ProhibitedScanCommand) => {
  const [processes, monitors] = await Promise.all([invoke(listCommand), invoke("get_monitor_count")]);
  return { processes: processesOf(processes), monitorCount: monitorsOf(monitors) };
};
