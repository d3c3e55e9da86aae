// Contract of the camera, microphone and baseline-photo checks of the set-up (being built).
export interface MediaCheckState {
  cameraLive: boolean;
  micConfirmed: boolean;
  baselineSaved: boolean;
}

export interface MediaChecksProps {
  camera: boolean;
  microphone: boolean;
  // The stored attempt's id, or the assessment id while no attempt exists.
  attemptId: string;
  onChange: (state: MediaCheckState) => void;
}

export function MediaChecks(_props: MediaChecksProps) {
  return null;
}
