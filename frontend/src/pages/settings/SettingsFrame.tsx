// The settings pages share a title and a row of links between them.
import type { ReactNode } from "react";
import { NavLink } from "react-router";

const SECTIONS = [
  { to: "/settings/account", label: "Account" },
  { to: "/settings/password", label: "Password" },
  { to: "/settings/ready", label: "Computer readiness" },
  { to: "/settings/about", label: "About" },
];

export function SettingsFrame({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="page">
      <div className="page-header">
        <h1>{title}</h1>
      </div>
      <nav aria-label="Settings" className="tabs">
        {SECTIONS.map((section) => (
          <NavLink key={section.to} to={section.to}>
            {section.label}
          </NavLink>
        ))}
      </nav>
      {children}
    </div>
  );
}
