// The core's commands, one module per concern; each function sends exactly the argument keys the core
// expects (an absent optional as null) and reads back only the answer members the pages rely on.
export * from "./activity";
export * from "./attempts";
export * from "./deviceProfile";
export * from "./examSetup";
export * from "./identity";
export * from "./kept";
export * from "./lockdown";
export * from "./readiness";
export * from "./recording";
export * from "./signIn";
export * from "./sync";
export * from "./updates";
export { parseJsonText } from "./values";
