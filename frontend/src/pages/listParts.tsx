// Pieces the list pages share: filters kept in the address, the course and search filters, a data table
// and the list of materials.
import { useEffect, useState, type ReactNode } from "react";
import { Link, useSearchParams } from "react-router";
import { Field } from "../ui/controls";
import { COURSE_SECTIONS, courseCodes, type CourseSection } from "./courseData";
import { SelectField } from "./SelectField";

// The address's query as the page's filters: a change replaces the entry, an empty value drops the name.
export function useQueryFilter() {
  const [params, setParams] = useSearchParams();
  function setFilter(name: string, value: string) {
    const next = new URLSearchParams(params);
    if (value) next.set(name, value);
    else next.delete(name);
    setParams(next, { replace: true });
  }
  return { params, setFilter };
}

export function CourseFilter({ value, items, onChange }: { value: string; items: { course_code?: string }[]; onChange: (value: string) => void }) {
  return (
    <SelectField
      label="Course"
      value={value}
      onChange={onChange}
      options={[["", "All courses"], ...courseCodes(items).map((code): [string, string] => [code, code])]}
    />
  );
}

export function SearchFilter({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return <Field label="Search" type="search" value={value} onChange={(event) => onChange(event.target.value)} />;
}

// One figure of a row of figures: what it counts and its value.
export function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="stat">
      <span className="stat-label">{label}</span>
      <span className="stat-value">{value}</span>
    </div>
  );
}

// Rows enough to fill the first screen of a table.
export const FIRST_SCREEN_ROWS = 40;

// A long list drawn in two steps: the rows of the first screen at once, every row once that screen is
// painted, so the page shows its list without waiting for hundreds of rows to be laid out. `rows` must
// keep its identity while the list is the same (a memo), or the list starts over.
export function useProgressiveRows<T>(rows: T[], first = FIRST_SCREEN_ROWS): T[] {
  const [completeFor, setCompleteFor] = useState<T[] | null>(null);
  const complete = rows.length <= first || completeFor === rows;
  useEffect(() => {
    if (complete) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The frame's callback runs before its paint; the timer after it.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setCompleteFor(rows), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [rows, complete]);
  return complete ? rows : rows.slice(0, first);
}

export interface Column {
  label: string;
  numeric?: boolean;
}

// A table with a caption for assistive technology and its header row; the rows are the children.
export function DataTable({ caption, columns, children }: { caption: string; columns: Column[]; children: ReactNode }) {
  return (
    <div className="table-wrap">
      <table className="data-table">
        <caption className="visually-hidden">{caption}</caption>
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column.label} scope="col" className={column.numeric ? "number" : undefined}>
                {column.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}

export interface Material {
  id: string;
  course_id?: string;
  title?: string;
  description?: string;
  created_at?: string;
}

// `to` names the page that opens a material, when the list links to one.
// `status` shows beside each material how far the student has read it.
export function MaterialList({ materials, label, added, empty, to, status }: {
  materials: Material[];
  label: string;
  added?: (material: Material) => string;
  empty: ReactNode;
  to?: (material: Material) => string;
  status?: (material: Material) => ReactNode;
}) {
  if (materials.length === 0) return <>{empty}</>;
  return (
    <ul className="list" aria-label={label}>
      {materials.map((material) => (
        <li key={material.id}>
          <div className="item-main">
            {to ? (
              <Link className="item-title" to={to(material)}>
                {material.title ?? "Material"}
              </Link>
            ) : (
              <span className="item-title">{material.title ?? "Material"}</span>
            )}
            {material.description && <span className="small muted">{material.description}</span>}
          </div>
          {added && <span className="small muted">{added(material)}</span>}
          {status?.(material)}
        </li>
      ))}
    </ul>
  );
}

// The reader's address of a material of a course.
export function materialPage(code: string) {
  return (material: Material) => `/courses/view/material?id=${encodeURIComponent(material.id)}&code=${encodeURIComponent(code)}`;
}

// The way back above a page of one course: Courses / the course / the section the page belongs to.
export function CourseTrail({ code, section }: { code: string; section: CourseSection }) {
  const course = `/courses/view?code=${encodeURIComponent(code)}`;
  const label = COURSE_SECTIONS.find((entry) => entry.id === section)?.label;
  return (
    <span className="small muted">
      <Link to="/courses">Courses</Link>
      {code && (
        <>
          {" / "}
          <Link to={course}>{code}</Link>
          {" / "}
          <Link to={`${course}&section=${section}`}>{label}</Link>
        </>
      )}
    </span>
  );
}
