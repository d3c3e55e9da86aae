// The frame of the public pages: the product's name above one calm card.
import type { ReactNode } from "react";
import { Link } from "react-router";

export function AuthFrame({ title, intro, children }: { title: string; intro?: string; children: ReactNode }) {
  return (
    <div className="auth-card stack">
      <div className="auth-brand">
        <span className="product-name">Ovaro Student</span>
      </div>
      <section className="card" aria-labelledby="auth-title">
        <div className="stack">
          <h1 id="auth-title">{title}</h1>
          {intro && <p className="muted">{intro}</p>}
        </div>
        {children}
      </section>
    </div>
  );
}

export function BackToSignIn() {
  return (
    <p className="small">
      <Link to="/login">Back to sign in</Link>
    </p>
  );
}
