// The prohibited-program and monitor scan shared by the set-up and the exam: both asked of the core
// together, at once and then every period; what it finds is shown by the view and reported as events.
import { useCallback, useEffect, useRef, useState } from "react";
import { scanProhibited, type ProhibitedProcess, type ProhibitedScanCommand } from "../services/core";
import { saveActivityEvent } from "./events";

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


export function useProhibitedScan({ enabled, periodMs, attemptId }: ProhibitedScanOptions): ProhibitedScan {
  const [found, setFound] = useState<{ processes: ProhibitedProcess[]; monitorCount: number }>({ processes: [], monitorCount: 1 });
  const attempt = useRef(attemptId);
  attempt.current = attemptId;
  const reporter = useRef<ScanReporter | null>(null);
  reporter.current ??= new ScanReporter((eventType, detail, data) => void saveActivityEvent(attempt.current, eventType, detail, data));
  const live = useRef(true);

  const run = useCallback(async (listCommand: ProhibitedScanCommand) => {
    try {
      const result = await scanProhibited(listCommand);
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
