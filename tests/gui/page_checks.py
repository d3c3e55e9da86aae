"""What the window tests check on every page state they photograph: axe-core's rules for WCAG 2.1 A and AA, and
the edges of the controls as they are painted on the screen.

A control's edge is judged from two pictures of the window: one as it is, one with the controls (or a choice's
box) made transparent, which shows what is painted behind them. The engine paints some controls in its own
colours whatever their computed style says, so only the pixels tell what a student sees.
"""
import subprocess
import time

from harness import patience

# axe-core's rules for WCAG 2.1 at levels A and AA.
WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]
# Rules whose findings axe-core leaves for a person to judge, each a fault wherever these pages have it: an
# id that a label or a reference leads to held by more than one element (the label names the first one
# only), and a name on an element whose role carries none (it is never announced).
FAULTS_LEFT_TO_REVIEW = ["duplicate-id-aria", "aria-prohibited-attr"]

RUN_AXE = (
    "const [tags, reviewed, done] = arguments;"
    "axe.run(document, {runOnly: {type: 'tag', values: tags}, resultTypes: ['violations', 'incomplete']})"
    "  .then(r => done([...r.violations, ...r.incomplete.filter(v => reviewed.includes(v.id))]"
    "  .map(v => ({id: v.id, impact: v.impact, nodes: v.nodes.map(n => n.target.join(' ')).slice(0, 5)}))),"
    "  e => done([{id: 'axe failed', impact: 'critical', nodes: [String(e)]}]));")

# WCAG asks 3:1 of the edge that shows where a control is.
LEAST_EDGE_CONTRAST = 3.0

# Marks the controls a student can use that are in view and not covered (each text field, choice list, text box,
# radio and checkbox that is enabled, and the box a choice draws around its radio or checkbox), and answers
# each one's name, kind ("control" or "box") and rectangle in the window's pixels. A mark of the same kind
# hides what the control paints while the second picture is taken.
MARK_CONTROLS = r"""
const named = (element) => {
  const tag = element.tagName.toLowerCase();
  const label = element.getAttribute("aria-label") || element.labels?.[0]?.textContent || element.textContent || "";
  return (element.type ? tag + "[type=" + element.type + "]" : tag) + " " + JSON.stringify(label.trim().slice(0, 40));
};
const uncovered = (element, r) => [[r.left + r.width / 2, r.top + r.height / 2], [r.left + 2, r.top + r.height / 2],
  [r.right - 2, r.top + r.height / 2], [r.left + r.width / 2, r.top + 2], [r.left + r.width / 2, r.bottom - 2]]
  .every(([x, y]) => { const hit = document.elementFromPoint(x, y); return hit !== null && element.contains(hit); });
const inView = (r) => r.width >= 6 && r.height >= 6 && r.left >= 1 && r.top >= 1
  && r.right <= innerWidth - 1 && r.bottom <= innerHeight - 1;
const controls = [...document.querySelectorAll(
  "input:not([type=hidden], [type=range], [type=color], [type=button], [type=submit], [type=reset], [type=image], [type=file]), select, textarea")]
  .filter((c) => !c.disabled).map((c) => [c, "control"]);
const drawsABox = (element) => {
  const style = getComputedStyle(element);
  return style.borderTopStyle !== "none" && parseFloat(style.borderTopWidth) > 0;
};
const boxes = [...document.querySelectorAll("label")]
  .filter((l) => l.querySelector("input[type=radio], input[type=checkbox]") && drawsABox(l)).map((l) => [l, "box"]);
document.querySelectorAll("[data-edge-check]").forEach((e) => e.removeAttribute("data-edge-check"));
const zoom = devicePixelRatio;
return [...controls, ...boxes].flatMap(([element, kind]) => {
  const r = element.getBoundingClientRect();
  if (!inView(r) || getComputedStyle(element).visibility !== "visible" || !uncovered(element, r)) return [];
  element.setAttribute("data-edge-check", kind);
  return [{name: named(element), kind, rect: [r.left, r.top, r.right, r.bottom].map((v) => Math.round(v * zoom))}];
});
"""

# What each kind of mark hides for the second picture, set on each element itself (the pages' content policy
# refuses a style sheet of the test's own); transitions off, so that the change is whole at once.
HIDE = {
    "control": {"opacity": "0", "transition": "none"},
    "box": {"border-color": "transparent", "background": "transparent", "box-shadow": "none", "transition": "none"},
}
SET_HIDING = ("const [kind, hidden] = arguments;"
              "document.querySelectorAll(`[data-edge-check=${kind}]`).forEach((e) => {"
              "  e.dataset.edgeCheckStyle = e.getAttribute('style') ?? '';"
              "  for (const [name, value] of Object.entries(hidden)) e.style.setProperty(name, value, 'important');"
              "});")
SHOW_AGAIN = ("document.querySelectorAll('[data-edge-check-style]').forEach((e) => {"
              "  e.style.cssText = e.dataset.edgeCheckStyle;"
              "  if (e.dataset.edgeCheckStyle === '') e.removeAttribute('style');"
              "  delete e.dataset.edgeCheckStyle;"
              "});")
END_HIDING = SHOW_AGAIN + "document.querySelectorAll('[data-edge-check]').forEach((e) => delete e.dataset.edgeCheck);"


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2])


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


