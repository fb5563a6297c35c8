// Every library that the built program links by name (the executable and its window module) is
// credited in the legal notices, apart from the system's own C library and compiler runtime.
// OVX_LINKED_BINARIES names the built files, ":" between them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { realpathSync } from "node:fs";
import { basename } from "node:path";
import { it } from "node:test";
import { SYSTEM_LIBRARIES } from "../legal_notices.mjs";

const RUNTIME = new Set(["libc6", "libgcc-s1", "libstdc++6"]);
const binaries = (process.env.OVX_LINKED_BINARIES ?? "").split(":").filter(Boolean);
const run = (program, args) => execFileSync(program, args, { encoding: "utf8" });

// The Debian package of each library the file names as needed, found where the loader finds it.
function linked_packages(binary) {
  const needed = [...run("readelf", ["-d", binary]).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  const found = new Map();
  for (const [, name, path] of run("ldd", [binary]).matchAll(/^\s*(?:(\S+) => )?(\/\S+) \(0x/gm)) found.set(name ?? basename(path), path);
  return needed.map((name) => {
    assert.ok(found.has(name), `${binary}: the loader does not find ${name}`);
    const file = realpathSync(found.get(name));
    const owner = run("dpkg-query", ["-S", `*/${basename(file)}`])
      .split("\n")
      .map((line) => /^([^:\s]+)(?::[^:\s]+)?: (.+)$/.exec(line))
      .find((m) => m && realpathSync(m[2]) === file);
    assert.ok(owner, `${binary}: no package holds ${file}`);
    return owner[1];
  });
}

it("credits every library the program links", () => {
  assert.ok(binaries.length > 0, "OVX_LINKED_BINARIES names no file");
  const credited = new Set(SYSTEM_LIBRARIES.map(([pkg]) => pkg));
  const missing = new Set(binaries.flatMap(linked_packages).filter((pkg) => !RUNTIME.has(pkg) && !credited.has(pkg)));
  assert.deepEqual([...missing], []);
});
