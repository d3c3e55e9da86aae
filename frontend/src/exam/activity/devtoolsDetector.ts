// Notices developer tools docked into the exam's window.
//
// How: this web view docks its inspector inside the view's own area, so the page's viewport shrinks while
// the window around it keeps its size. The detector compares the window's outer size with the viewport on
// every check and remembers the smallest difference it has seen as the window's own frame. Tools count as
// open when the difference grows by more than OPEN_GAP_PX beyond that frame on two checks in a row.
//
// Why it cannot fire in the normal window: resizing, maximizing or full screen change the outer size and the
// viewport together, so the difference stays the frame; the one moment where one has changed and the other
// not yet lasts a frame, never two checks a second apart. Page zoom is not offered by this window. The
// program also never turns the inspector on, so the detector guards against a build or a user that does.
export const DEVTOOLS_CHECK_MS = 1_000;
export const DEVTOOLS_REPEAT_MS = 2_000;
export const OPEN_GAP_PX = 160;

export interface WindowSizes {
  outerWidth: number;
  outerHeight: number;
  innerWidth: number;
  innerHeight: number;
}

export function readWindowSizes(): WindowSizes {
  return { outerWidth: window.outerWidth, outerHeight: window.outerHeight, innerWidth: window.innerWidth, innerHeight: window.innerHeight };
}

export type DevtoolsChange = "opened" | "closed" | null;

export function createDevtoolsDetector(read: () => WindowSizes) {
  let frameWidth = Number.POSITIVE_INFINITY;
  let frameHeight = Number.POSITIVE_INFINITY;
  let suspectChecks = 0;
  let open = false;
  return {
    isOpen: () => open,
    // One check: whether the tools opened or closed since the last one.
    check(): DevtoolsChange {
      const sizes = read();
      const gapWidth = sizes.outerWidth - sizes.innerWidth;
      const gapHeight = sizes.outerHeight - sizes.innerHeight;
      if (!Number.isFinite(gapWidth) || !Number.isFinite(gapHeight) || sizes.outerWidth <= 0 || sizes.outerHeight <= 0) return null;
      frameWidth = Math.min(frameWidth, gapWidth);
      frameHeight = Math.min(frameHeight, gapHeight);
      const docked = gapWidth - frameWidth > OPEN_GAP_PX || gapHeight - frameHeight > OPEN_GAP_PX;
      suspectChecks = docked ? suspectChecks + 1 : 0;
      if (!open && suspectChecks >= 2) {
        open = true;
        return "opened";
      }
      if (open && !docked) {
        open = false;
        return "closed";
      }
      return null;
    },
  };
}
