// Build-time check: the translator notes must describe exactly the key tree of the English catalogue,
// so that no text reaches translators without its note and no note outlives its text; and every
// interface language's catalogue must have that same tree, so each of its texts has a note.
// Usage: node validate-context.js [catalogue directory]; exits 1 and names every difference.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { LANGUAGES } from "./languages.js";

const dir = process.argv[2] ?? dirname(fileURLToPath(import.meta.url));
const read = (name) => JSON.parse(readFileSync(join(dir, name), "utf8"));

// Every path of the tree, groups marked with a trailing "{}", so a group that became a message shows.
function paths(tree, prefix = "", out = new Set()) {
  for (const [name, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${name}` : name;
    if (value !== null && typeof value === "object") {
      out.add(`${path}{}`);
      paths(value, path, out);
    } else {
      out.add(path);
    }
  }
  return out;
}

const english = paths(read("en.json"));
const notes = paths(read("en.context.json"));
notes.delete("_README");
const problems = [];
for (const p of english) if (!notes.has(p)) problems.push(`en.context.json lacks ${p}`);
for (const p of notes) if (!english.has(p)) problems.push(`en.context.json has ${p}, which en.json lacks`);
// A missing catalogue is the key check's to report.
for (const code of LANGUAGES.filter((c) => c !== "en" && existsSync(join(dir, `${c}.json`)))) {
  const tree = paths(read(`${code}.json`));
  for (const p of notes) if (!tree.has(p)) problems.push(`${code}.json lacks ${p}, which has a note`);
  for (const p of tree) if (!notes.has(p)) problems.push(`${code}.json has ${p}, which has no note`);
}
for (const p of problems) console.error(p);
if (problems.length > 0) process.exit(1);
console.log(`validate-context: ${english.size} entries match`);
