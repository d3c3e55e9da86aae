// @vitest-environment happy-dom
// The reader of a document never opened here, opened offline, says so; once the core finds the network
// back, as the header turns to "Online", it tries the document again without waiting for "Try again".
import { act } from "react";
import { afterEach, expect, it } from "vitest";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";
import { MaterialReader } from "./MaterialReader";

afterEach(() => unmountAll());

const MATERIAL = { id: "mat_1", file_url: "http://service.test/objects/week1.pdf", updated_at: "2026-12-01T09:00:00Z" };

it.each([
  ["back online", { is_online: true, quality: "online" }, false],
  ["still offline", { is_online: false, quality: "offline" }, true],
])("opened offline and the network state changes, %s", async (_case, state, staysOffline) => {
  let network: object = { is_online: false, quality: "offline" };
  const shell = new FakeShell()
    .install()
    .answer("get_kept_material", null)
    .answer("get_network_state", () => network);
  const reader = mount(
    <MaterialReader material={MATERIAL} title="Week 1" startAt={() => 1} onOpened={() => undefined} onPage={() => undefined} onZoom={() => undefined} />,
  );
  await waitUntil(() => expect(reader.text()).toContain("You're offline"));
  await waitUntil(() => expect(shell.subscribed()).toContain("network-state-changed"));
  const tries = () => shell.posted.filter((call) => call.cmd === "get_kept_material").length;
  const before = tries();

  network = state;
  act(() => shell.emit("network-state-changed", state));
  if (staysOffline) {
    expect(tries()).toBe(before);
    expect(reader.text()).toContain("You're offline");
    return;
  }
  await waitUntil(() => expect(tries()).toBe(before + 1), 5_000);
  // The download itself finds no service in a test: what the reader says then is no longer "offline".
  await waitUntil(() => expect(reader.text()).toContain("Try again"));
  expect(reader.text()).not.toContain("You're offline");
});
