// What the student can see, as a test sets it: an intersection observer the test moves in and out of
// view, and the window shown or hidden.
import { act } from "react";

export class FakeIntersectionObserver {
  static all: FakeIntersectionObserver[] = [];
  targets: Element[] = [];
  constructor(readonly callback: IntersectionObserverCallback) {
    FakeIntersectionObserver.all.push(this);
  }
  observe(target: Element) {
    this.targets.push(target);
  }
  disconnect() {
    this.targets = [];
  }
  static show(inView: boolean) {
    act(() => {
      for (const observer of FakeIntersectionObserver.all) {
        for (const target of observer.targets) {
          observer.callback([{ target, isIntersecting: inView } as IntersectionObserverEntry], observer as unknown as IntersectionObserver);
        }
      }
    });
  }
}

export function setWindowHidden(hidden: boolean) {
  act(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  });
}
