// The guard of the signed-in pages: signed out → sign-in (with the way back), another role → sign-in,
// identity not verified → the enrolment page.
import type { ReactNode } from "react";
import { Navigate, useLocation } from "react-router";
import { signInPathFor } from "../services/session";
import { Spinner } from "../ui/states";
import { useSession } from "./SessionProvider";

export const KYC_PATH = "/kyc-verification";

// Where the guard sends the student, or null to show the page.
export function guardTarget(
  session: { user: { role: string; kyc_status: string } } | null,
  pathname: string,
  search: string,
): string | null {
  const here = pathname + search;
  if (!session) return signInPathFor(here);
  if (session.user.role !== "student") return "/login";
  if (session.user.kyc_status !== "verified" && pathname !== KYC_PATH) {
    return pathname === "/" ? KYC_PATH : `${KYC_PATH}?callbackUrl=${encodeURIComponent(here)}`;
  }
  return null;
}

export function AuthGuard({ children }: { children: ReactNode }) {
  const { loading, session } = useSession();
  const location = useLocation();
  if (loading) {
    return (
      <div className="bare-main">
        <Spinner label="Opening" />
      </div>
    );
  }
  const target = guardTarget(session, location.pathname, location.search);
  if (target) return <Navigate to={target} replace />;
  return <>{children}</>;
}
