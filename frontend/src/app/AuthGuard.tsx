// The guard of the signed-in pages: signed out → sign-in (with the way back, unless the student signed
// out), another role → sign-in,
// identity not verified → the enrolment page.
import type { ReactNode } from "react";
import { Navigate, useLocation } from "react-router";
import { guardTarget } from "../services/session";
import { Spinner } from "../ui/states";
import { useSession } from "../hooks/useSession";

export function AuthGuard({ children }: { children: ReactNode }) {
  const { loading, session, signedOut } = useSession();
  const location = useLocation();
  if (loading) {
    return (
      <div className="bare-main">
        <Spinner label="Opening" />
      </div>
    );
  }
  const target = guardTarget(session, location.pathname, location.search, signedOut);
  if (target) return <Navigate to={target} replace />;
  return <>{children}</>;
}
