// What the browser tests share: the loopback asset server with the real content security policy,
// Debian's Chromium, and pages with the scripted bridge. Screenshots go to $OVX_ARTIFACT_DIR.
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { install_fake_bridge } from "../fake_bridge.mjs";

export const here = new URL(".", import.meta.url).pathname;
export const artifacts = process.env.OVX_ARTIFACT_DIR ?? join(here, "../../artifacts");
mkdirSync(artifacts, { recursive: true });

// Filled in before the first test of the file that calls use_browser.
export const env = { origin: "", browser: null };

export function use_browser() {
  let server;
  before(async () => {
    server = spawn(process.env.OVX_ASSET_SERVER, [], { stdio: ["ignore", "pipe", "inherit"] });
    env.origin = await new Promise((resolve, reject) => {
      server.stdout.on("data", (chunk) => {
        const match = /listening (http:\/\/\S+?)\/?\n/.exec(chunk.toString());
        if (match) resolve(match[1]);
      });
      server.on("exit", (code) => reject(new Error(`asset server exited with ${code}`)));
    });
    env.browser = await chromium.launch({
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
  });
  after(async () => {
    await env.browser?.close();
    server?.kill();
  });
  return env;
}

export const runtime = (fields = {}) => ({
  features: [],
  caCertsExist: true,
  isAppimageOnIncompatibleDistro: false,
  isSnapDefaultBrowser: false,
  playStartAnimation: false,
  ...fields,
});
export const healthyReport = { hasBlockingProblem: false, caBundleConfigured: false, endpoints: [], findings: [] };

// A page with its own context (local storage included), the bridge script and a record of console
// errors that name the content security policy.
export async function open_page(script, { context, viewport = { width: 1024, height: 768 }, colorScheme } = {}) {
  context ??= await env.browser.newContext({ viewport, colorScheme });
  await context.addInitScript(install_fake_bridge, script);
  const page = await context.newPage();
  const policyErrors = [];
  page.on("console", (message) => {
    const text = message.text();
    // Chromium fetches the start document's icon link as a favicon, which "img-src data:" refuses.
    // The desktop host's web view loads no favicons; any other refusal is a fault.
    if (/Loading the image '[^']*\/icon\.svg' violates/.test(text)) return;
    if (/Content Security Policy|Refused to/i.test(text)) policyErrors.push(text);
  });
  page.on("pageerror", (error) => policyErrors.push(`page error: ${error.message}`));
  page.on("dialog", (dialog) => {
    policyErrors.push(`dialog opened: ${dialog.message()}`);
    void dialog.dismiss();
  });
  return { context, page, policyErrors };
}

export const calls = (page, command) =>
  page.evaluate((name) => window.__bridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
export const background = (locator) => locator.evaluate((element) => getComputedStyle(element).backgroundColor);
