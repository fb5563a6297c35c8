// Build-time check of the interface catalogues: the catalogue of every interface language holds every message key of English, no key English lacks, the same placeholders per message, and
// no empty message; member names never contain ".".
// A catalogue of a language that is not an interface language is a fault too.
// Usage: node validate-translation-keys.js [catalogue directory]; exits 1 and names every fault.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { LANGUAGES } from "./languages.js";

const dir = process.argv[2] ?? dirname(fileURLToPath(import.meta.url));
const problems = [];

function messages(tree, file, prefix = "", out = new Map()) {
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (name.includes(".")) problems.push(`${file}: member name "${key}" contains "."`);
    if (value !== null && typeof value === "object") messages(value, file, key, out);
    else if (typeof value !== "string" || value === "") problems.push(`${file}: ${key} is empty or not a text`);
    else out.set(key, value);
  }
  return out;
}

// "{{ name }}" and "{{name}}" are the same placeholder.
const placeholders = (text) =>
  [...text.matchAll(/\{\{\s*([^}\s]+)\s*\}\}/g)].map((m) => m[1]).sort().join(",");

const load = (file) => messages(JSON.parse(readFileSync(join(dir, file), "utf8")), file);
const english = load("en.json");
const catalogues = [];
for (const code of LANGUAGES.filter((c) => c !== "en")) {
  if (existsSync(join(dir, `${code}.json`))) catalogues.push(`${code}.json`);
  else problems.push(`${code}.json is missing`);
}
for (const file of readdirSync(dir))
  if (/^[a-z]{2}(-[A-Z]{2})?\.json$/.test(file) && !LANGUAGES.includes(file.slice(0, -5)))
    problems.push(`${file}: not an interface language`);
for (const file of catalogues) {
  const other = load(file);
  for (const [key, text] of english) {
    if (!other.has(key)) problems.push(`${file}: lacks ${key}`);
    else if (placeholders(other.get(key)) !== placeholders(text))
      problems.push(`${file}: ${key} has placeholders {${placeholders(other.get(key))}}, English {${placeholders(text)}}`);
  }
  for (const key of other.keys()) if (!english.has(key)) problems.push(`${file}: has ${key}, which en.json lacks`);
}
for (const p of problems) console.error(p);
if (problems.length > 0) process.exit(1);
console.log(`validate-translation-keys: ${english.size} keys, ${catalogues.length} other catalogues`);
