// Contract of the camera watch of the exam (being built).
export interface CameraWatchProps {
  attemptId: string;
  stream: MediaStream | null;
}

export function CameraWatch(_props: CameraWatchProps) {
  return null;
}
