// Page modules reach the bridge through `window`; the tests run without a browser.
const scope = globalThis as { window?: unknown };
scope.window ??= {};
