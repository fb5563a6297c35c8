// The theming runtime: turns the base theme and the overrides into custom properties that the
// component styles read, in one style element appended to the document head.
import { base_theme, header_overrides, theme_overrides, type Tokens } from "./palette";

const property = (token: string) => `--ovx-${token.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;

const block = (selector: string, tokens: Tokens) =>
  `${selector} {\n${Object.entries(tokens)
    .map(([token, value]) => `  ${property(token)}: ${value};`)
    .join("\n")}\n}\n`;

export function theme_css(): string {
  return block(":root", { ...base_theme, ...theme_overrides }) + block(".ovx-header-context", header_overrides);
}

// A page whose policy names a style nonce gives it in a meta element named "nonce".
export function install_theme(doc: Document = document): HTMLStyleElement {
  const style = doc.createElement("style");
  const nonce = doc.querySelector<HTMLMetaElement>('meta[name="nonce"]')?.content;
  if (nonce) style.nonce = nonce;
  style.dataset.ovxTheme = "";
  style.textContent = theme_css();
  doc.head.appendChild(style);
  return style;
}
