// @vitest-environment happy-dom
// The states of a read: a page whose parts could not load offline says so once, with one way to try them
// all again; a part that holds its place while it is read.
import { act } from "react";
import { afterEach, expect, it } from "vitest";
import { useLoad } from "../hooks/useLoad";
import { OFFLINE_MISS_MESSAGE, OfflineCacheMissError } from "../services/cache";
import { mount, unmountAll, waitUntil } from "../test/render";
import { Loaded, OfflineScope } from "./states";

afterEach(() => unmountAll());

const reads: Record<string, number> = {};
let offline = true;

function Part({ name }: { name: string }) {
  const load = useLoad(async () => {
    reads[name] = (reads[name] ?? 0) + 1;
    if (offline) throw new OfflineCacheMissError();
    return `${name} loaded`;
  }, []);
  return (
    <section>
      <Loaded load={load} what={name}>
        {(text) => <p>{text}</p>}
      </Loaded>
    </section>
  );
}

const buttons = (root: HTMLElement, label: string) => [...root.querySelectorAll("button")].filter((button) => button.textContent === label);
const count = (text: string, part: string) => text.split(part).length - 1;

it("shows one offline notice with one Try again for three parts that missed, and tries all three again", async () => {
  offline = true;
  const page = mount(
    <OfflineScope>
      <Part name="grades" />
      <Part name="materials" />
      <Part name="people" />
    </OfflineScope>,
  );
  await waitUntil(() => expect(page.text()).toContain(OFFLINE_MISS_MESSAGE));
  await waitUntil(() => expect(page.container.querySelectorAll("section .state")).toHaveLength(3));
  expect(count(page.text(), OFFLINE_MISS_MESSAGE)).toBe(1);
  expect(buttons(page.container, "Try again")).toHaveLength(1);
  expect(page.container.querySelectorAll("[role=alert]")).toHaveLength(1);

  const before = { ...reads };
  offline = false;
  act(() => buttons(page.container, "Try again")[0].click());
  await waitUntil(() => expect(page.text()).toContain("people loaded"));
  expect(page.text()).toContain("grades loaded");
  expect(page.text()).toContain("materials loaded");
  for (const name of ["grades", "materials", "people"]) expect(reads[name]).toBe(before[name] + 1);
  // Nothing missed any more: the notice is gone.
  expect(page.text()).not.toContain(OFFLINE_MISS_MESSAGE);
});

it("outside a page's scope a part still says it is offline on its own", async () => {
  offline = true;
  const page = mount(<Part name="grades" />);
  await waitUntil(() => expect(page.text()).toContain("You're offline"));
  expect(buttons(page.container, "Try again")).toHaveLength(1);
});

it("a part that holds its place shows its own stand-in while it is read, and still its error when the read fails", () => {
  const read = (fields: { data?: string; error?: unknown }) => ({
    data: fields.data,
    error: fields.error,
    loading: fields.data === undefined && fields.error === undefined,
    reload: () => {},
  });
  const cases: [string, { data?: string; error?: unknown }, string][] = [
    ["reading", {}, "Holding the course's place"],
    ["failed", { error: new Error("503") }, "We couldn't load this course"],
    ["read", { data: "Biology" }, "Biology"],
  ];
  for (const [state, fields, shown] of cases) {
    const page = mount(
      <Loaded load={read(fields)} what="this course" pending={<p>Holding the course's place</p>}>
        {(name) => <p>{name}</p>}
      </Loaded>,
    );
    expect(page.text(), state).toContain(shown);
    expect(page.text(), state).not.toContain("Loading this course");
    page.unmount();
  }
});
