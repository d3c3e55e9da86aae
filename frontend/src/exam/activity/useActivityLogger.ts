// Contract of the window-activity logger of the exam (being built).
export interface ActivityLoggerOptions {
  enabled: boolean;
  attemptId: string;
  assessmentId: string;
  userId: string | null;
}

export function useActivityLogger(_options: ActivityLoggerOptions): void {}
