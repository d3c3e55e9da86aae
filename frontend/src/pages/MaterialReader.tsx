// The PDF reader of a material: one page at a time, page navigation and zoom from the toolbar or the
// keyboard, and each page reached handed to the page's reading record.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { useEvent } from "../hooks/useEvent";
import * as core from "../services/core";
import { isOnline } from "../services/runtime";
import { MATERIAL_FILE_LIMIT, readBounded } from "../services/boundedReply";
import { Button, Notice } from "../ui/controls";
import { Spinner } from "../ui/states";
import { DownloadFailedError, failureNotice, loadMaterialFile, type MaterialFile } from "./materialFile";
import { drawPage, openPdf, pageText, type OpenedPdf, type PdfDocument } from "./MaterialPdf";

export const ZOOM_LEVELS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3] as const;
const START_ZOOM = ZOOM_LEVELS.indexOf(1);

interface ReaderProps {
  material: MaterialFile;
  title: string;
  // The page to open at, from the last position read (1 when none).
  startAt: (pageCount: number) => number;
  // The document has opened and its first page is about to be drawn.
  onOpened: () => void;
  onPage: (page: number, pageCount: number) => void;
  onZoom: (scale: number) => void;
}

// The smallest height the document's box keeps in a very low window; below it the page scrolls instead.
const MIN_VIEW_HEIGHT = 240;

// The document's box ends at the window's bottom edge (with the page's own bottom padding) when the page
// is scrolled to its top, so its scroll bars are always in sight; and the width a page may take at 100 %.
// The width is null until the box has been measured: a page drawn before would be drawn again at once.
function useFitToWindow(view: RefObject<HTMLDivElement | null>, shown: boolean): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const element = view.current;
    if (!shown || !element) return;
    const fit = () => {
      const scroller = element.closest<HTMLElement>(".app-main") ?? document.documentElement;
      const top = element.getBoundingClientRect().top + scroller.scrollTop;
      const bottomGap = parseFloat(getComputedStyle(scroller).paddingBottom) || 0;
      element.style.setProperty("--reader-height", `${Math.max(MIN_VIEW_HEIGHT, Math.floor(innerHeight - top - bottomGap))}px`);
      const style = getComputedStyle(element);
      setWidth(element.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0));
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    addEventListener("resize", fit);
    return () => {
      observer.disconnect();
      removeEventListener("resize", fit);
    };
  }, [view, shown]);
  return width;
}

async function fetchPdf(url: string): Promise<ArrayBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new DownloadFailedError(response.status);
  return (await readBounded(response, MATERIAL_FILE_LIMIT)).buffer as ArrayBuffer;
}

const fileCore = { getKeptMaterial: core.getKeptMaterial, keepMaterial: core.keepMaterial, isOnline, signInNow: core.signInNow };

