import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from "react";
import { Link, Navigate, Route, Routes, useSearchParams } from "react-router";
import { ROUTES, type RouteInfo, type RoutePath } from "./routes";
import { Spinner } from "../ui/states";
import { ToastProvider } from "../ui/overlays";
import { AttemptLayout, BareLayout, StudentLayout } from "./Layout";
import { SessionProvider } from "./SessionProvider";

type Route = (typeof ROUTES)[number];

// Two routes only lead elsewhere; every other route has a page of its own, which the type of this table
// makes sure of. Each page is its own chunk: the first page loads only its own code.
type Forwarding = "/settings" | "/assessments/attempt";
const PAGES: Record<Exclude<RoutePath, Forwarding>, LazyExoticComponent<ComponentType>> = {
  "/": lazy(() => import("../pages/Dashboard")),
  "/login": lazy(() => import("../pages/Login")),
  "/password-reset": lazy(() => import("../pages/PasswordReset")),
  "/kyc-verification": lazy(() => import("../pages/KycVerification")),
  "/courses": lazy(() => import("../pages/Courses")),
  "/courses/view": lazy(() => import("../pages/CourseView")),
  "/courses/view/assessment": lazy(() => import("../pages/CourseAssessment")),
  "/courses/view/material": lazy(() => import("../pages/Material")),
  "/courses/view/submission": lazy(() => import("../pages/Submission")),
  "/grades": lazy(() => import("../pages/Grades")),
  "/assessments": lazy(() => import("../pages/Assessments")),
  "/assessments/view": lazy(() => import("../pages/AssessmentView")),
  "/assessments/result": lazy(() => import("../pages/attempt/AfterSubmit")),
  "/assessments/work": lazy(() => import("../pages/attempt/AssignmentWork")),
  "/inbox": lazy(() => import("../pages/Inbox")),
  "/help": lazy(() => import("../pages/Help")),
  "/room": lazy(() => import("../pages/Room")),
  "/settings/account": lazy(() => import("../pages/settings/Account")),
  "/settings/password": lazy(() => import("../pages/settings/Password")),
  "/settings/about": lazy(() => import("../pages/settings/About")),
  "/settings/ready": lazy(() => import("../pages/settings/Ready")),
  "/attempt": lazy(() => import("../pages/attempt/AttemptPage")),
  "/404": lazy(() => import("../pages/NotFound")),
  "/_not-found": lazy(() => import("../pages/NotFound")),
};

function inGroup(group: RouteInfo["group"]): Route[] {
  return ROUTES.filter((route) => route.group === group);
}

// "/assessments/attempt?id=X" only forwards to the exam page of that assessment.
function ForwardToAttempt() {
  const [params] = useSearchParams();
  const id = params.get("id") ?? "";
  return <Navigate to={`/attempt?id=${encodeURIComponent(id)}`} replace />;
}

function pageOf(route: Route) {
  if (route.path === "/settings") return <Navigate to="/settings/account" replace />;
  if (route.path === "/assessments/attempt") return <ForwardToAttempt />;
  const Page = PAGES[route.path];
  return (
    <Suspense fallback={<Spinner label="Opening" />}>
      <Page />
    </Suspense>
  );
}

export function App() {
  return (
    <ToastProvider renderLink={(to, label) => <Link to={to}>{label}</Link>}>
      <SessionProvider>
        <Routes>
          <Route element={<StudentLayout />}>
            {inGroup("student").map((route) => (
              <Route key={route.path} path={route.path} element={pageOf(route)} />
            ))}
          </Route>
          <Route element={<AttemptLayout />}>
            {inGroup("attempt").map((route) => (
              <Route key={route.path} path={route.path} element={pageOf(route)} />
            ))}
          </Route>
          <Route element={<BareLayout />}>
            {[...inGroup("login"), ...inGroup("none")].map((route) => (
              <Route key={route.path} path={route.path} element={pageOf(route)} />
            ))}
            {/* An address that names no route shows the start page, as the server does for unknown files. */}
            <Route path="*" element={<Navigate to="/" replace />} />
          </Route>
        </Routes>
      </SessionProvider>
    </ToastProvider>
  );
}
