// Mounting pages in a test DOM: a router at a given address, the address it shows now, and waits that
// let the pages' own work run inside act.
import { act, StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, useLocation } from "react-router";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  container: HTMLDivElement;
  text(): string;
  // The router's current path and query.
  where(): string;
  unmount(): void;
}

let mounted: (Mounted & { root: Root }) | null = null;

export function mount(node: ReactNode, path = "/"): Mounted {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  let where = "";
  function LocationProbe() {
    const location = useLocation();
    where = location.pathname + location.search;
    return null;
  }
  act(() =>
    root.render(
      <StrictMode>
        <MemoryRouter initialEntries={[path]}>
          {node}
          <LocationProbe />
        </MemoryRouter>
      </StrictMode>,
    ),
  );
  const handle = {
    root,
    container,
    text: () => container.textContent ?? "",
    where: () => where,
    unmount() {
      if (mounted !== handle) return;
      act(() => root.unmount());
      container.remove();
      mounted = null;
    },
  };
  mounted = handle;
  return handle;
}

// For afterEach: whatever is still mounted goes.
export function unmountAll(): void {
  mounted?.unmount();
}

// How much longer than usual this machine may take (OVARO_TEST_TIME_FACTOR, as the other suites read it):
// a deadline only keeps a broken test from hanging.
const TIME_FACTOR = Math.max(1, Number((globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env.OVARO_TEST_TIME_FACTOR) || 1);

// Waits for a check to pass, letting the pages' work (replies, lazy pages, fetches) run inside act.
export async function waitUntil(check: () => void, timeoutMs = 30_000): Promise<void> {
  const deadline = Date.now() + timeoutMs * TIME_FACTOR;
  for (;;) {
    try {
      check();
      return;
    } catch (failure) {
      if (Date.now() > deadline) throw failure;
    }
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  }
}

export function typeInto(container: HTMLElement, selector: string, value: string): void {
  const input = container.querySelector<HTMLInputElement>(selector);
  if (!input) throw new Error(`no ${selector}`);
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