class Picture:
    """The pixels of a picture of width x height in RGB, one byte each."""

    def __init__(self, data, width, height):
        self.data, self.width, self.height = data, width, height

    def at(self, x, y):
        x, y = min(max(x, 0), self.width - 1), min(max(y, 0), self.height - 1)
        i = 3 * (y * self.width + x)
        return self.data[i:i + 3]


def grab(x, width, height):
    """The top-left width x height of the test's X screen, where the window sits."""
    out = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", f"{width}x{height}",
                          "-i", x.env["DISPLAY"], "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         env=x.env, capture_output=True, check=True)
    return Picture(out.stdout, width, height)


def edge_contrast(shown, behind, rect):
    """How far the painted edge of the control in `rect` (left, top, right, bottom) stands out from what is
    painted behind it: on each side, the strongest difference between the two pictures on a short path across
    the edge (from a pixel outside to a few inside), read on three neighbouring paths and taking their middle
    one, so that one stray pixel does not decide; the faintest side is the control's edge. The paths cross the top
    and bottom a quarter in from the sides, away from a centred text, and the sides at the middle: these meet
    the edge of a round control as well as of a square one."""
    left, top, right, bottom = rect
    depth = max(2, min(5, (right - left) // 4, (bottom - top) // 4))
    middle_x, middle_y = (left + right) // 2, (top + bottom) // 2
    quarter = (right - left) // 4
    # Each side: the pixel where its path starts outside, the step inward, and the step to a neighbouring path.
    sides = {"left": ((left - 1, middle_y), (1, 0), (0, 1)), "right": ((right, middle_y), (-1, 0), (0, 1)),
             "top": ((left + quarter, top - 1), (0, 1), (1, 0)), "bottom": ((right - quarter, bottom), (0, -1), (1, 0))}
    found = {}
    for side, ((x, y), (dx, dy), (nx, ny)) in sides.items():
        paths = [[(x + dx * step + nx * n, y + dy * step + ny * n) for step in range(depth + 1)] for n in (-1, 0, 1)]
        strongest = sorted(max(contrast(shown.at(*p), behind.at(*p)) for p in path) for path in paths)
        found[side] = strongest[1]
    return min(found.values()), found


def differs_within(a, b, rects, band=3):
    """Whether pictures `a` and `b` differ on the edges of the rectangles (a band from a pixel outside to
    `band` inside): a caret blinking inside a field is no change of its edge."""
    def strip(y, x0, x1):
        x0, x1 = max(x0, 0), min(x1, a.width)
        return slice(3 * (y * a.width + x0), 3 * (y * a.width + x1))
    for left, top, right, bottom in rects:
        for y in range(max(top - 1, 0), min(bottom + 1, a.height)):
            across = y < top + band or y >= bottom - band
            parts = [strip(y, left - 1, right + 1)] if across else [strip(y, left - 1, left + band),
                                                                     strip(y, right - band, right + 1)]
            if any(a.data[part] != b.data[part] for part in parts):
                return True
    return False


def picture_once(x, shown, rects, differing):
    """The window's picture once it differs from `shown` on the edges of the rectangles (or, with `differing`
    False, once it no longer does): the frame the page painted may reach the screen a little after the page says it is
    painted. After a while the picture is answered as it is: hidden controls that painted nothing leave the
    picture the same, which the measure then says."""
    started = time.monotonic()
    while True:
        picture = grab(x, shown.width, shown.height)
        if differs_within(picture, shown, rects) == differing or time.monotonic() - started > patience(3):
            return picture
        time.sleep(0.05)


def measure_painted_edges(driver, x):
    """Every control in view with the contrast of its painted edge: {name, kind, ratio, sides}. The page is
    pictured as it is, then with each kind hidden; a page whose controls moved meanwhile (a change of state)
    is measured again."""
    width, height = driver.execute("return [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio]")
    width, height = min(int(width), x.screen[0]), min(int(height), x.screen[1])
    for _ in range(3):
        controls = driver.execute(MARK_CONTROLS)
        if not controls:
            return []
        shown = grab(x, width, height)
        behind = {}
        try:
            for kind in sorted({c["kind"] for c in controls}):
                driver.execute(SET_HIDING, kind, HIDE[kind])
                driver.wait_painted()
                behind[kind] = picture_once(x, shown, [c["rect"] for c in controls if c["kind"] == kind], True)
                # Shown again as before, on the screen too, before another kind is hidden.
                driver.execute(SHOW_AGAIN)
                driver.wait_painted()
                picture_once(x, shown, [c["rect"] for c in controls], False)
        finally:
            driver.execute(SHOW_AGAIN)
        if driver.execute(MARK_CONTROLS) == controls:
            break
    else:
        raise AssertionError("the page kept changing while its controls' edges were measured")
    driver.execute(END_HIDING)
    measured = []
    for control in controls:
        ratio, sides = edge_contrast(shown, behind[control["kind"]], control["rect"])
        measured.append(dict(control, ratio=ratio, sides=sides))
    return measured


def faint_edge_findings(measured):
    """The controls of `measured` whose edge is fainter than 3:1, in axe-core's form."""
    return [{"id": "painted-edge-contrast", "impact": "serious",
             "nodes": [f"{m['name']} {m['ratio']:.2f}:1 (" + ", ".join(f"{side} {r:.2f}" for side, r in m["sides"].items()) + ")"]}
            for m in measured if m["ratio"] < LEAST_EDGE_CONTRAST]
