// The shared controls: button, labelled field, card and notice.
import { useId, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode, type Ref } from "react";

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & { variant?: "primary" | "secondary" | "danger"; size?: "small"; ref?: Ref<HTMLButtonElement> };

export function Button({ variant = "secondary", size, className, type = "button", ...rest }: ButtonProps) {
  const classes = ["button", variant !== "secondary" && variant, size, className].filter(Boolean).join(" ");
  return <button type={type} className={classes} {...rest} />;
}

type FieldProps = InputHTMLAttributes<HTMLInputElement> & { label: string; hint?: string; error?: string | null; ref?: Ref<HTMLInputElement> };

export function Field({ label, hint, error, id, ...input }: FieldProps) {
  const generated = useId();
  const inputId = id ?? generated;
  const hintId = hint ? `${inputId}-hint` : undefined;
  const errorId = error ? `${inputId}-error` : undefined;
  return (
    <div className="field">
      <label htmlFor={inputId}>{label}</label>
      <input
        id={inputId}
        aria-describedby={[hintId, errorId].filter(Boolean).join(" ") || undefined}
        aria-invalid={error ? true : undefined}
        {...input}
      />
      {hint && <span id={hintId} className="hint">{hint}</span>}
      {error && <span id={errorId} className="field-error">{error}</span>}
    </div>
  );
}

export function Card({ title, action, children, labelledBy }: { title?: ReactNode; action?: ReactNode; children: ReactNode; labelledBy?: string }) {
  const generated = useId();
  const headingId = labelledBy ?? generated;
  return (
    <section className="card" aria-labelledby={title ? headingId : undefined}>
      {(title || action) && (
        <div className="card-header">
          {title && <h2 id={headingId}>{title}</h2>}
          {action}
        </div>
      )}
      {children}
    </section>
  );
}

export type Tone = "info" | "success" | "warning" | "error";

export function Notice({ tone = "info", title, children }: { tone?: Tone; title?: string; children?: ReactNode }) {
  // Errors and warnings are announced at once; the others when the reader reaches them.
  const urgent = tone === "error" || tone === "warning";
  return (
    <div className={`notice ${tone}`} role={urgent ? "alert" : "status"}>
      <div className="notice-body">
        {title && <strong>{title}</strong>}
        {children && <div>{children}</div>}
      </div>
    </div>
  );
}

export function Badge({ tone, children }: { tone?: Tone; children: ReactNode }) {
  return <span className={`badge ${tone ?? ""}`}>{children}</span>;
}
