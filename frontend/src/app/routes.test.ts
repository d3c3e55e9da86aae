import { describe, expect, it } from "vitest";
import { ROUTES, routeFile, routeOfAddress } from "./routes";

describe("routes", () => {
  it("has 26 distinct routes, each with its own file", () => {
    expect(ROUTES).toHaveLength(26);
    expect(new Set(ROUTES.map((route) => routeFile(route.path))).size).toBe(26);
  });

  it.each([
    ["/", "/index.html"],
    ["/settings/about", "/settings/about.html"],
    ["/_not-found", "/_not-found.html"],
  ])("builds %s as %s", (path, file) => {
    expect(routeFile(path)).toBe(file);
  });

  it.each([
    ["/index.html", "/"],
    ["/settings/about.html", "/settings/about"],
    ["/settings/about", "/settings/about"],
    ["/", "/"],
    ["/nowhere.html", "/nowhere.html"],
    ["/settings/index.html", "/settings/index.html"],
  ])("reads the address %s as the route %s", (address, route) => {
    expect(routeOfAddress(address)).toBe(route);
  });
});