export function MaterialReader({ material, title, startAt, onOpened, onPage, onZoom }: ReaderProps) {
  const [doc, setDoc] = useState<PdfDocument | null>(null);
  const [failed, setFailed] = useState<ReturnType<typeof failureNotice> | null>(null);
  // Raised by "Try again": the document is loaded once more.
  const [tries, setTries] = useState(0);
  const [page, setPage] = useState(1);
  const [zoom, setZoom] = useState(START_ZOOM);
  const [text, setText] = useState("");
  const [drawn, setDrawn] = useState(0);
  const canvas = useRef<HTMLCanvasElement>(null);
  const view = useRef<HTMLDivElement>(null);
  const fitWidth = useFitToWindow(view, doc !== null);
  // The callbacks of the latest render, without reopening the document when they change.
  const handlers = useRef({ startAt, onOpened, onPage, onZoom });
  handlers.current = { startAt, onOpened, onPage, onZoom };

  // The network back: a document that could not be had offline is opened again as the header turns to
  // "Online", not left saying "You're offline" until "Try again".
  const waitsForNetwork = failed?.offline === true;
  useEvent("network-state-changed", (payload) => {
    if (waitsForNetwork && core.networkStateOf(payload).isOnline) setTries((n) => n + 1);
  });

  // The document is named by its id, address and change time; a new list object alone opens nothing again.
  const { id, file_url, updated_at } = material;
  useEffect(() => {
    let current = true;
    let opened: OpenedPdf | null = null;
    setFailed(null);
    loadMaterialFile(fileCore, fetchPdf, { id, file_url, updated_at })
      .then(openPdf)
      .then((loaded) => {
        opened = loaded;
        if (!current) return void loaded.close();
        const pages = loaded.doc.numPages;
        setPage(Math.min(pages, Math.max(1, handlers.current.startAt(pages))));
        setDoc(loaded.doc);
        handlers.current.onOpened();
      })
      .catch((reason: unknown) => {
        console.error("[material] the document did not open:", reason);
        if (current) setFailed(failureNotice(reason));
      });
    return () => {
      current = false;
      void opened?.close();
    };
  }, [id, file_url, updated_at, tries]);

  // A turned page opens at its top, as a new page of a book does; a zoom keeps the place on the same page.
  const shownPage = useRef(0);
  useEffect(() => {
    if (!doc || !canvas.current || fitWidth === null) return;
    let current = true;
    drawPage(doc, page, canvas.current, ZOOM_LEVELS[zoom], fitWidth)
      .then(() => {
        if (!current) return;
        if (shownPage.current !== page && view.current) view.current.scrollTo({ top: 0, left: 0 });
        shownPage.current = page;
        setDrawn(page);
        performance.mark("material-page-drawn");
      })
      .catch((reason: unknown) => console.error("[material] page not drawn:", reason));
    void pageText(doc, page).then((words) => current && setText(words), () => undefined);
    return () => {
      current = false;
    };
  }, [doc, page, zoom, fitWidth]);

  useEffect(() => {
    if (doc) handlers.current.onPage(page, doc.numPages);
  }, [doc, page]);

  if (failed)
    return (
      <Notice tone={failed.tone}>
        <p>{failed.text}</p>
        <Button size="small" onClick={() => setTries((n) => n + 1)}>
          Try again
        </Button>
      </Notice>
    );
  if (!doc) return <Spinner label="Opening the document" />;

  const count = doc.numPages;
  const go = (next: number) => setPage(Math.min(count, Math.max(1, next)));
  const zoomTo = (next: number) => {
    const level = Math.min(ZOOM_LEVELS.length - 1, Math.max(0, next));
    if (level === zoom) return;
    setZoom(level);
    handlers.current.onZoom(ZOOM_LEVELS[level]);
  };
  const keys: Record<string, () => void> = {
    ArrowRight: () => go(page + 1),
    PageDown: () => go(page + 1),
    ArrowLeft: () => go(page - 1),
    PageUp: () => go(page - 1),
    Home: () => go(1),
    End: () => go(count),
    "+": () => zoomTo(zoom + 1),
    "=": () => zoomTo(zoom + 1),
    "-": () => zoomTo(zoom - 1),
  };
  const onKey = (event: KeyboardEvent) => {
    const action = keys[event.key];
    if (!action || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    action();
  };

  return (
    <div className="reader">
      <div className="reader-toolbar" role="toolbar" aria-label="Document controls">
        <div className="row">
          <Button size="small" onClick={() => go(page - 1)} disabled={page <= 1}>
            Previous page
          </Button>
          <label className="reader-page">
            Page{" "}
            <input
              type="number"
              min={1}
              max={count}
              value={page}
              onChange={(event) => {
                const value = Number(event.target.value);
                if (Number.isInteger(value) && value >= 1) go(value);
              }}
              aria-label={`Page number, 1 to ${count}`}
            />{" "}
            of {count}
          </label>
          <Button size="small" onClick={() => go(page + 1)} disabled={page >= count}>
            Next page
          </Button>
        </div>
        <div className="row">
          <Button size="small" onClick={() => zoomTo(zoom - 1)} disabled={zoom === 0} aria-label="Zoom out">
            −
          </Button>
          <span className="reader-zoom" aria-live="polite">
            {Math.round(ZOOM_LEVELS[zoom] * 100)}%
          </span>
          <Button size="small" onClick={() => zoomTo(zoom + 1)} disabled={zoom === ZOOM_LEVELS.length - 1} aria-label="Zoom in">
            +
          </Button>
        </div>
      </div>
      <div
        ref={view}
        className="reader-view"
        tabIndex={0}
        role="region"
        aria-label={`${title}, page ${page} of ${count}. Arrow keys turn the pages, plus and minus zoom.`}
        onKeyDown={onKey}
      >
        <canvas ref={canvas} className="reader-page-canvas" data-drawn-page={drawn || undefined} aria-hidden="true" />
      </div>
      <div className="visually-hidden" aria-live="polite">
        <p>
          Page {page} of {count}
        </p>
        {text && <p>{text}</p>}
      </div>
    </div>
  );
}
