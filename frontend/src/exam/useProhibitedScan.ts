// The prohibited-program and monitor scan shared by the set-up and the exam: both asked of the core
// together, at once and then every period; what it finds is shown by the view and reported as events.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { saveActivityEvent } from "./events";

export interface ProhibitedProcess {
  name: string;
  pid: number;
  category: string;
}

export interface ProhibitedScan {
  processes: ProhibitedProcess[];
  monitorCount: number;
  // Ends every listed program and scans again.
  closeAll: () => Promise<void>;
}

export interface ProhibitedScanOptions {
  enabled: boolean;
  periodMs: number;
  // "" in the set-up, where no attempt exists yet.
  attemptId: string;
}

export const DEFAULT_SCAN_PERIOD_MS = 10_000;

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

export type Report = (eventType: string, detail: string, data: Record<string, unknown>) => void;

// Which findings become events: a program the first time its name is seen (a name that goes away is
// forgotten, so its return is reported again), and more than one monitor on every scan.
export class ScanReporter {
  private seen = new Set<string>();

  constructor(private readonly report: Report) {}

  take(processes: ProhibitedProcess[], monitorCount: number): void {
    const now = new Set(processes.map((process) => process.name));
    for (const process of processes) {
      if (this.seen.has(process.name)) continue;
      this.seen.add(process.name);
      this.report("prohibited_process_detected", `${process.name} (${process.category})`, { ...process });
    }
    for (const name of [...this.seen]) if (!now.has(name)) this.seen.delete(name);
    if (monitorCount > 1) this.report("multiple_monitors_detected", `${monitorCount} monitors detected`, { count: monitorCount });
  }
}

async function scanWith(listCommand: "scan_prohibited_processes" | "kill_and_rescan_prohibited_processes") {
  const [processes, monitors] = await Promise.all([invoke(listCommand), invoke("get_monitor_count")]);
  return { processes: processesOf(processes), monitorCount: monitorsOf(monitors) };
}

export function useProhibitedScan({ enabled, periodMs, attemptId }: ProhibitedScanOptions): ProhibitedScan {
  const [found, setFound] = useState<{ processes: ProhibitedProcess[]; monitorCount: number }>({ processes: [], monitorCount: 1 });
  const attempt = useRef(attemptId);
  attempt.current = attemptId;
  const reporter = useRef<ScanReporter | null>(null);
  reporter.current ??= new ScanReporter((eventType, detail, data) => void saveActivityEvent(attempt.current, eventType, detail, data));
  const live = useRef(true);

  const run = useCallback(async (listCommand: Parameters<typeof scanWith>[0]) => {
    try {
      const result = await scanWith(listCommand);
      if (!live.current) return;
      reporter.current?.take(result.processes, result.monitorCount);
      setFound(result);
    } catch (reason) {
      // A scan that fails keeps the last findings; the next period tries again.
      console.error("[prohibited-scan] scan failed:", reason instanceof Error ? reason.message : reason);
      if (listCommand === "kill_and_rescan_prohibited_processes") throw reason;
    }
  }, []);

  useEffect(() => {
    live.current = true;
    if (!enabled) return;
    void run("scan_prohibited_processes");
    const timer = setInterval(() => void run("scan_prohibited_processes"), periodMs > 0 ? periodMs : DEFAULT_SCAN_PERIOD_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, [enabled, periodMs, run]);

  const closeAll = useCallback(() => run("kill_and_rescan_prohibited_processes"), [run]);
  return { ...found, closeAll };
}
