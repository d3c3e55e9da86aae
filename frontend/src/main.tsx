import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { App } from "./app/App";
import "./app/app.css";
// The tables, tabs and filters of the course, grade and assessment pages.
import "./pages/pages.css";
import "./bridge";
import { routeOfAddress } from "./app/routes";

// The window opens "/index.html", and a route may be opened by its file name: the router sees the route.
const route = routeOfAddress(window.location.pathname);
if (route !== window.location.pathname) {
  window.history.replaceState(null, "", route + window.location.search + window.location.hash);
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <BrowserRouter>
      <App />
    </BrowserRouter>
  </StrictMode>,
);
