// Contract of the location fix shared by the set-up and the exam (being built).
export interface LocationFix {
  latitude: number;
  longitude: number;
  accuracy: number;
}

export function locationFix(): Promise<LocationFix> {
  return Promise.reject(new Error("the location fix is not built yet"));
}
