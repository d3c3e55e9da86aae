// The floors rule's verdicts on real paths of src/: which imports climb and which do not.
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { floorViolation } from "./floors.js";

const src = (relative) => fileURLToPath(new URL(`../src/${relative}`, import.meta.url));

describe("floors", () => {
  it.each([
    ["pages/Dashboard.tsx", "hooks/useSession.ts"],
    ["pages/attempt/AttemptPage.tsx", "exam/running/ExamView.tsx"],
    ["app/App.tsx", "pages/Inbox.tsx"],
    ["services/core/attempts.ts", "bridge"],
    ["ui/NetworkIndicator.tsx", "hooks/useNetworkState.ts"],
    ["exam/answers/QuestionsPane.tsx", "exam/answers/questionModel.ts"],
    ["main.tsx", "app/App.tsx"],
    ["exam/answers/QuestionsPane.test.tsx", "test/fakeShell.ts"],
    ["exam/answers/QuestionsPane.test.tsx", "bridge/protocol.ts"],
  ])("lets %s import %s", (from, to) => {
    expect(floorViolation(src(from), src(to))).toBeNull();
  });

  it.each([
    ["pages/Dashboard.tsx", "app/SessionProvider.tsx", "pages/ may import only"],
    ["exam/running/ExamView.tsx", "pages/Inbox.tsx", "exam/ may import only"],
    ["hooks/useLoad.ts", "ui/states.tsx", "hooks/ may import only"],
    // The folder's index, named by the folder alone.
    ["pages/Dashboard.tsx", "bridge", "pages/ may import only"],
    ["format/dates.ts", "services/cache.ts", "format/ may import nothing of ours"],
    ["services/cache.ts", "app/routes.ts", "services/ may import only"],
    ["app/App.tsx", "main.tsx", "app/ imports the entry point"],
    ["pages/Dashboard.tsx", "test/render.tsx", "test support serves tests only"],
    ["newfolder/thing.ts", "format/dates.ts", "newfolder/ has no floor"],
  ])("refuses %s importing %s", (from, to, why) => {
    expect(floorViolation(src(from), src(to))).toContain(why);
  });
});
