// The three service bases, fixed when the pages are built so that they are the core's own.
declare const __OVARO_BASES__: { exam: string; auth: string; proctoring: string } | undefined;

const LOCAL = "http://127.0.0.1:8787/api";

const built = typeof __OVARO_BASES__ === "undefined" ? undefined : __OVARO_BASES__;

// The proctoring base as the pages use it: ending in "/api/proctoring".
export function resolveProctoringBase(base: string): string {
  if (/\/api\/?$/.test(base)) return base.replace(/\/?$/, "/proctoring");
  if (base.includes("/proctoring")) return base.replace(/\/$/, "");
  return `${base.replace(/\/$/, "")}/api/proctoring`;
}

export const EXAM_BASE_URL = built?.exam ?? LOCAL;
export const AUTH_BASE_URL = built?.auth ?? LOCAL;
export const PROCTORING_BASE_URL = resolveProctoringBase(built?.proctoring ?? `${LOCAL}/proctoring`);
