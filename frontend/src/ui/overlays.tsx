// Dialogs and toasts.
import { createContext, useCallback, useContext, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { Button } from "./controls";
import { FOCUSABLE, focusablesIn, keepTabAmong } from "./focusHold";

// The open dialogs, the latest on top: only the top one answers Escape and keeps the focus.
const openDialogs: HTMLElement[] = [];

// Makes everything outside `dialog` inert (each sibling on the way up to the body); answers the undoing.
function inertAround(dialog: HTMLElement): () => void {
  const made: Element[] = [];
  for (let node: HTMLElement | null = dialog; node && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement?.children ?? []) {
      if (sibling === node || sibling.hasAttribute("inert")) continue;
      sibling.setAttribute("inert", "");
      made.push(sibling);
    }
  }
  return () => made.forEach((element) => element.removeAttribute("inert"));
}

// Tab and Shift+Tab go round the dialog's own controls; a dialog without any keeps the focus itself.
function keepFocusInside(dialog: HTMLElement, event: KeyboardEvent) {
  if (keepTabAmong(focusablesIn(dialog), event)) return;
  event.preventDefault();
  dialog.focus();
}

// A modal dialog: the page behind is inert, the focus stays inside, and Escape closes it from anywhere
// (when it can be closed). The focus goes back where it was when the dialog closes.
export function Dialog({ title, children, onClose }: { title: string; children: ReactNode; onClose?: () => void }) {
  const titleId = useId();
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const previous = document.activeElement as HTMLElement | null;
    openDialogs.push(dialog);
    const undoInert = inertAround(dialog);
    (dialog.querySelector<HTMLElement>(FOCUSABLE) ?? dialog).focus();
    const onKey = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== dialog) return;
      if (event.key === "Escape" && close.current) {
        event.preventDefault();
        close.current();
      } else if (event.key === "Tab") {
        keepFocusInside(dialog, event);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      openDialogs.splice(openDialogs.indexOf(dialog), 1);
      undoInert();
      previous?.focus?.();
    };
  }, []);
  return (
    <div className="dialog-backdrop">
      <div ref={ref} className="dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <h2 id={titleId}>{title}</h2>
        {children}
      </div>
    </div>
  );
}

export interface Toast {
  id: number;
  tone: "info" | "success" | "error";
  text: string;
  link?: { to: string; label: string };
}

interface ToastApi {
  show(toast: Omit<Toast, "id">): void;
}

const ToastContext = createContext<ToastApi>({ show: () => undefined });

export function useToast(): ToastApi {
  return useContext(ToastContext);
}

const TOAST_MS = 8000;

export function ToastProvider({ children, renderLink }: { children: ReactNode; renderLink: (to: string, label: string) => ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  // Toasts still shown when the provider goes take their timers with them.
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);
  const dismiss = useCallback((id: number) => setToasts((shown) => shown.filter((toast) => toast.id !== id)), []);
  const api = useMemo<ToastApi>(
    () => ({
      show(toast) {
        const id = nextId.current++;
        setToasts((shown) => [...shown, { ...toast, id }]);
        const timer = setTimeout(() => {
          timers.current.delete(timer);
          dismiss(id);
        }, TOAST_MS);
        timers.current.add(timer);
      },
    }),
    [dismiss],
  );
  return (
    <ToastContext.Provider value={api}>
      {children}
      <div className="toasts">
        {/* Errors are announced at once, the rest when the reader is free. */}
        {(["alert", "status"] as const).map((role) => (
          <div key={role} className="toast-stack" role={role} aria-live={role === "alert" ? "assertive" : "polite"}>
            {toasts
              .filter((toast) => (toast.tone === "error") === (role === "alert"))
              .map((toast) => (
                <div key={toast.id} className={`toast ${toast.tone}`}>
                  <div className="spacer">
                    <p>{toast.text}</p>
                    {toast.link && renderLink(toast.link.to, toast.link.label)}
                  </div>
                  <Button size="small" aria-label="Dismiss" onClick={() => dismiss(toast.id)}>
                    ×
                  </Button>
                </div>
              ))}
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}
