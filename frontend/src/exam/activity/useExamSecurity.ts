// Contract of the exam security guards (being built).
export interface ExamSecurityOptions {
  enabled: boolean;
  attemptId: string;
  // Shows the student why an action was stopped.
  warn: (message: string) => void;
}

export function useExamSecurity(_options: ExamSecurityOptions): void {}
