// One scan of the camera watch: measure, count, and hand the events over. The frames and the face detector
// come from outside, so that the rules run the same on a test's fixtures as on the camera.
import { headPose, type FaceDetector } from "../face/faceClient";
import { DEFAULT_CALIBRATION, type GazeCalibration } from "../model";
import { saveActivityEvent } from "../events";
import { countReading, DARK_BELOW, meanBrightness, NO_FACE, OBSTRUCTED, readPose, type FailureType, type Reading } from "./readings";

export const DETECT_LIMIT_MS = 8_000;

export interface Frames {
  // The small copy measured for brightness; null while the camera has no picture.
  sample(): ImageData | null;
  // The whole picture for the face detector.
  full(): ImageData | null;
}

export interface WatchState {
  fails: number;
  // The type of the latest failure, for the banner's wording.
  failure: FailureType | null;
}

export class CameraWatcher {
  private state: WatchState = { fails: 0, failure: null };

  constructor(
    private readonly attemptId: string,
    private readonly frames: Frames,
    private readonly onChange: (state: WatchState) => void,
  ) {}

  // Face detection joins once the detector has loaded; the count so far stays.
  detector: FaceDetector | null = null;
  calibration: GazeCalibration = DEFAULT_CALIBRATION;

  async scan(): Promise<void> {
    const reading = await this.read();
    const counted = countReading(this.state.fails, reading);
    const failure = reading.kind === "failure" ? reading.type : counted.fails === 0 ? null : this.state.failure;
    if (counted.fails !== this.state.fails || failure !== this.state.failure) {
      this.state = { fails: counted.fails, failure };
      this.onChange(this.state);
    }
    if (reading.kind !== "failure") return;
    if (reading.lookAway) {
      const { eventType, detail, data } = reading.lookAway;
      await saveActivityEvent(this.attemptId, eventType, detail, data);
    }
    if (counted.report) {
      await saveActivityEvent(this.attemptId, reading.type, reading.detail, { consecutiveFails: counted.fails });
    }
  }

  private async read(): Promise<Reading> {
    const sample = this.frames.sample();
    if (!sample) return { kind: "unknown" };
    if (meanBrightness(sample.data) < DARK_BELOW) return OBSTRUCTED;
    if (!this.detector) return { kind: "good" };
    const image = this.frames.full();
    if (!image) return { kind: "unknown" };
    let answer;
    try {
      answer = await this.detector.detect(image, DETECT_LIMIT_MS);
    } catch (reason) {
      console.warn("[CameraWatch] Face detection failed:", reason);
      return { kind: "unknown" };
    }
    if (answer.skipped) return { kind: "unknown" };
    const face = answer.predictions[0];
    if (answer.faces === 0 || !face) return NO_FACE;
    const pose = headPose(face, this.calibration);
    return pose ? readPose(pose) : { kind: "good" };
  }
}
