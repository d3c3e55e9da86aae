import { Navigate, Route, Routes, useSearchParams } from "react-router";
import { ROUTES, type RouteInfo } from "../routes";
import { BareLayout, StudentLayout } from "./Layout";
import { RoutePage } from "./RoutePage";

function inGroup(group: RouteInfo["group"]) {
  return ROUTES.filter((route) => route.group === group);
}

// "/assessments/attempt?id=X" only forwards to the exam page of that assessment.
function ForwardToAttempt() {
  const [params] = useSearchParams();
  const id = params.get("id") ?? "";
  return <Navigate to={`/attempt?id=${encodeURIComponent(id)}`} replace />;
}

function pageOf(route: RouteInfo) {
  if (route.path === "/settings") return <Navigate to="/settings/account" replace />;
  if (route.path === "/assessments/attempt") return <ForwardToAttempt />;
  return <RoutePage title={route.title} />;
}

export function App() {
  return (
    <Routes>
      <Route element={<StudentLayout />}>
        {inGroup("student").map((route) => (
          <Route key={route.path} path={route.path} element={pageOf(route)} />
        ))}
      </Route>
      <Route element={<BareLayout />}>
        {[...inGroup("login"), ...inGroup("attempt"), ...inGroup("none")].map((route) => (
          <Route key={route.path} path={route.path} element={pageOf(route)} />
        ))}
        {/* An address that names no route shows the start page, as the server does for unknown files. */}
        <Route path="*" element={<Navigate to="/" replace />} />
      </Route>
    </Routes>
  );
}
