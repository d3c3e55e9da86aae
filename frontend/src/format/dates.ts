// Dates as the pages show them, in the student's own locale and time zone. Each format is built once: a
// long list (500 grades) would otherwise build a formatter for every date it shows.
const DATE_TIME = new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
const DATE = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric" });

function shown(format: Intl.DateTimeFormat, value: string | null | undefined): string {
  if (!value) return "—";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "—";
  return format.format(date);
}

export function formatDateTime(value: string | null | undefined): string {
  return shown(DATE_TIME, value);
}

export function formatDate(value: string | null | undefined): string {
  return shown(DATE, value);
}

// The time an assessment allows, from its duration in seconds: "45 minutes", "1 hour 30 minutes".
export function formatTimeAllowed(seconds: unknown): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "No time limit";
  const minutes = Math.max(1, Math.round(seconds / 60));
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  const plural = (n: number, unit: string) => `${n} ${unit}${n === 1 ? "" : "s"}`;
  if (hours === 0) return plural(rest, "minute");
  return rest === 0 ? plural(hours, "hour") : `${plural(hours, "hour")} ${plural(rest, "minute")}`;
}
