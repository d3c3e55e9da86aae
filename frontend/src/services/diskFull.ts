// Whether a failure text says the computer's disk had no room: the service's code, the database engine's
// words, or the system's (no space left on a device, a quota reached), which a file the core writes answers.
export function isDiskFull(text: string | null | undefined): boolean {
  const lower = (text ?? "").toLowerCase();
  return ["disk_full", "disk is full", "no space left on device", "quota"].some((words) => lower.includes(words));
}
