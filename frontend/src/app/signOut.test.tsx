// @vitest-environment happy-dom
// The page's side of the core's sign-out: a sign-out the core could not finish leaves the student signed in
// with their page data and says why in plain words, a later one goes through; while the core keeps the
// unsent work, the share kept so far is shown.
import { act, useEffect } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { useSession } from "../hooks/useSession";
import { signedInShell } from "../test/signedIn";
import { mount, unmountAll, waitUntil } from "../test/render";
import { ToastProvider } from "../ui/overlays";
import { SessionProvider } from "./SessionProvider";
import { useSignOutCheck, type SignOutCheck } from "./SignOutDialog";

const STILL_IN = "You're still signed in";
const FREE_SPACE = "Your unsent work could not be kept on this computer. Free some disk space, then sign out again.";

afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
  localStorage.clear();
});

const dialogButton = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("[role=dialog] button")].find((b) => b.textContent === label);

it("keeps the student signed in with their page data when the core could not sign out, and signs out on a later try", async () => {
  const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
  let diskFull = true;
  const shell = signedInShell()
    .answer("sync_now", null)
    .answer("get_background_status", { running: true, waiting: 0, lastSentAt: null })
    .answer("list_unsent_work", [{ attempt_id: "att-1", title: "Midterm", state: "in_progress", lost_pieces: 0 }])
    .answer("clear_session", () => {
      if (diskFull) throw new Error("keep files: No space left on device");
      return null;
    });
  localStorage.setItem("draft", "kept");
  const outcomes: boolean[] = [];
  function Probe() {
    const { session, signOut } = useSession();
    return (
      <>
        <p>{session ? `Signed in as ${session.user.name}` : "Signed out"}</p>
        <button onClick={() => void signOut().then((out) => outcomes.push(out))}>Leave</button>
      </>
    );
  }
  const page = mount(
    <ToastProvider renderLink={(to, label) => <a href={to}>{label}</a>}>
      <SessionProvider>
        <Probe />
      </SessionProvider>
    </ToastProvider>,
  );
  await waitUntil(() => expect(page.text()).toContain("Signed in as Ada Obi"));

  const leave = async () => {
    act(() => [...document.querySelectorAll("button")].find((b) => b.textContent === "Leave")!.click());
    await waitUntil(() => expect(dialogButton("Sign out")).toBeDefined());
    act(() => dialogButton("Sign out")!.click());
  };
  await leave();
  await waitUntil(() => expect(document.querySelector("[role=dialog] h2")?.textContent).toBe(STILL_IN));
  expect(document.querySelector("[role=dialog] [role=alert]")?.textContent).toBe(FREE_SPACE);
  expect(outcomes).toEqual([false]);
  expect(page.text()).toContain("Signed in as Ada Obi");
  expect(localStorage.getItem("draft")).toBe("kept");
  expect(errors).toHaveBeenCalledWith("[Auth] Failed to clear session:", "keep files: No space left on device");
  act(() => dialogButton("OK")!.click());
  expect(document.querySelector("[role=dialog]")).toBeNull();

  diskFull = false;
  await leave();
  await waitUntil(() => expect(outcomes).toEqual([false, true]));
  expect(page.text()).toContain("Signed out");
  expect(localStorage.getItem("draft")).toBeNull();
  expect(shell.calls("clear_session")).toHaveLength(2);
});

it("shows the share of the unsent work kept while the core signs out", async () => {
  const shell = signedInShell();
  const host: { check?: SignOutCheck } = {};
  function Host() {
    const check = useSignOutCheck();
    useEffect(() => void (host.check = check));
    return <>{check.dialog}</>;
  }
  mount(<Host />);
  let finish: () => void = () => undefined;
  let left: Promise<boolean> | undefined;
  act(() => void (left = host.check!.leave(() => new Promise<void>((resolve) => (finish = resolve)), () => undefined)));
  const status = () => document.querySelector("[role=dialog] [role=status]")?.textContent;
  const bar = () => document.querySelector<HTMLProgressElement>("[role=dialog] progress");
  expect(status()).toBe("Signing out…");
  // The page takes the events once the shell has confirmed its subscription; the first is sent until it is.
  const keeping = (done: number, total: number) => ({ phase: "keeping", done_bytes: done, total_bytes: total });
  await waitUntil(() => {
    act(() => shell.emit("kept-work-progress", keeping(0, 4_000_000)));
    expect(status()).toBe("Keeping your unsent work on this computer… 0%");
  });

  const shares: [number, number, string][] = [
    [0, 4_000_000, "0%"],
    [1_000_000, 4_000_000, "25%"],
    [3_000_000, 4_000_000, "75%"],
    [4_000_000, 4_000_000, "100%"],
  ];
  for (const [done, total, shown] of shares) {
    act(() => shell.emit("kept-work-progress", keeping(done, total)));
    expect(status()).toBe(`Keeping your unsent work on this computer… ${shown}`);
    expect(bar()?.getAttribute("value")).toBe(shown.slice(0, -1));
  }
  // The return at a sign-in is not this dialog's to show.
  act(() => shell.emit("kept-work-progress", { phase: "returning", done_bytes: 1, total_bytes: 4 }));
  expect(status()).toBe("Keeping your unsent work on this computer… 100%");

  act(() => finish());
  expect(await left).toBe(true);
  await waitUntil(() => expect(document.querySelector("[role=dialog]")).toBeNull());
});
