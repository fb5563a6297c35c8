import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { INTERFACE_LANGUAGES } from "../../src/shell/i18n";
// @ts-expect-error: plain script without types
import { LANGUAGES } from "../../public/languages.js";

const scripts = join(__dirname, "../../public");
let dir: string;

function run(script: string, files: Record<string, unknown>) {
  dir = mkdtempSync(join(tmpdir(), "ovx-catalogues-"));
  for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), JSON.stringify(content));
  const result = spawnSync(process.execPath, [join(scripts, script), dir], { encoding: "utf8" });
  return { status: result.status, errors: result.stderr.trim().split("\n").filter(Boolean) };
}

afterEach(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
  dir = "";
});

const english = { a: { b: "B {{ x }}", c: "C" }, d: "D" };
const translated = { a: { b: "b {{x}}", c: "c" }, d: "d" };
// A catalogue for every language that must be present, besides English.
const required = (LANGUAGES as string[]).filter((code) => code !== "en");
const set = (catalogue: unknown) => Object.fromEntries(required.map((code) => [`${code}.json`, catalogue]));

it("the interface, the checks and the backend know the same languages", () => {
  expect(INTERFACE_LANGUAGES).toEqual(LANGUAGES);
  // The backend accepts a preferred locale only from its own list of translated languages.
  const source = readFileSync(join(__dirname, "../../../../src/localization/localization.hpp"), "utf8");
  const list = /supported_locales[\s\S]*?\{([^}]*)\}/.exec(source)![1];
  const backend = [...list.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  expect([...backend].sort()).toEqual([...LANGUAGES].sort());
});

it("both checks pass on the catalogues as shipped", () => {
  for (const script of ["validate-translation-keys.js", "validate-context.js"]) {
    const result = spawnSync(process.execPath, [join(scripts, script)], { encoding: "utf8" });
    expect(result.stderr).toBe("");
    expect(result.status).toBe(0);
  }
});

describe("validate-translation-keys", () => {
  it("accepts catalogues with the same keys and placeholders, blanks in braces or not", () => {
    expect(run("validate-translation-keys.js", { "en.json": english, ...set(translated) }))
      .toEqual({ status: 0, errors: [] });
  });

  it.each([
    ["a missing catalogue", { "en.json": english, ...set(translated), "de.json": undefined }, "de.json is missing"],
    ["a language without an interface", { "en.json": english, ...set(translated), "nl.json": translated },
      "nl.json: not an interface language"],
  ])("refuses %s", (_name, files, error) => {
    const present = Object.fromEntries(Object.entries(files).filter(([, c]) => c !== undefined));
    const result = run("validate-translation-keys.js", present);
    expect(result.status).toBe(1);
    expect(result.errors).toEqual([error]);
  });

  it.each([
    ["missing key", { a: { b: "b {{x}}" }, d: "d" }, "lacks a.c"],
    ["extra key", { a: { b: "b {{x}}", c: "c", e: "e" }, d: "d" }, "has a.e, which en.json lacks"],
    ["placeholder", { a: { b: "b {{y}}", c: "c" }, d: "d" }, "a.b has placeholders {y}, English {x}"],
    ["empty", { a: { b: "b {{x}}", c: "" }, d: "d" }, "a.c is empty or not a text"],
    ["dotted name", { a: { b: "b {{x}}", c: "c" }, d: "d", "e.f": "g" }, 'member name "e.f" contains "."'],
  ])("refuses a catalogue with a %s, in every language", (_name, faulty, error) => {
    for (const code of required) {
      const result = run("validate-translation-keys.js", { "en.json": english, ...set(translated), [`${code}.json`]: faulty });
      expect(result.status, code).toBe(1);
      expect(result.errors, code).toContain(`${code}.json: ${error}`);
      rmSync(dir, { recursive: true, force: true });
    }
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

  it("refuses a catalogue whose tree differs from the notes", () => {
    const notes = { _README: "r", a: { b: "n", c: "n" }, d: "n" };
    const result = run("validate-context.js", { "en.json": english, "en.context.json": notes, "fr.json": { a: "x", d: "d" } });
    expect(result.status).toBe(1);
    expect(result.errors).toEqual(["fr.json lacks a{}, which has a note", "fr.json lacks a.b, which has a note",
      "fr.json lacks a.c, which has a note", "fr.json has a, which has no note"]);
  });
});
