// Contract of the prohibited-program and monitor scan shared by the set-up and the exam (being built).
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

export function useProhibitedScan(_options: ProhibitedScanOptions): ProhibitedScan {
  return { processes: [], monitorCount: 1, closeAll: async () => undefined };
}
