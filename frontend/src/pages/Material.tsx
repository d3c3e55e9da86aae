// One course material: a PDF in the reader, any other file offered to open, and the student's reading
// record beside it (how far read, completed, time spent).
import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useSearchParams } from "react-router";
import { formatDateTime } from "../format/dates";
import { isEndedSignIn, signInNow, unlessEnded } from "../services/core";
import { Badge, Card } from "../ui/controls";
import { EmptyState, Loaded } from "../ui/states";
import { courseReads } from "./courseData";
import { CourseTrail, type Material as ListedMaterial } from "./listParts";
import { MaterialReader } from "./MaterialReader";
import { downloaded, opened, openPeriods, progressLabel, readTo, timeSpentText, type MaterialActivity, type MaterialProgress } from "./MaterialProgress";
import { keepLocally, loadProgress, recordActivity, saveProgress } from "./MaterialRecord";
import { useServiceRead } from "./serviceRead";
import "./material.css";

export interface CourseMaterial extends ListedMaterial {
  updated_at?: string;
  type?: string;
  file_name?: string;
  content_type?: string;
  file_url?: string;
}

export function isPdf(material: CourseMaterial): boolean {
  return material.content_type === "application/pdf" || /\.pdf$/i.test(material.file_name ?? material.file_url ?? "");
}


// The reading record of the material shown: opened once per visit (a document in the reader once it has
// opened: one that failed to open was not read), every change kept and sent in order, and the time on
// screen added whenever the window is hidden or closed and when the page goes away. Every write goes under the
// sign-in the reader opened in: what is still queued when its student signs out is not kept for the next.
function useReadingRecord(course: string, materialId: string, openedOnVisit: boolean) {
  const [signIn] = useState(signInNow);
  const [record, setRecord] = useState<MaterialProgress | null>(null);
  const latest = useRef<MaterialProgress | null>(null);
  const queue = useRef<Promise<void>>(Promise.resolve());

  const change = useCallback(
    (update: (record: MaterialProgress, now: number) => MaterialProgress, event?: Omit<MaterialActivity, "at">) => {
      queue.current = queue.current.then(async () => {
        if (!latest.current) return;
        const now = Date.now();
        const before = latest.current;
        const next = update(before, now);
        latest.current = next;
        setRecord(next);
        await saveProgress(course, next, signIn);
        const at = new Date(now).toISOString();
        if (event) await recordActivity(course, materialId, { ...event, at }, signIn);
        if (!before.completedAt && next.completedAt) await recordActivity(course, materialId, { type: "completed", at }, signIn);
      }).catch((reason: unknown) => {
        // A change refused because the reader's student signed out is dropped; it never stops the queue.
        if (!isEndedSignIn(reason)) throw reason;
      });
      return queue.current;
    },
    [course, materialId, signIn],
  );

  useEffect(() => {
    let current = true;
    const periods = openPeriods(Date.now());
    queue.current = queue.current.then(async () => {
      const stored = await loadProgress(materialId);
      if (!current) return;
      latest.current = stored;
      setRecord(stored);
    });
    if (openedOnVisit) void change((record, now) => opened(record, now), { type: "opened" });
    // The period ends at once, not behind the queue: a window closing mid-read may not give the queue
    // time, so the record is handed to the core here, then sent with the closing event in turn.
    const leave = () => {
      const loaded = latest.current;
      if (!loaded) {
        void change((record, now) => periods.end(record, now) ?? record, { type: "closed" });
        return;
      }
      const next = periods.end(loaded, Date.now());
      if (!next) return;
      latest.current = next;
      setRecord(next);
      keepLocally(next, signIn).catch(unlessEnded((reason) => console.warn("[material] reading record not kept:", reason)));
      void change((record) => record, { type: "closed" });
    };
    const resume = () => periods.resume(Date.now());
    const visibility = () => (document.visibilityState === "hidden" ? leave() : resume());
    window.addEventListener("pagehide", leave);
    window.addEventListener("pageshow", resume);
    document.addEventListener("visibilitychange", visibility);
    return () => {
      current = false;
      window.removeEventListener("pagehide", leave);
      window.removeEventListener("pageshow", resume);
      document.removeEventListener("visibilitychange", visibility);
      leave();
      queue.current = queue.current.then(() => {
        latest.current = null;
      });
    };
  }, [materialId, change, openedOnVisit, signIn]);

  return { record, change };
}

