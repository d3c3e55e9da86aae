// @vitest-environment happy-dom
// The page's side of the core's sign-out: a sign-out the core could not finish leaves the student signed in
// with their page data and says why in plain words, a later one goes through; one whose session only the
// keyring kept signs out and says so; while the core keeps the unsent work, the share kept so far is shown.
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

// A signed-in page whose core answers the sign-out with `clearSession`; `leave` signs out through the dialog.
async function signedInPage(clearSession: () => null) {
  const shell = signedInShell()
    .answer("sync_now", null)
    .answer("get_background_status", { running: true, waiting: 0, lastSentAt: null })
    .answer("list_unsent_work", [{ attempt_id: "att-1", title: "Midterm", state: "in_progress", lost_pieces: 0 }])
    .answer("clear_session", clearSession);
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
  return { shell, page, outcomes, leave };
}

it("keeps the student signed in with their page data when the core could not sign out, and signs out on a later try", async () => {
  const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
  let diskFull = true;
  const { shell, page, outcomes, leave } = await signedInPage(() => {
    if (diskFull) throw new Error("keep files: No space left on device");
    return null;
  });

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

// The core answers the keyring's refusal to delete the session only once it has signed the student out: the
// page signs out with it, and says that the keyring will sign them in again at the next start.
it("signs out when only the keyring kept the session, and says what that means until the student closes it", async () => {
  const warnings = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
  const { page, outcomes, leave } = await signedInPage(() => {
    throw new Error("keychain clear: the keyring is locked");
  });

  await leave();
  await waitUntil(() => expect(document.querySelector("[role=dialog] h2")?.textContent).toBe("You're signed out"));
  expect(document.querySelector("[role=dialog] [role=alert]")?.textContent).toBe(
    "You're signed out here, but this computer's keyring couldn't forget your sign-in, so Ovaro Student will sign you in again the next time it starts. To finish signing out, sign out again then.",
  );
  expect(page.text()).not.toContain(STILL_IN);
  expect(outcomes).toEqual([true]);
  expect(page.text()).toContain("Signed out");
  expect(localStorage.getItem("draft")).toBeNull();
  expect(warnings).toHaveBeenCalledWith("[Auth] Signed out, but the keyring kept the session:", "keychain clear: the keyring is locked");
  expect(errors).not.toHaveBeenCalledWith("[Auth] Failed to clear session:", expect.anything());
  expect(document.activeElement?.textContent).toBe("OK");

  act(() => dialogButton("OK")!.click());
  expect(document.querySelector("[role=dialog]")).toBeNull();
  expect(page.text()).toContain("Signed out");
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
