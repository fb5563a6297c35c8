// Prints, after each production build, what the embedded table will hold: every file with its
// Brotli size (as the asset-table generator compresses it) and their sum, which must stay under
// 1.5 MB; and, because the interface is one script and one style sheet, each page's share of the
// script as the size of its own modules. A share is the page's modules compressed on their own:
// shares do not add up to the script's compressed size, which also gains from what modules share.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

export const TABLE_LIMIT = 1.5 * 1024 * 1024;

export const brotli_size = (bytes) =>
  brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;

// Modules of a page that are not named after it.
const PAGE_OF = {
  settings_state: "SettingsModal",
  network_checks: "NetworkSettingsPage",
  change_log: "ChangeLogPage",
};

// "page X", "shared interface" or "library <package>" for a module id of the bundle.
export function share_of(id) {
  const library = /node_modules\/((?:@[^/]+\/)?[^/]+)/.exec(id);
  if (library) return `library ${library[1]}`;
  const page = /\/src\/pages\/([^/.]+)/.exec(id);
  if (page) return `page ${PAGE_OF[page[1]] ?? page[1]}`;
  return "shared interface";
}

const files_of = (dir) =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files_of(path) : [path];
  });

const kb = (n) => `${(n / 1024).toFixed(1).padStart(8)} KiB`;

export function bundle_report_plugin() {
  return {
    name: "ovx-bundle-report",
    apply: "build",
    writeBundle(options, bundle) {
      const scripts = Object.values(bundle).filter((o) => o.type === "chunk");
      const styles = Object.keys(bundle).filter((name) => name.endsWith(".css"));
      if (scripts.length !== 1 || styles.length !== 1)
        this.error(`the interface must build to one script and one style sheet, not ${scripts.length} and ${styles.length}`);

      const groups = new Map();
      for (const [id, module] of Object.entries(scripts[0].modules)) {
        if (!module.code) continue;
        const group = share_of(id);
        groups.set(group, (groups.get(group) ?? "") + module.code);
      }
      const rows = [...groups].map(([group, code]) => [group, Buffer.byteLength(code), brotli_size(Buffer.from(code))]);
      rows.sort((a, b) => b[1] - a[1]);
      const lines = ["Script shares (modules compressed on their own):"];
      for (const [group, raw, packed] of rows) lines.push(`  ${group.padEnd(40)}${kb(raw)}${kb(packed)}`);

      const dir = options.dir;
      let total = 0;
      lines.push("Embedded files (Brotli as in the asset table):");
      for (const path of files_of(dir).sort()) {
        const bytes = readFileSync(path);
        const packed = brotli_size(bytes);
        total += packed;
        lines.push(`  ${relative(dir, path).padEnd(40)}${kb(bytes.length)}${kb(packed)}`);
      }
      lines.push(`  ${"whole table".padEnd(40)}${" ".repeat(12)}${kb(total)} of ${kb(TABLE_LIMIT).trim()} allowed`);
      console.log(lines.join("\n"));
      if (total >= TABLE_LIMIT) this.error(`the embedded files take ${total} bytes compressed, over ${TABLE_LIMIT}`);
    },
  };
}
