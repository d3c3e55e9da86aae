// Formulas inside service text: "$$…$$" and "\[…\]" shown as a block, "\(…\)" and "$…$" inline. A single
// dollar only opens a formula when text follows it at once and closes only before a non-digit, so that
// prices ("$5 and $10") stay text; "\$" is a plain dollar.

export interface TextPart {
  math: boolean;
  display: boolean;
  text: string;
}

const DELIMITERS = [
  { open: "$$", close: "$$", display: true },
  { open: "\\[", close: "\\]", display: true },
  { open: "\\(", close: "\\)", display: false },
  { open: "$", close: "$", display: false },
] as const;

function closesSingleDollar(text: string, at: number): boolean {
  return text[at - 1] !== " " && text[at - 1] !== "\\" && !/[0-9]/.test(text[at + 1] ?? "");
}

// Where the formula opened at `start` by `delimiter` ends, or -1.
function closingAt(text: string, start: number, delimiter: (typeof DELIMITERS)[number]): number {
  const from = start + delimiter.open.length;
  if (delimiter.open === "$") {
    if (text[from] === undefined || /\s/.test(text[from])) return -1;
    for (let at = text.indexOf("$", from); at >= 0; at = text.indexOf("$", at + 1)) {
      if (text[at + 1] === "$") return -1;
      if (closesSingleDollar(text, at)) return at;
    }
    return -1;
  }
  return text.indexOf(delimiter.close, from);
}

export function splitMath(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let plain = "";
  let at = 0;
  while (at < text.length) {
    if (text.startsWith("\\$", at)) {
      plain += "$";
      at += 2;
      continue;
    }
    const delimiter = DELIMITERS.find((candidate) => text.startsWith(candidate.open, at));
    const end = delimiter ? closingAt(text, at, delimiter) : -1;
    if (!delimiter || end < 0 || end === at + delimiter.open.length) {
      plain += text[at];
      at += 1;
      continue;
    }
    if (plain) parts.push({ math: false, display: false, text: plain });
    plain = "";
    parts.push({ math: true, display: delimiter.display, text: text.slice(at + delimiter.open.length, end).trim() });
    at = end + delimiter.close.length;
  }
  if (plain) parts.push({ math: false, display: false, text: plain });
  return parts;
}

export function hasMath(text: string): boolean {
  return splitMath(text).some((part) => part.math);
}
