import { useEffect, useId, useRef, useState, type RefObject } from "react";
import { NavLink, Outlet, useLocation } from "react-router";
import { useDevtoolsDetector } from "../exam/activity/useDevtoolsDetector";
import { useEvent } from "../hooks/useEvent";
import { inboxReads, unreadBadge, type UnreadCounts } from "../pages/inboxData";
import { useServiceRead } from "../pages/serviceRead";
import { focusablesIn, keepTabAmong } from "../ui/focusHold";
import { useToast } from "../ui/overlays";
import { OfflineScope } from "../ui/states";
import { AuthGuard } from "./AuthGuard";
import { NetworkIndicator } from "../ui/NetworkIndicator";
import { SyncIndicator } from "../ui/SyncIndicator";
import { linkNotOpenedText } from "./linkNotOpened";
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

// The number of unread notices and messages beside "Inbox", read again whenever the inbox changes. What it
// counts is said in words for a screen reader, which reads the figure as part of the link.
function InboxUnread() {
  const badge = unreadBadge(useServiceRead<UnreadCounts>(inboxReads.unread()).data);
  return badge ? (
    <span className="nav-count">
      {badge}
      <span className="visually-hidden"> unread</span>
    </span>
  ) : null;
}

// In a narrow window the navigation folds away behind a menu button; it closes again when a page is
// chosen, on Escape, or when the student clicks beside it. While it is open it holds the keyboard as a
// dialog does: Tab goes round the menu button and the navigation (the page behind is inert), and the focus
// starts on the navigation's first link. Escape and a click beside it give the focus back to the button.
function useFoldedNavigation(toggle: RefObject<HTMLButtonElement | null>, nav: RefObject<HTMLElement | null>) {
  const [open, setOpen] = useState(false);
  const location = useLocation();
  useEffect(() => setOpen(false), [location.pathname, location.search]);
  useEffect(() => {
    if (!open) return;
    focusablesIn(nav.current)[0]?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        setOpen(false);
        toggle.current?.focus();
      } else if (event.key === "Tab") {
        keepTabAmong(focusablesIn(toggle.current, nav.current), event);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, toggle, nav]);
  return {
    open,
    toggle: () => setOpen((shown) => !shown),
    close: () => {
      setOpen(false);
      toggle.current?.focus();
    },
  };
}

// The signed-in pages: header with the sync and network indicators, navigation with the version line.
// Each page tells once that it is offline (the offline scope), however many of its parts missed.
export function StudentLayout() {
  const toast = useToast();
  useEvent("link-not-opened", (payload) => toast.show({ tone: "info", text: linkNotOpenedText(payload) }));
  const toggle = useRef<HTMLButtonElement>(null);
  const nav = useRef<HTMLElement>(null);
  const navigation = useFoldedNavigation(toggle, nav);
  const navId = useId();
  return (
    <AuthGuard>
      <div className={navigation.open ? "app nav-open" : "app"}>
        <a className="skip-link" href="#main" inert={navigation.open}>
          Skip to content
        </a>
        <header className="app-header">
          <button
            ref={toggle}
            type="button"
            className="button small nav-toggle"
            aria-expanded={navigation.open}
            aria-controls={navId}
            onClick={navigation.toggle}
          >
            Menu
          </button>
          <span className="product-name">{PRODUCT_NAME}</span>
          <div className="header-status" inert={navigation.open}>
            <NetworkIndicator />
            <SyncIndicator />
          </div>
        </header>
        <div className="app-body">
          <nav ref={nav} className="app-nav" id={navId} aria-label="Main">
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
          <main className="app-main" id="main" inert={navigation.open}>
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
