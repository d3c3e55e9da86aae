// The PDF renderer of the material reader. Loaded only by the reader's own chunk: the library and its
// module worker never reach another page. The worker, the character maps, the standard fonts and the image
// decoders are served from the pages' own files (the build copies them under /pdfjs/), so nothing is
// fetched from elsewhere.
import { getDocument, GlobalWorkerOptions, type PDFDocumentProxy, type PDFPageProxy, type RenderTask } from "pdfjs-dist";

const OWN_FILES = "/pdfjs/";

let worker: Worker | null = null;

// One worker for the page's lifetime: each document opened later reuses it.
function rendererWorker(): Worker {
  if (!worker) {
    worker = new Worker(new URL("pdfjs-dist/build/pdf.worker.min.mjs", import.meta.url), { type: "module", name: "pdf-renderer" });
    GlobalWorkerOptions.workerPort = worker;
  }
  return worker;
}

export type PdfDocument = PDFDocumentProxy;

// The document and the way to let it go (which also ends its work in the worker).
export interface OpenedPdf {
  doc: PdfDocument;
  close: () => Promise<void>;
}

export async function openPdf(bytes: ArrayBuffer): Promise<OpenedPdf> {
  rendererWorker();
  const task = getDocument({
    data: new Uint8Array(bytes),
    cMapUrl: `${OWN_FILES}cmaps/`,
    cMapPacked: true,
    standardFontDataUrl: `${OWN_FILES}standard_fonts/`,
    wasmUrl: `${OWN_FILES}wasm/`,
    // The page fetches the data files itself: its own scheme answers the page, not necessarily a worker.
    useWorkerFetch: false,
    enableXfa: false,
    // A font the document names but does not carry is drawn from the embedded standard fonts, so that a
    // page looks the same on every computer.
    useSystemFonts: false,
  });
  return { doc: await task.promise, close: () => task.destroy() };
}

// Draws one page into the canvas at `scale` (1 = the page's own size in CSS pixels, or `fitWidth` when
// the page is wider than that), sharp on dense screens. Rendering again into the same canvas first
// cancels the drawing still under way.
const drawing = new WeakMap<HTMLCanvasElement, RenderTask>();
const latest = new WeakMap<HTMLCanvasElement, number>();

export async function drawPage(doc: PdfDocument, pageNumber: number, canvas: HTMLCanvasElement, scale: number, fitWidth = Infinity): Promise<void> {
  // The renderer refuses a canvas that a cancelled drawing still holds: that one is let go first, and of
  // the drawings that waited for it only the latest goes on.
  const turn = (latest.get(canvas) ?? 0) + 1;
  latest.set(canvas, turn);
  const previous = drawing.get(canvas);
  previous?.cancel();
  await previous?.promise.catch(() => undefined);
  const page: PDFPageProxy = await doc.getPage(pageNumber);
  if (latest.get(canvas) !== turn) return;
  const density = window.devicePixelRatio || 1;
  const fit = Math.min(1, fitWidth / page.getViewport({ scale: 1 }).width);
  const viewport = page.getViewport({ scale: scale * fit * density });
  canvas.width = Math.floor(viewport.width);
  canvas.height = Math.floor(viewport.height);
  canvas.style.width = `${Math.floor(viewport.width / density)}px`;
  canvas.style.height = `${Math.floor(viewport.height / density)}px`;
  const task = page.render({ canvas, viewport });
  drawing.set(canvas, task);
  try {
    await task.promise;
  } catch (reason) {
    if ((reason as { name?: string })?.name === "RenderingCancelledException") return;
    throw reason;
  } finally {
    if (drawing.get(canvas) === task) drawing.delete(canvas);
  }
}

// The text of one page, for the reader's accessible description of what the picture shows.
export async function pageText(doc: PdfDocument, pageNumber: number): Promise<string> {
  const page = await doc.getPage(pageNumber);
  const content = await page.getTextContent();
  return content.items.map((item) => ("str" in item ? item.str : "")).join(" ").replace(/\s+/g, " ").trim();
}
