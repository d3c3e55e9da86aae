// The PDF reader of a material: one page at a time, page navigation and zoom from the toolbar or the
// keyboard, and each page reached handed to the page's reading record.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { MATERIAL_FILE_LIMIT, readBounded } from "../services/boundedReply";
import { Button, Notice } from "../ui/controls";
import { Spinner } from "../ui/states";
import { drawPage, openPdf, pageText, type OpenedPdf, type PdfDocument } from "./MaterialPdf";

export const ZOOM_LEVELS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3] as const;
const START_ZOOM = ZOOM_LEVELS.indexOf(1);

interface ReaderProps {
  url: string;
  title: string;
  // The page to open at, from the last position read (1 when none).
  startAt: (pageCount: number) => number;
  onPage: (page: number, pageCount: number) => void;
  onZoom: (scale: number) => void;
}

async function fetchPdf(url: string): Promise<ArrayBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return (await readBounded(response, MATERIAL_FILE_LIMIT)).buffer as ArrayBuffer;
}

export function MaterialReader({ url, title, startAt, onPage, onZoom }: ReaderProps) {
  const [doc, setDoc] = useState<PdfDocument | null>(null);
  const [failed, setFailed] = useState(false);
  const [page, setPage] = useState(1);
  const [zoom, setZoom] = useState(START_ZOOM);
  const [text, setText] = useState("");
  const [drawn, setDrawn] = useState(0);
  const canvas = useRef<HTMLCanvasElement>(null);
  // The callbacks of the latest render, without reopening the document when they change.
  const handlers = useRef({ startAt, onPage, onZoom });
  handlers.current = { startAt, onPage, onZoom };

  useEffect(() => {
    let current = true;
    let opened: OpenedPdf | null = null;
    setFailed(false);
    fetchPdf(url)
      .then(openPdf)
      .then((loaded) => {
        opened = loaded;
        if (!current) return void loaded.close();
        const pages = loaded.doc.numPages;
        setPage(Math.min(pages, Math.max(1, handlers.current.startAt(pages))));
        setDoc(loaded.doc);
      })
      .catch((reason: unknown) => {
        console.error("[material] the document did not open:", reason);
        if (current) setFailed(true);
      });
    return () => {
      current = false;
      void opened?.close();
    };
  }, [url]);

  useEffect(() => {
    if (!doc || !canvas.current) return;
    let current = true;
    drawPage(doc, page, canvas.current, ZOOM_LEVELS[zoom])
      .then(() => {
        if (!current) return;
        setDrawn(page);
        performance.mark("material-page-drawn");
      })
      .catch((reason: unknown) => console.error("[material] page not drawn:", reason));
    void pageText(doc, page).then((words) => current && setText(words), () => undefined);
    return () => {
      current = false;
    };
  }, [doc, page, zoom]);

  useEffect(() => {
    if (doc) handlers.current.onPage(page, doc.numPages);
  }, [doc, page]);

  if (failed) return <Notice tone="error">This document could not be opened. Check your connection and open it again.</Notice>;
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
