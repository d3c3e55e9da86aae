import { describe, expect, it } from "vitest";
import { supportAddressOf } from "./institution";

describe("the institution's support address", () => {
  it.each([
    ["a plain address", { support_email: "help@ovaro.test" }, "help@ovaro.test"],
    ["an address with spaces around it", { support_email: "  desk@uni.example.ac  " }, "desk@uni.example.ac"],
    ["no profile", null, null],
    ["no address", { name: "Ovaro Demo University" }, null],
    ["an empty address", { support_email: "   " }, null],
    ["a number", { support_email: 42 }, null],
    ["no @", { support_email: "help.ovaro.test" }, null],
    ["no domain dot", { support_email: "help@localhost" }, null],
    ["two addresses", { support_email: "a@x.test b@y.test" }, null],
    ["a mailto query", { support_email: "help@ovaro.test?body=hi" }, null],
    ["a link", { support_email: "https://evil.test/@x.y" }, null],
    ["too long", { support_email: `${"a".repeat(250)}@x.test` }, null],
  ])("%s", (_, profile, expected) => {
    expect(supportAddressOf(profile)).toBe(expected);
  });
});
