// The bytes of a data: address as the web view reads them.
import { expect, it } from "vitest";
import { dataAddressBytes } from "./dataAddress";

it.each([
  ["data:image/png;base64,aGk=", "hi"],
  ["DATA:image/png;BASE64,aGk=", "hi"],
  ["data:image/png;charset=x; base64,aGk=", "hi"],
  // Line breaks and tabs fall out as the address is read, and percent-escapes are undone before Base64.
  ["data:image/png;base64,a\nG\tk=", "hi"],
  ["data:image/png;base64,aG%6B%3D", "hi"],
  ["data:image/png;base64,a Gk=", "hi"],
  ["data:image/png,hi", "not Base64"],
  ["data:image/png;base64", "no comma"],
  ["data:image/png;base64,a*k=", "broken Base64"],
  ["https://example.test/a.png", "not a data: address"],
  ["data", "not an address"],
])("%s → %s", (address, expected) => {
  const read = dataAddressBytes(address);
  expect(read.ok ? String.fromCharCode(...read.bytes) : read.error).toBe(expected);
});
