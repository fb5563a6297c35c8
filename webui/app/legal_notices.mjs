// Builds the legal-notices text at build time from the software the product contains: the npm
// packages that the page bundle is made of (the runtime dependencies and theirs) and the system
// libraries that the executable links, each with its licence text as the build machine has it.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

// Linked by the executable and its window module (tests/linked_libraries.test.mjs holds that
// every library they name is here, the C library and the compiler's runtime apart); the licence
// texts are Debian's copyright files.
export const SYSTEM_LIBRARIES = [
  ["libgtk-3-0", "GTK 3"],
  ["libgdk-pixbuf-2.0-0", "GdkPixbuf"],
  ["libwebkit2gtk-4.1-0", "WebKitGTK"],
  ["libjavascriptcoregtk-4.1-0", "JavaScriptCore"],
  ["libsoup-3.0-0", "libsoup"],
  ["libglib2.0-0", "GLib"],
  ["libx11-6", "libX11"],
  ["libbrotli1", "Brotli"],
  ["libarchive13", "libarchive"],
  ["libnghttp2-14", "nghttp2"],
  ["libfmt9", "fmt"],
  ["nlohmann-json3-dev", "JSON for Modern C++"],
];

const SEPARATOR = "-".repeat(80);

function runtime_packages(app) {
  const seen = new Set();
  const walk = (name) => {
    if (seen.has(name)) return;
    seen.add(name);
    const manifest = JSON.parse(readFileSync(join(app, "node_modules", name, "package.json"), "utf8"));
    for (const dependency of Object.keys(manifest.dependencies ?? {})) walk(dependency);
  };
  const own = JSON.parse(readFileSync(join(app, "package.json"), "utf8"));
  for (const name of Object.keys(own.dependencies ?? {})) walk(name);
  return [...seen].sort();
}

function npm_notice(app, name) {
  const dir = join(app, "node_modules", name);
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  const source = typeof manifest.repository === "string" ? manifest.repository : (manifest.repository?.url ?? `https://www.npmjs.com/package/${name}`);
  return [
    `${name} ${manifest.version}`,
    `Source: ${source}`,
    `SPDX-License-Identifier: ${manifest.license ?? "SEE LICENSE TEXT"}`,
    "",
    file ? readFileSync(join(dir, file), "utf8").trim() : `Licensed under ${manifest.license}.`,
  ].join("\n");
}

function system_notice(pkg, title) {
  const copyright = `/usr/share/doc/${pkg}/copyright`;
  let version = "unknown";
  try {
    version = execFileSync("dpkg-query", ["-W", "-f=${Version}", pkg], { encoding: "utf8" });
  } catch {
    // Not a Debian build machine: the text still names the library.
  }
  // In Debian's copyright format a line holding only a "." (after the continuation blank) stands
  // for an empty line inside a field; readers see the empty line.
  const text = existsSync(copyright) ? readFileSync(copyright, "utf8").trim().replace(/^[ \t]*\.[ \t]*$/gm, "") : "";
  const licence = /^License:\s*(\S.*)$/m.exec(text)?.[1] ?? "SEE LICENSE TEXT";
  return [
    `${title} (Debian package ${pkg} ${version})`,
    `Source: https://packages.debian.org/source/${pkg}`,
    `SPDX-License-Identifier: ${licence}`,
    "",
    text || "The licence text was not available on the build machine.",
  ].join("\n");
}

export function legal_notices_text(app) {
  const blocks = [
    ...runtime_packages(app).map((name) => npm_notice(app, name)),
    ...SYSTEM_LIBRARIES.map(([pkg, title]) => system_notice(pkg, title)),
  ];
  return [
    "OVX Keldrane Zadud monitor includes the following software of other makers, which is licensed as set out below.",
    ...blocks.flatMap((block) => [SEPARATOR, block]),
  ].join("\n\n");
}

// Writes the text as the file /legal-notices.txt beside the bundle (and serves it from the
// development server): the attributions page fetches it when it opens, so the half a megabyte of
// licence texts is not part of the script that every window runs at start.
export const LEGAL_NOTICES_PATH = "/legal-notices.txt";

export function legal_notices_plugin(app) {
  return {
    name: "ovx-legal-notices",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: LEGAL_NOTICES_PATH.slice(1), source: legal_notices_text(app) });
    },
    configureServer(server) {
      server.middlewares.use(LEGAL_NOTICES_PATH, (_request, response) => {
        response.setHeader("Content-Type", "text/plain; charset=utf-8");
        response.end(legal_notices_text(app));
      });
    },
  };
}
