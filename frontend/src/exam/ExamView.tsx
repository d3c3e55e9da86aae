// Contract of the exam view of "/attempt" (being built).
export interface ExamViewProps {
  assessmentId: string;
  attemptId: string;
}

export function ExamView(_props: ExamViewProps) {
  return <p>not implemented: the exam view</p>;
}
