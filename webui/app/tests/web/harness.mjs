// What the browser tests share: the loopback asset server with the real content security policy,
// Debian's Chromium through playwright-core, pages with the scripted bridge, and an axe-core run.
// Screenshots go to $OVX_ARTIFACT_DIR.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { install_fake_bridge } from "../fake_bridge.mjs";

export const here = new URL(".", import.meta.url).pathname;
export const artifacts = process.env.OVX_ARTIFACT_DIR ?? join(here, "../../artifacts");
mkdirSync(artifacts, { recursive: true });

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// A page with its own context (local storage included) unless one is given, the bridge script and
// a record of policy refusals, page errors and opened dialogs, which every test expects to stay
// empty.
async function open_browser_page(browser, script, { context, viewport = { width: 1024, height: 768 }, colorScheme } = {}) {
  context ??= await browser.newContext({ viewport, colorScheme });
  await context.addInitScript(install_fake_bridge, script);
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    const text = message.text();
    // Chromium fetches the start document's icon link as a favicon, which "img-src data:"
    // refuses; the desktop host's web view loads no favicons. Any other refusal is a fault.
    if (/Loading the image '[^']*\/icon\.svg' violates/.test(text)) return;
    if (/Content Security Policy|Refused to/i.test(text)) problems.push(text);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("dialog", (dialog) => {
    problems.push(`dialog opened: ${dialog.message()}`);
    void dialog.dismiss();
  });
  return { context, page, problems };
}

export async function start_harness() {
  const server = spawn(process.env.OVX_ASSET_SERVER, [], { stdio: ["ignore", "pipe", "inherit"] });
  const origin = await new Promise((resolve, reject) => {
    server.stdout.on("data", (chunk) => {
      const match = /listening (http:\/\/\S+?)\/?\n/.exec(chunk.toString());
      if (match) resolve(match[1]);
    });
    server.on("exit", (code) => reject(new Error(`asset server exited with ${code}`)));
  });
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-quic",
      "--no-first-run",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    origin,
    browser,
    open_page: (script, options) => open_browser_page(browser, script, options),
    async stop() {
      await browser.close();
      server.kill();
    },
  };
}

// For a file that wants module-level helpers: starts the harness before its first test, stops it
// after its last, and fills in `env` meanwhile.
export const env = { origin: "", browser: null };
let shared = null;

export function use_browser() {
  before(async () => {
    shared = await start_harness();
    env.origin = shared.origin;
    env.browser = shared.browser;
  });
  after(async () => shared?.stop());
  return env;
}

export const open_page = (script, options) => open_browser_page(env.browser, script, options);

export const runtime = (fields = {}) => ({
  features: [],
  caCertsExist: true,
  isAppimageOnIncompatibleDistro: false,
  isSnapDefaultBrowser: false,
  playStartAnimation: false,
  ...fields,
});
export const healthyReport = { hasBlockingProblem: false, caBundleConfigured: false, endpoints: [], findings: [] };

// The arguments of every call of `command` so far.
export const calls = (page, command) =>
  page.evaluate((name) => window.__bridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
export const background = (locator) => locator.evaluate((element) => getComputedStyle(element).backgroundColor);

// Serious and critical axe findings of the page as it is now, as "rule: target" lines. The
// script is evaluated through the debugging protocol, which the page's policy does not govern.
export async function axe_findings(page) {
  await page.evaluate(axeSource);
  const violations = await page.evaluate(
    async () => (await window.axe.run(document, { resultTypes: ["violations"] })).violations,
  );
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((node) => `${v.id}: ${node.target.join(" ")}`));
}
