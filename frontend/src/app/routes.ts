// The routes of the pages. Each route is built as its own HTML file (the route's path + ".html", "/" as
// "/index.html") so that the window can open any route directly; every file boots the same application
// and react-router takes over from there.

// "student" pages carry the header, navigation and the signed-in guard; "login" pages are public;
// the exam page ("attempt") has no navigation.
export type RouteGroup = "student" | "login" | "attempt" | "none";

export interface RouteInfo {
  path: string;
  title: string;
  group: RouteGroup;
}

export const ROUTES = [
  { path: "/", title: "Dashboard", group: "student" },
  { path: "/login", title: "Sign in", group: "login" },
  { path: "/password-reset", title: "Reset password", group: "login" },
  { path: "/kyc-verification", title: "Identity verification", group: "login" },
  { path: "/courses", title: "Courses", group: "student" },
  { path: "/courses/view", title: "Course", group: "student" },
  { path: "/courses/view/assessment", title: "Course assessment", group: "student" },
  { path: "/courses/view/material", title: "Course material", group: "student" },
  { path: "/courses/view/submission", title: "Submission", group: "student" },
  { path: "/assessments", title: "Assessments", group: "student" },
  { path: "/assessments/view", title: "Assessment", group: "student" },
  { path: "/assessments/attempt", title: "Start attempt", group: "student" },
  { path: "/assessments/work", title: "Assignment", group: "student" },
  { path: "/assessments/result", title: "Submission sent", group: "student" },
  { path: "/attempt", title: "Exam", group: "attempt" },
  { path: "/grades", title: "Grades", group: "student" },
  { path: "/inbox", title: "Inbox", group: "student" },
  { path: "/help", title: "Help", group: "student" },
  { path: "/room", title: "Room", group: "student" },
  { path: "/settings", title: "Settings", group: "student" },
  { path: "/settings/account", title: "Account", group: "student" },
  { path: "/settings/password", title: "Password", group: "student" },
  { path: "/settings/about", title: "About", group: "student" },
  { path: "/settings/ready", title: "Computer readiness", group: "student" },
  { path: "/404", title: "Page not found", group: "none" },
  { path: "/_not-found", title: "Page not found", group: "none" },
] as const satisfies readonly RouteInfo[];

// The path of one of the routes above.
export type RoutePath = (typeof ROUTES)[number]["path"];

// The built file of a route: "/" → "/index.html", "/settings/about" → "/settings/about.html".
export function routeFile(path: string): string {
  return path === "/" ? "/index.html" : `${path}.html`;
}

// The route a window address names when it was opened by file name ("/index.html" → "/",
// "/settings/about.html" → "/settings/about"); any other address is returned unchanged.
export function routeOfAddress(pathname: string): string {
  if (!pathname.endsWith(".html")) return pathname;
  const stem = pathname.slice(0, -".html".length);
  if (stem === "/index") return "/";
  return ROUTES.some((route) => route.path === stem) ? stem : pathname;
}
