import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { header_overrides, theme_overrides } from "../../src/theme/palette";
import { theme_css } from "../../src/theme/install_theme";

const sheets = ["components.css", "app.css"].map((name) => readFileSync(join(__dirname, "../../src/theme", name), "utf8")).join("\n");
const property = (token: string) => `--ovx-${token.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;

describe("theme overrides", () => {
  // An override no style reads changes nothing on the page, however right its colour.
  it.each([
    ["page", theme_overrides],
    ["page header", header_overrides],
  ])("every %s override is read by a style", (_name, overrides) => {
    const unread = Object.keys(overrides).filter((token) => !sheets.includes(`var(${property(token)})`));
    expect(unread).toEqual([]);
  });

  it("installs each override as a custom property", () => {
    const css = theme_css();
    expect(css).toContain("--ovx-color-background-button-primary-default: #FF9900;");
    expect(css).toMatch(/\.ovx-header-context \{[^}]*--ovx-color-background-layout-main: #202124;/);
  });
});
