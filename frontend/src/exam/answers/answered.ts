// Whether a stored answer text counts as answered. Multiple-select answers are JSON lists, so "[]" and
// '[""]' are texts that say nothing.
export function isAnswered(text: string | null | undefined): boolean {
  if (typeof text !== "string" || text.trim() === "") return false;
  const trimmed = text.trim();
  if (trimmed.startsWith("[")) {
    try {
      const list: unknown = JSON.parse(trimmed);
      if (Array.isArray(list)) return list.some((item) => String(item ?? "").trim() !== "");
    } catch {
      // Not JSON after all: a student may well begin an answer with a bracket.
    }
  }
  return true;
}
