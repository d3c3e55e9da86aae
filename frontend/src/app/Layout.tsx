import { useEffect, useId, useState } from "react";
import { NavLink, Outlet, useLocation } from "react-router";
import { useDevtoolsDetector } from "../exam/activity/useDevtoolsDetector";
import { inboxReads, unreadBadge, type UnreadCounts } from "../pages/inboxData";
import { useServiceRead } from "../pages/serviceRead";
import { OfflineScope } from "../ui/states";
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
  // "/settings" opens the account page; the link stays marked on every settings page.
  { to: "/settings", label: "Settings" },
];

// The number of unread notices and messages beside "Inbox", read again whenever the inbox changes.
function InboxUnread() {
  const badge = unreadBadge(useServiceRead<UnreadCounts>(inboxReads.unread()).data);
  return badge ? <span className="nav-count" aria-label={`${badge} unread`}>{badge}</span> : null;
}

// In a narrow window the navigation folds away behind a menu button; it closes again when a page is
// chosen, on Escape, or when the student clicks beside it.
function useFoldedNavigation() {
  const [open, setOpen] = useState(false);
  const location = useLocation();
  useEffect(() => setOpen(false), [location.pathname, location.search]);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open]);
  return { open, toggle: () => setOpen((shown) => !shown), close: () => setOpen(false) };
}

// The signed-in pages: header with the sync and network indicators, navigation with the version line.
// Each page tells once that it is offline (the offline scope), however many of its parts missed.
export function StudentLayout() {
  const navigation = useFoldedNavigation();
  const navId = useId();
  return (
    <AuthGuard>
      <div className={navigation.open ? "app nav-open" : "app"}>
        <a className="skip-link" href="#main">
          Skip to content
        </a>
        <header className="app-header">
          <button
            type="button"
            className="button small nav-toggle"
            aria-expanded={navigation.open}
            aria-controls={navId}
            onClick={navigation.toggle}
          >
            Menu
          </button>
          <span className="product-name">{PRODUCT_NAME}</span>
          <div className="header-status">
            <NetworkIndicator />
            <SyncIndicator />
          </div>
        </header>
        <div className="app-body">
          <nav className="app-nav" id={navId} aria-label="Main">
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
          {navigation.open && <div className="nav-scrim" aria-hidden="true" onClick={navigation.close} />}
          <main className="app-main" id="main">
            <OfflineScope>
              <Outlet />
            </OfflineScope>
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
