// Where the student's head rests, for the camera watch: the calibration the set-up stored with the
// attempt's baseline photo (the start stores the photo again under the new attempt's id), so that a head
// pose is measured against this student's own resting position, after a reload too.
import { getBaselineCalibration } from "../../services/core";
import { calibrationFrom, DEFAULT_CALIBRATION, type GazeCalibration } from "../model";

// The default when no usable calibration is stored or it cannot be read.
export async function readStoredCalibration(attemptId: string): Promise<GazeCalibration> {
  try {
    return calibrationFrom(await getBaselineCalibration(attemptId)) ?? DEFAULT_CALIBRATION;
  } catch (reason) {
    console.warn("[CameraWatch] Could not read the gaze calibration:", reason);
    return DEFAULT_CALIBRATION;
  }
}
