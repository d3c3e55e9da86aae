// Contract of the camera and microphone recorders of the exam (being built).
export interface RecordersOptions {
  attemptId: string;
  camera: MediaStream | null;
  microphone: MediaStream | null;
}

export interface Recorders {
  // Stops both recorders, waiting for each at most 5 s, and closes their sessions.
  stopAll: () => Promise<void>;
}

export function useRecorders(_options: RecordersOptions): Recorders {
  return { stopAll: async () => undefined };
}
