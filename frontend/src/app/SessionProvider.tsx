// The session of the page: loaded once when the page starts, signed out by "auth-expired", and the place
// where every page hears of sent submissions and refreshed course data.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import * as core from "../services/core";
import { useEvent } from "../hooks/useEvent";
import { SessionContext } from "../hooks/useSession";
import { STALE_GROUPS } from "../services/cache";
import { loadSession } from "../services/loadSession";
import { staleMarks } from "../services/runtime";
import type { Session } from "../services/session";
import { addDeviceNotice, clearPageStorage, setSignInNotice } from "../services/storage";
import { useToast } from "../ui/overlays";
import { useSignOutCheck } from "./SignOutDialog";

// Loaded after the first page: most starts have nothing to recover, and the first page waits for nothing.
const RecoveryDialog = lazy(() => import("./RecoveryDialog").then((module) => ({ default: module.RecoveryDialog })));

function text(value: unknown): string | null {
  return typeof value === "string" && value ? value : null;
}

export function SessionProvider({ children }: { children: ReactNode }) {
  const [loading, setLoading] = useState(true);
  const [session, setSession] = useState<Session | null>(null);
  const [signedOut, setSignedOut] = useState(false);
  const toast = useToast();
  const navigate = useNavigate();

  const reload = useCallback(async () => {
    const loaded = await loadSession(core, Date.now());
    setSession(loaded.session);
    setLoading(false);
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const store = useCallback(async (next: Session) => {
    await core.storeSession(JSON.stringify(next));
    setSignedOut(false);
    setSession(next);
  }, []);

  // The recorders stop before the wipe, so that nothing they make afterwards is written.
  const stops = useRef(new Set<() => Promise<void>>());
  const stopAtSignOut = useCallback((stop: () => Promise<void>) => {
    stops.current.add(stop);
    return () => void stops.current.delete(stop);
  }, []);

  const check = useSignOutCheck();
  const { confirm, leave } = check;
  const signOut = useCallback(async () => {
    if (!(await confirm())) return false;
    await Promise.all(
      [...stops.current].map((stop) =>
        stop().catch((reason: unknown) => console.error("[Auth] Stopping before the sign-out failed:", reason instanceof Error ? reason.message : reason)),
      ),
    );
    // A sign-out the core could not finish leaves the student signed in, their page data with them. One that
    // did goes to the sign-in page with the session's end, never through a signed-in page's guard.
    return leave(core.clearSession, () => {
      // The core clears the web view's storage too; the page's own copy goes at once.
      clearPageStorage();
      setSignedOut(true);
      setSession(null);
      navigate("/login", { replace: true });
    });
  }, [confirm, leave, navigate]);

  useEvent("auth-expired", () => {
    setSignInNotice("expired");
    setSession(null);
  });

  useEvent("prefetch-updated", () => staleMarks.mark(STALE_GROUPS.prefetch));

  useEvent("submission-sent", (payload) => {
    const sent = (payload ?? {}) as Record<string, unknown>;
    const assessmentId = text(sent.assessment_id);
    staleMarks.mark([...STALE_GROUPS.submission, ...(assessmentId ? [`submissions:${assessmentId}`] : [])]);
    if (sent.queued === true) {
      const attemptId = text(sent.attempt_id) ?? "";
      addDeviceNotice({
        id: `submission-sent:${attemptId}`,
        kind: "submission_sent",
        title: text(sent.title) ?? "Your submission",
        course: text(sent.course_name) ?? text(sent.course_code),
        at: new Date().toISOString(),
      });
      const code = text(sent.course_code);
      const gradeId = text(sent.grade_id);
      toast.show({
        tone: "success",
        text: `${text(sent.title) ?? "Your work"} was sent.`,
        link:
          code && gradeId
            ? { to: `/courses/view/submission?id=${encodeURIComponent(gradeId)}&code=${encodeURIComponent(code)}`, label: "View submission" }
            : undefined,
      });
    }
  });

  const value = useMemo(
    () => ({ loading, session, signedOut, store, signOut, reload, stopAtSignOut }),
    [loading, session, signedOut, store, signOut, reload, stopAtSignOut],
  );
  return (
    <SessionContext.Provider value={value}>
      {children}
      {check.dialog}
      {session && (
        <Suspense fallback={null}>
          <RecoveryDialog />
        </Suspense>
      )}
    </SessionContext.Provider>
  );
}
