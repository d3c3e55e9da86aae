// Hostile replies from a server of the test's own on 127.0.0.1, read through the platform's fetch, which
// inflates gzip as the web view does: each read stops at its bound with the bound's text, and the
// process's memory stays within 100 MiB of where it stood.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { memoryGrowthDuring, startHostileServer, type HostileServer } from "../test/hostileServer";
import { JSON_REPLY_LIMIT, readBounded, readBoundedJson } from "./boundedReply";
import { handleApiResponse } from "./http";

let server: HostileServer;
let base = "";

beforeAll(async () => {
  server = await startHostileServer();
  base = server.base;
});

afterAll(() => server.close());

describe("replies past their bound", () => {
  it.each([
    ["a gzip bomb inflating to 1 GiB", "/bomb"],
    ["a JSON array of 200 MiB", "/grades"],
    ["10 GiB announced", "/announced"],
  ])("stops reading %s at the JSON bound", async (_name, path) => {
    let failure: unknown;
    const growth = await memoryGrowthDuring(async () => {
      failure = await readBoundedJson(await fetch(base + path)).catch((e: unknown) => e);
    });
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(`reply larger than ${JSON_REPLY_LIMIT} bytes`);
    expect(growth).toBeLessThan(100);
  });

  it("holds the service calls of the pages to the JSON bound", async () => {
    await expect(handleApiResponse(await fetch(`${base}/grades`))).rejects.toThrow(`reply larger than ${JSON_REPLY_LIMIT} bytes`);
    expect(await handleApiResponse(await fetch(`${base}/small`))).toEqual({ grades: [1, 2] });
  });

  it("takes a body of exactly the bound and refuses one byte more", async () => {
    const body = '{"grades":[1,2]}';
    expect(new TextDecoder().decode(await readBounded(new Response(body), body.length))).toBe(body);
    await expect(readBounded(new Response(body), body.length - 1)).rejects.toThrow(`reply larger than ${body.length - 1} bytes`);
    expect(await readBounded(new Response(null), 0)).toEqual(new Uint8Array(0));
  });
});
