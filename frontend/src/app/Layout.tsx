import { NavLink, Outlet } from "react-router";

const PRODUCT_NAME = "Ovaro Student";

const NAVIGATION = [
  { to: "/", label: "Dashboard" },
  { to: "/courses", label: "Courses" },
  { to: "/assessments", label: "Assessments" },
  { to: "/grades", label: "Grades" },
  { to: "/inbox", label: "Inbox" },
  { to: "/help", label: "Help" },
  { to: "/settings/account", label: "Settings" },
];

function Header() {
  return (
    <header className="app-header">
      <span className="product-name">{PRODUCT_NAME}</span>
    </header>
  );
}

// The signed-in pages: header, navigation and the page.
export function StudentLayout() {
  return (
    <div className="app">
      <Header />
      <div className="app-body">
        <nav className="app-nav" aria-label="Main">
          {NAVIGATION.map((item) => (
            <NavLink key={item.to} to={item.to} end={item.to === "/"}>
              {item.label}
            </NavLink>
          ))}
        </nav>
        <main className="app-main">
          <Outlet />
        </main>
      </div>
    </div>
  );
}

// Sign-in pages, the exam page and the not-found page: no navigation.
export function BareLayout() {
  return (
    <div className="app">
      <Header />
      <main className="app-main">
        <Outlet />
      </main>
    </div>
  );
}
