import { NavLink, Outlet } from "react-router";
import { useDevtoolsDetector } from "../exam/activity/useDevtoolsDetector";
import { inboxReads, unreadBadge, type UnreadCounts } from "../pages/inboxData";
import { useServiceRead } from "../pages/serviceRead";
import { AuthGuard } from "./AuthGuard";
import { NetworkIndicator, SyncIndicator } from "./indicators";
import { VersionLine } from "./VersionLine";

export const PRODUCT_NAME = "Ovaro Student";

const NAVIGATION = [
  { to: "/", label: "Dashboard" },
  { to: "/courses", label: "Courses" },
  { to: "/assessments", label: "Assessments" },
  { to: "/grades", label: "Grades" },
  { to: "/inbox", label: "Inbox" },
  { to: "/help", label: "Help" },
  { to: "/settings/account", label: "Settings" },
];

// The number of unread notices and messages beside "Inbox", read again whenever the inbox changes.
function InboxUnread() {
  const badge = unreadBadge(useServiceRead<UnreadCounts>(inboxReads.unread()).data);
  return badge ? <span className="nav-count" aria-label={`${badge} unread`}>{badge}</span> : null;
}

// The signed-in pages: header with the sync and network indicators, navigation with the version line.
export function StudentLayout() {
  return (
    <AuthGuard>
      <div className="app">
        <a className="skip-link" href="#main">
          Skip to content
        </a>
        <header className="app-header">
          <span className="product-name">{PRODUCT_NAME}</span>
          <div className="header-status">
            <NetworkIndicator />
            <SyncIndicator />
          </div>
        </header>
        <div className="app-body">
          <nav className="app-nav" aria-label="Main">
            {NAVIGATION.map((item) => (
              <NavLink key={item.to} to={item.to} end={item.to === "/"}>
                {item.label}
                {item.to === "/inbox" && <InboxUnread />}
              </NavLink>
            ))}
            <div className="nav-footer">
              <VersionLine />
            </div>
          </nav>
          <main className="app-main" id="main">
            <Outlet />
          </main>
        </div>
      </div>
    </AuthGuard>
  );
}

// Sign-in pages and the not-found page: no navigation.
export function BareLayout() {
  return (
    <div className="app">
      <main className="bare-main" id="main">
        <Outlet />
      </main>
    </div>
  );
}

// The exam page: no navigation, but only for a signed-in student with verified identity. The
// developer-tools detector watches the whole page, from the set-up on.
export function AttemptLayout() {
  useDevtoolsDetector();
  return (
    <AuthGuard>
      <BareLayout />
    </AuthGuard>
  );
}
