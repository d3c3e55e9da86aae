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

function Frame({ navigation }: { navigation: boolean }) {
  return (
    <div className="app">
      <header className="app-header">
        <span className="product-name">{PRODUCT_NAME}</span>
      </header>
      <div className="app-body">
        {navigation && (
          <nav className="app-nav" aria-label="Main">
            {NAVIGATION.map((item) => (
              <NavLink key={item.to} to={item.to} end={item.to === "/"}>
                {item.label}
              </NavLink>
            ))}
          </nav>
        )}
        <main className="app-main">
          <Outlet />
        </main>
      </div>
    </div>
  );
}

// The signed-in pages: header, navigation and the page.
export function StudentLayout() {
  return <Frame navigation />;
}

// Sign-in pages, the exam page and the not-found page: no navigation.
export function BareLayout() {
  return <Frame navigation={false} />;
}
