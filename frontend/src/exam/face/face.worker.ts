// The face-detection worker: the page posts "load", "detect" and "benchmark" requests and gets one reply
// for each (see protocol.ts).
import { createHumanModel } from "./humanModel";
import type { WorkerRequest } from "./protocol";
import { createWorkerHandler } from "./workerHandler";

const handle = createWorkerHandler(createHumanModel());

self.addEventListener("message", (event: MessageEvent<WorkerRequest>) => {
  void handle(event.data).then((reply) => self.postMessage(reply));
});
