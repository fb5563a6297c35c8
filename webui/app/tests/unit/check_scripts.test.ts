import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const scripts = join(__dirname, "../../public");
let dir: string;

function run(script: string, files: Record<string, unknown>) {
  dir = mkdtempSync(join(tmpdir(), "ovx-catalogues-"));
  for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), JSON.stringify(content));
  const result = spawnSync(process.execPath, [join(scripts, script), dir], { encoding: "utf8" });
  return { status: result.status, errors: result.stderr.trim().split("\n").filter(Boolean) };
}

afterEach(() => rmSync(dir, { recursive: true, force: true }));

const english = { a: { b: "B {{ x }}", c: "C" }, d: "D" };

describe("validate-translation-keys", () => {
  it("accepts catalogues with the same keys and placeholders, blanks in braces or not", () => {
    expect(run("validate-translation-keys.js", { "en.json": english, "pt-BR.json": { a: { b: "b {{x}}", c: "c" }, d: "d" } }))
      .toEqual({ status: 0, errors: [] });
  });

  it.each([
    ["missing key", { a: { b: "b {{x}}" }, d: "d" }, "de.json: lacks a.c"],
    ["extra key", { a: { b: "b {{x}}", c: "c", e: "e" }, d: "d" }, "de.json: has a.e, which en.json lacks"],
    ["placeholder", { a: { b: "b {{y}}", c: "c" }, d: "d" }, "de.json: a.b has placeholders {y}, English {x}"],
    ["empty", { a: { b: "b {{x}}", c: "" }, d: "d" }, "de.json: a.c is empty or not a text"],
    ["dotted name", { a: { b: "b {{x}}", c: "c" }, d: "d", "e.f": "g" }, 'de.json: member name "e.f" contains "."'],
  ])("refuses a catalogue with a %s", (_name, german, error) => {
    const result = run("validate-translation-keys.js", { "en.json": english, "de.json": german, "en.context.json": {} });
    expect(result.status).toBe(1);
    expect(result.errors).toContain(error);
  });
});

describe("validate-context", () => {
  it.each([
    ["same tree", { _README: "r", a: { b: "n", c: "n" }, d: "n" }, []],
    ["missing note", { _README: "r", a: { b: "n" }, d: "n" }, ["en.context.json lacks a.c"]],
    ["group as note", { _README: "r", a: "n", d: "n" }, ["en.context.json lacks a{}", "en.context.json lacks a.b",
      "en.context.json lacks a.c", "en.context.json has a, which en.json lacks"]],
  ])("%s", (_name, notes, errors) => {
    const result = run("validate-context.js", { "en.json": english, "en.context.json": notes });
    expect(result.errors).toEqual(errors);
    expect(result.status).toBe(errors.length ? 1 : 0);
  });
});
