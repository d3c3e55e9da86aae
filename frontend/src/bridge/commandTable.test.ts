// The pages' list of commands (commands.ts) against the core's command table (src/app/command_table.cpp):
// every command a page sends exists in the core, with the arguments the core reads, each of a type the
// core accepts. The shell's own "plugin:" commands are not in the core's table.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const COMMANDS_TS = fileURLToPath(new URL("./commands.ts", import.meta.url));
const COMMAND_TABLE_CPP = fileURLToPath(new URL("../../../src/app/command_table.cpp", import.meta.url));

// What a value is on the wire: the core's many number types are all a JSON number.
type Kind = "text" | "number" | "bool" | "json" | "[text]" | "[number]";
interface Param {
  kind: Kind;
  optional: boolean;
}
type Signature = Map<string, Param>;

const CORE_KINDS: Record<string, Kind> = {
  text: "text",
  tier: "text",
  i64: "number",
  index: "number",
  u64: "number",
  u32: "number",
  f64: "number",
  bool: "bool",
  json: "json",
  "[text]": "[text]",
  "[i64]": "[number]",
};

// The table's entries: {"name", Sync|Async, "params" "more params"}, adjacent literals joined.
function coreCommands(source: string): Map<string, Signature> {
  const commands = new Map<string, Signature>();
  const entry = /\{\s*"([^"]+)"\s*,\s*(?:Sync|Async)\s*,\s*((?:"[^"]*"\s*)+)\}/g;
  for (const [, name, literals] of source.matchAll(entry)) {
    const params = [...literals.matchAll(/"([^"]*)"/g)].map((literal) => literal[1]).join("");
    const signature: Signature = new Map();
    for (const param of params.split(" ").filter((word) => word && !word.startsWith("@"))) {
      const [key, type] = param.split(":");
      const optional = type.endsWith("?");
      const kind = CORE_KINDS[optional ? type.slice(0, -1) : type];
      if (kind === undefined) throw new Error(`${name}: unknown type ${type}`);
      signature.set(key, { kind, optional });
    }
    commands.set(name, signature);
  }
  return commands;
}

// Reads commands.ts's types from its syntax: keywords, literals, unions, arrays, object shapes, and the
// file's own aliases and interfaces (an interface travels as a JSON object).
class PageTypes {
  private readonly aliases = new Map<string, ts.TypeNode>();
  private readonly interfaces = new Set<string>();

  constructor(readonly file: ts.SourceFile) {
    for (const statement of file.statements) {
      if (ts.isTypeAliasDeclaration(statement)) this.aliases.set(statement.name.text, statement.type);
      if (ts.isInterfaceDeclaration(statement)) this.interfaces.add(statement.name.text);
    }
  }

  // Aliases followed to what they name; null and undefined taken out of unions and reported.
  private resolve(node: ts.TypeNode): { members: ts.TypeNode[]; nullable: boolean } {
    if (ts.isParenthesizedTypeNode(node)) return this.resolve(node.type);
    if (ts.isTypeReferenceNode(node) && ts.isIdentifier(node.typeName) && this.aliases.has(node.typeName.text))
      return this.resolve(this.aliases.get(node.typeName.text)!);
    if (ts.isUnionTypeNode(node)) {
      const parts = node.types.map((member) => this.resolve(member));
      return { members: parts.flatMap((part) => part.members), nullable: parts.some((part) => part.nullable) };
    }
    const isNull =
      (ts.isLiteralTypeNode(node) && node.literal.kind === ts.SyntaxKind.NullKeyword) || node.kind === ts.SyntaxKind.UndefinedKeyword;
    return isNull ? { members: [], nullable: true } : { members: [node], nullable: false };
  }

  private kindOf(node: ts.TypeNode, where: string): Kind {
    const kinds = new Set(this.resolve(node).members.map((member) => this.singleKind(member, where)));
    if (kinds.size !== 1) throw new Error(`${where}: ${kinds.size ? "a union of several kinds" : "no value"}`);
    return [...kinds][0];
  }

  private singleKind(node: ts.TypeNode, where: string): Kind {
    if (node.kind === ts.SyntaxKind.StringKeyword) return "text";
    if (node.kind === ts.SyntaxKind.NumberKeyword) return "number";
    if (node.kind === ts.SyntaxKind.BooleanKeyword) return "bool";
    if (ts.isLiteralTypeNode(node)) {
      if (ts.isStringLiteral(node.literal)) return "text";
      if (ts.isNumericLiteral(node.literal)) return "number";
      return "bool";
    }
    if (ts.isArrayTypeNode(node)) {
      const element = this.kindOf(node.elementType, where);
      if (element === "text") return "[text]";
      if (element === "number") return "[number]";
      throw new Error(`${where}: an array of ${element}`);
    }
    if (ts.isTypeLiteralNode(node) || node.kind === ts.SyntaxKind.UnknownKeyword) return "json";
    if (ts.isTypeReferenceNode(node) && ts.isIdentifier(node.typeName) && this.interfaces.has(node.typeName.text)) return "json";
    throw new Error(`${where}: a type this reader does not know: ${node.getText(this.file)}`);
  }

