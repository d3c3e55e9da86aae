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