function ReadingRecord({ record }: { record: MaterialProgress | null }) {
  if (!record) return null;
  return (
    <Card title="Your reading">
      <div className="reading-progress">
        <span className="small">{record.progressPercent}% read</span>
        <progress max={100} value={record.progressPercent} aria-label="Read so far">
          {record.progressPercent}%
        </progress>
      </div>
      <dl className="reading-record">
        <dt>Status</dt>
        <dd>{record.completedAt ? "Completed" : "Not completed yet"}</dd>
        {record.completedAt && (
          <>
            <dt>Completed on</dt>
            <dd>{formatDateTime(record.completedAt)}</dd>
          </>
        )}
        <dt>Opened</dt>
        <dd>{record.openCount === 0 ? "Not yet" : record.openCount === 1 ? "Once" : `${record.openCount} times`}</dd>
        <dt>Time spent</dt>
        <dd>{timeSpentText(record)}</dd>
      </dl>
    </Card>
  );
}

function MaterialBody({ course, material }: { course: string; material: CourseMaterial }) {
  const inReader = Boolean(material.file_url) && isPdf(material);
  const { record, change } = useReadingRecord(course, material.id, !inReader);
  const completed = Boolean(record?.completedAt);
  const startAt = (pages: number) => Math.max(1, Math.round((record?.lastPosition?.ratio ?? 0) * pages));
  return (
    <>
      <div className="page-header">
        <CourseTrail code={course} section="materials" />
        <div className="row">
          <h1>{material.title ?? "Material"}</h1>
          {record && <Badge tone={completed ? "success" : undefined}>{progressLabel(record).text}</Badge>}
        </div>
        {material.description && <p className="muted">{material.description}</p>}
      </div>
      <div className="material-layout">
        <div className="material-main">
          {!material.file_url ? (
            <Card>
              <EmptyState title="No file yet">Your lecturer has not attached the file of this material.</EmptyState>
            </Card>
          ) : inReader ? (
            record && (
              <MaterialReader
                material={{ id: material.id, file_url: material.file_url, updated_at: material.updated_at }}
                title={material.title ?? "Document"}
                startAt={startAt}
                onOpened={() => void change((r, now) => opened(r, now), { type: "opened" })}
                onPage={(page, pages) => void change((r, now) => readTo(r, page / pages, now), { type: "page", detail: { page, pages } })}
                onZoom={(scale) => void change((r) => r, { type: "zoom", detail: { scale } })}
              />
            )
          ) : (
            <Card title="File">
              <p>This material is a file to open on your computer{material.file_name ? `: ${material.file_name}` : ""}.</p>
              <div className="row">
                <a
                  className="button primary"
                  href={material.file_url}
                  download={material.file_name ?? true}
                  onClick={() => void change((r, now) => downloaded(r, now), { type: "downloaded" })}
                >
                  Open the file
                </a>
              </div>
            </Card>
          )}
        </div>
        <aside className="material-side">
          <ReadingRecord record={record} />
        </aside>
      </div>
    </>
  );
}

export default function Material() {
  const [params] = useSearchParams();
  const id = params.get("id") ?? "";
  const code = params.get("code") ?? "";
  const load = useServiceRead<{ materials?: CourseMaterial[] }>(courseReads.materials(code));
  return (
    <div className="page">
      <Loaded load={load} what="this material">
        {(answer) => {
          const material = (answer.materials ?? []).find((entry) => entry.id === id);
          return material ? (
            <MaterialBody key={material.id} course={code} material={material} />
          ) : (
            <Card>
              <EmptyState title="Material not found">
                It may have been removed. See <Link to={`/courses/view?code=${encodeURIComponent(code)}&section=materials`}>the course's materials</Link>.
              </EmptyState>
            </Card>
          );
        }}
      </Loaded>
    </div>
  );
}