  // A command's argument shapes: object literals, and `Record<string, never>` (no arguments) as none.
  shapes(node: ts.TypeNode): { shapes: ts.TypeLiteralNode[]; callableBare: boolean } {
    const shapes: ts.TypeLiteralNode[] = [];
    let callableBare = false;
    for (const member of this.resolve(node).members) {
      if (ts.isTypeLiteralNode(member)) shapes.push(member);
      else if (member.getText(this.file).replace(/\s/g, "") === "Record<string,never>") callableBare = true;
      else throw new Error(`not an argument object: ${member.getText(this.file)}`);
    }
    return { shapes, callableBare };
  }

  // An argument that may be null or left out, or one of a command that may be called without its
  // object, is optional.
  param(member: ts.PropertySignature & { type: ts.TypeNode }, callableBare: boolean, where: string): Param {
    const optional = callableBare || this.resolve(member.type).nullable || member.questionToken !== undefined;
    return { kind: this.kindOf(member.type, where), optional };
  }
}

function pageCommands(text: string): Map<string, Signature> {
  const types = new PageTypes(ts.createSourceFile("commands.ts", text, ts.ScriptTarget.Latest, true));
  const declaration = types.file.statements.find(
    (statement): statement is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(statement) && statement.name.text === "CommandArgs",
  );
  if (!declaration) throw new Error("commands.ts declares no CommandArgs");
  const commands = new Map<string, Signature>();
  for (const command of declaration.members) {
    if (!ts.isPropertySignature(command) || !command.type) throw new Error("CommandArgs holds only commands");
    const name = ts.isStringLiteral(command.name) || ts.isIdentifier(command.name) ? command.name.text : command.name.getText(types.file);
    const { shapes, callableBare } = types.shapes(command.type);
    if (shapes.length > 1) throw new Error(`${name}: several argument shapes`);
    const signature: Signature = new Map();
    for (const member of shapes[0]?.members ?? []) {
      if (!ts.isPropertySignature(member) || !member.type) throw new Error(`${name}: an argument without a type`);
      const key = member.name.getText(types.file);
      signature.set(key, types.param(member as ts.PropertySignature & { type: ts.TypeNode }, callableBare, `${name}.${key}`));
    }
    commands.set(name, signature);
  }
  return commands;
}

// The differences that would make the core refuse or misread a page's call.
function differences(pages: Map<string, Signature>, core: Map<string, Signature>): string[] {
  const found: string[] = [];
  for (const [name, pageArgs] of pages) {
    if (name.startsWith("plugin:")) continue;
    const coreArgs = core.get(name);
    if (!coreArgs) {
      found.push(`${name}: not in the core's table`);
      continue;
    }
    for (const [key, page] of pageArgs) {
      const expected = coreArgs.get(key);
      if (!expected) found.push(`${name}: the core reads no "${key}"`);
      else if (expected.kind !== page.kind) found.push(`${name}.${key}: ${page.kind} in the pages, ${expected.kind} in the core`);
      else if (page.optional && !expected.optional) found.push(`${name}.${key}: may be absent in the pages, required by the core`);
    }
    for (const [key, expected] of coreArgs)
      if (!expected.optional && !pageArgs.has(key)) found.push(`${name}: the pages never send the required "${key}"`);
  }
  return found;
}

const pagesNow = () => pageCommands(readFileSync(COMMANDS_TS, "utf8"));
const coreNow = () => coreCommands(readFileSync(COMMAND_TABLE_CPP, "utf8"));

describe("the pages' commands and the core's command table", () => {
  it("agree on every command the pages send, its arguments and their types", () => {
    const pages = pagesNow();
    // Guards against a reader that finds nothing, which would agree with anything.
    expect(pages.size).toBeGreaterThan(50);
    expect(coreNow().size).toBeGreaterThan(100);
    expect(differences(pages, coreNow())).toEqual([]);
  });

  const table = readFileSync(COMMAND_TABLE_CPP, "utf8");
  const commands = readFileSync(COMMANDS_TS, "utf8");
  it.each([
    ["a command renamed in the core", commands, table.replace('{"get_attempt",', '{"get_attempt_record",'), "get_attempt: not in the core's table"],
    ["an argument renamed in the pages", commands.replace("get_attempt: { attemptId: Id }", "get_attempt: { attempt: Id }"), table, 'get_attempt: the core reads no "attempt"'],
    ["an argument's type changed in the core", commands, table.replace("start_timer\", Sync, \"@state=timer attemptId:text initialElapsedMs:u64", "start_timer\", Sync, \"@state=timer attemptId:text initialElapsedMs:text"), "start_timer.initialElapsedMs: number in the pages, text in the core"],
    ["a nullable argument the core requires", commands.replace("declarationMarkdown: string | null", "declarationMarkdown: string | null; extra?: number"), table.replace("declarationMarkdown:text?", "declarationMarkdown:text"), "confirm_attempt_start.declarationMarkdown: may be absent in the pages, required by the core"],
    ["a required argument the pages leave out", commands.replace("get_tier_config: { tier: string }", "get_tier_config: NoArgs"), table, 'get_tier_config: the pages never send the required "tier"'],
  ])("finds %s", (_, pagesText, coreText, expected) => {
    expect(pagesText === commands && coreText === table).toBe(false);
    expect(differences(pageCommands(pagesText), coreCommands(coreText))).toContain(expected);
  });
});
