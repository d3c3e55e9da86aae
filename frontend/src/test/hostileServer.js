// A hostile service of the test's own on 127.0.0.1, in plain JavaScript since the pages' type set has no
// Node types: replies far past any bound, written piece by piece as the reader takes them.
import { createServer } from "node:http";
import { gzipSync } from "node:zlib";

const MiB = 1024 * 1024;

// Writes `count` copies of `piece`, waiting whenever the reader falls behind, until it hangs up.
function writeRepeated(res, piece, count, end) {
  let left = count;
  const more = () => {
    while (left > 0) {
      left -= 1;
      if (!res.write(piece)) return void res.once("drain", more);
    }
    res.end(end);
  };
  res.on("close", () => (left = 0));
  more();
}

const routes = {
  // 1 GiB of zeros as gzip members of 1 MiB each, about 1 MiB on the wire.
  "/bomb": (res) => {
    res.writeHead(200, { "Content-Type": "application/json", "Content-Encoding": "gzip" });
    writeRepeated(res, gzipSync(Buffer.alloc(MiB)), 1024);
  },
  // A JSON array of 200 MiB, chunked.
  "/grades": (res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.write("[");
    writeRepeated(res, Buffer.from("1,".repeat(32 * 1024)), 3200, Buffer.from("1]"));
  },
  // 10 GiB announced, a few bytes sent, then silence.
  "/announced": (res) => {
    res.writeHead(200, { "Content-Type": "application/json", "Content-Length": String(10 * 1024 * MiB) });
    res.write("[1,");
  },
  "/small": (res) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end('{"grades":[1,2]}');
  },
};

export async function startHostileServer() {
  const server = createServer((req, res) => {
    const route = routes[req.url ?? ""];
    if (route) route(res);
    else res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    close: async () => {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// The peak resident size reached during `read`, above the resident size before it, in MiB.
export async function memoryGrowthDuring(read) {
  const before = process.memoryUsage().rss;
  await read();
  return (process.resourceUsage().maxRSS * 1024 - before) / MiB;
}
