// The font sources a style sheet offers. The formula fonts' sheet names each font as woff2, woff and ttf;
// the web view reads woff2, so the older two would only make the pages (and the executable) bigger.

// Each `src` of a sheet that offers a woff2 font keeps its woff2 entries alone; any other `src` stays.
export function woff2SourcesOnly(css: string): string {
  return css.replace(/(\bsrc\s*:)([^;}]*)/g, (whole, prefix: string, list: string) => {
    const entries = list.split(/,(?=\s*url\()/);
    const woff2 = entries.filter((entry) => /format\(\s*["']woff2["']\s*\)/.test(entry));
    return woff2.length > 0 ? prefix + woff2.map((entry) => entry.trim()).join(",") : whole;
  });
}
