// The settings dialog, the network-settings page and the offline, about, change-log and
// legal-notices pages in Debian's Chromium against the scripted bridge, with an accessibility
// audit (axe-core) of each and screenshots in English, German and Japanese.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { artifacts, axe_findings, calls, env, healthyReport, open_page, runtime, use_browser } from "./harness.mjs";

use_browser();

const STUDIO_URL = "https://studio-a.dadudiv.us-west-2.ovxcloud.example";
const aggConfig = (disk = {}, runtimeFields = {}) => ({
  runtime: runtime({ features: ["local-credentials"], defaultKeldraneProfile: "studio-a", autologinProfileName: null, ...runtimeFields }),
  disk: {
    profiles: { "studio-a": { id: "dad-1", url: STUDIO_URL, name: "studio-a" } },
    mostRecentProfile: "studio-a",
    autoLoginToRecentProfile: true,
    enableUpdates: true,
    enableTelemetry: false,
    enableJobdownloadOverwriteFiles: false,
    preferredLocale: null,
    ...disk,
  },
});
const ovxProfiles = {
  profiles: [
    { name: "studio-a", dadudivId: "dad-1", region: "us-west-2" },
    { name: "local-dev", region: null },
  ],
};
// The start page under the dialog resets the window first and launches the remembered profile by
// itself; a launch that works never answers, since the window navigates away.
const settingsScript = (extra = {}) => ({
  reset_ui: { answer: null },
  launch_portal: { hold: true },
  get_qesk_config: { answer: aggConfig() },
  get_ovx_profiles: { answer: ovxProfiles },
  run_network_diagnostics: { answer: healthyReport },
  update_qesk_application_settings: { answer: null },
  update_qesk_profile_settings: { answer: null },
  delete_qesk_profile: { answer: null },
  ...extra,
});

async function open_settings(script, { lng = "en", path = "/", ...options } = {}) {
  const opened = await open_page(script, options);
  await opened.page.clock.install();
  await opened.page.goto(`${env.origin}${path}?lng=${lng}`);
  await opened.page.getByRole("heading", { level: 1 }).waitFor();
  await opened.page.locator(".app-header button").first().click();
  opened.dialog = opened.page.getByRole("dialog");
  await opened.dialog.waitFor();
  return opened;
}

const status = (dialog) => dialog.locator(".dialog-status");

describe("settings dialog", () => {
  it("shows one status at a time: a spinner for 200 ms, then saved or failed for 1 s", async () => {
    const { context, page, dialog, problems } = await open_settings(settingsScript());
    // From here on the page's timers run only as the test advances them.
    await page.clock.pauseAt(Date.now() + 1000);
    const telemetry = dialog.getByRole("checkbox", { name: "Send usage data to help improve the application" });
    const updates = dialog.getByRole("checkbox", { name: "Check for updates automatically" });
    // The stored switches are taken over, on and off.
    await page.waitForFunction(() => document.querySelector('input[type="checkbox"]')?.checked === true);
    assert.equal(await telemetry.isChecked(), false);

    // Only the switch turned is saved: the others stay as stored, whatever another window saved.
    await telemetry.click();
    await page.waitForFunction(() => window.__bridgeCalls.some(([c]) => c === "update_qesk_application_settings"));
    assert.deepEqual(await calls(page, "update_qesk_application_settings"), [{ input: { enableTelemetry: true } }]);
    await status(dialog).locator(".ovx-spinner").waitFor();
    assert.ok(await telemetry.isChecked());
    await page.clock.runFor(199);
    assert.equal(await status(dialog).locator(".ovx-spinner").count(), 1);
    await page.clock.runFor(1);
    assert.equal((await status(dialog).textContent()).trim(), "Settings saved.");

    // A second save while the status shows is not shown; its failure still leaves its box as it was.
    await page.evaluate(() => (window.__script.update_qesk_application_settings = { reject: "disk full" }));
    await updates.click();
    await page.waitForFunction(() => window.__bridgeCalls.filter(([c]) => c === "update_qesk_application_settings").length === 2);
    await page.clock.runFor(500);
    assert.equal((await status(dialog).textContent()).trim(), "Settings saved.");
    assert.ok(await updates.isChecked());
    await page.clock.runFor(500);
    assert.equal((await status(dialog).textContent()).trim(), "");

    // Once the status has gone, the next failure shows.
    await updates.click();
    await page.clock.runFor(200);
    assert.equal((await status(dialog).textContent()).trim(), "Settings could not be saved.");
    await dialog.screenshot({ path: join(artifacts, "settings-status-failed.png") });
    await page.clock.runFor(1000);
    assert.equal((await status(dialog).textContent()).trim(), "");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("moves the focus between tabs by keys without selecting, and keeps its size across tabs", async () => {
    const { context, page, dialog } = await open_settings(settingsScript());
    const tabs = dialog.getByRole("tab");
    assert.deepEqual(await tabs.evaluateAll((all) => all.map((t) => t.tabIndex)), [0, -1, -1]);
    const controls = await tabs.evaluateAll((all) => all.map((t) => t.getAttribute("aria-controls")));
    assert.match(controls[0], /^tab-settings-tabs-.+-tabpanel-application$/);
    assert.equal(await dialog.getByRole("tablist", { name: "settings tabs" }).count(), 1);
    const box = await dialog.boundingBox();

    await tabs.first().focus();
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(), "Language settings");
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(), "Application settings");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Profile settings");
    assert.equal(await tabs.nth(0).getAttribute("aria-selected"), "true");
    await page.keyboard.press("Enter");
    assert.equal(await tabs.nth(1).getAttribute("aria-selected"), "true");
    await dialog.getByText("Monitor URL").waitFor();
    assert.deepEqual(await dialog.boundingBox(), box);

    await tabs.nth(2).click();
    assert.deepEqual(await dialog.boundingBox(), box);
    assert.deepEqual(await axe_findings(page), []);
    await context.close();
  });

  it("sends a language only when it differs from the one in use", async () => {
    const { context, page, dialog } = await open_settings(settingsScript());
    await dialog.getByRole("tab", { name: "Language settings" }).click();
    const select = dialog.getByRole("combobox", { name: "Language settings" });
    const apply = dialog.getByRole("button", { name: "Apply language" });
    // The panel's heading names the list; no label under it says the same again.
    const panel = dialog.locator(".settings-panel").filter({ has: page.getByRole("combobox", { name: "Language settings" }) });
    assert.equal((await panel.innerText()).split("Language settings").length - 1, 1);
    await select.selectOption("en");
    await apply.click();
    await select.selectOption("default");
    assert.equal(await select.locator("option:checked").textContent(), "System default");
    await apply.click();
    await select.selectOption("ja");
    assert.equal(await select.locator("option:checked").textContent(), "日本語");
    await apply.click();
    await page.waitForFunction(() => window.__bridgeCalls.filter(([c]) => c === "update_qesk_application_settings").length === 2);
    assert.deepEqual(
      (await calls(page, "update_qesk_application_settings")).map((args) => args.input.preferredLocale),
      ["default", "ja"],
    );
    await context.close();
  });

  it("deletes profiles after confirmation, down to the empty list", async () => {
    const { context, page, dialog, problems } = await open_settings(settingsScript());
    await dialog.getByRole("tab", { name: "Profile settings" }).click();
    const select = dialog.getByRole("combobox", { name: "Profiles" });
    await page.waitForFunction(() => document.querySelector(".settings-profile-form select")?.value === "studio-a");
    const isDefault = dialog.getByRole("checkbox", { name: /default profile of the Keldrane CLI/ });
    const autoLogin = dialog.getByRole("checkbox", { name: "Sign in with this profile when the application starts." });
    assert.ok(await isDefault.isChecked());
    assert.ok(await autoLogin.isChecked());
    assert.equal(await dialog.locator(".settings-url").textContent(), STUDIO_URL);

    await autoLogin.click();
    await page.waitForFunction(() => !document.querySelectorAll('.settings-profile-form input[type="checkbox"]')[1].checked);
    assert.deepEqual(await calls(page, "update_qesk_profile_settings"), [
      { input: { profileName: "studio-a", isAutoLogin: false, isDefaultKeldraneProfile: true } },
    ]);

    // Cancel and Escape only close the confirmation.
    const confirm = page.getByRole("dialog", { name: "Delete profile" });
    await dialog.getByRole("button", { name: "Delete profile" }).click();
    await confirm.locator(".ovx-modal-footer").getByRole("button", { name: "Cancel" }).click();
    await dialog.getByRole("button", { name: "Delete profile" }).click();
    await confirm.waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await confirm.count(), 0);
    assert.ok(await dialog.isVisible());
    assert.deepEqual(await calls(page, "delete_qesk_profile"), []);

    await dialog.getByRole("button", { name: "Delete profile" }).click();
    await confirm.screenshot({ path: join(artifacts, "settings-delete-confirmation.png") });
    assert.deepEqual(await axe_findings(page), []);
    await confirm.getByRole("button", { name: "Delete", exact: true }).click();
    await page.waitForFunction(() => document.querySelector(".settings-profile-form select")?.value === "local-dev");
    assert.deepEqual(await calls(page, "delete_qesk_profile"), [{ profileName: "studio-a" }]);
    // A local profile without a region: no URL, and auto-login can only be switched off.
    assert.equal(await dialog.locator(".settings-url").count(), 0);
    assert.equal(
      await dialog.locator(".ovx-form-field-description").textContent(),
      "Local Profile - Please configure a region for this profile",
    );
    assert.ok(await autoLogin.isDisabled());
    assert.equal(await isDefault.isChecked(), false);
    assert.equal(await select.locator("option").count(), 1);

    await dialog.getByRole("button", { name: "Delete profile" }).click();
    await confirm.getByRole("button", { name: "Delete", exact: true }).click();
    await dialog.getByText("No profiles found.").waitFor();
    assert.deepEqual(await calls(page, "delete_qesk_profile"), [{ profileName: "studio-a" }, { profileName: "local-dev" }]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("opens from the wizard's header as well, with the same profiles", async () => {
    const { context, page, dialog, problems } = await open_settings(settingsScript(), { path: "/create-profile" });
    await dialog.getByRole("tab", { name: "Profile settings" }).click();
    await page.waitForFunction(() => document.querySelector(".settings-profile-form select")?.value === "studio-a");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(new URL(page.url()).pathname, "/create-profile");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps its texts inside the dialog in German and Japanese", async () => {
    for (const lng of ["en", "de", "ja"]) {
      const { context, page, dialog } = await open_settings(settingsScript(), { lng });
      for (const [index, name] of ["application", "profile", "language"].entries()) {
        await dialog.getByRole("tab").nth(index).click();
        if (name === "profile") {
          await page.waitForFunction(() => document.querySelector(".settings-profile-form select")?.value === "studio-a");
        }
        await page.clock.runFor(50);
        const clipped = await page.evaluate(() =>
          [...document.querySelectorAll(".ovx-modal *")]
            .filter((e) => e.checkVisibility() && getComputedStyle(e).visibility === "visible")
            .filter((e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== "visible")
            .map((e) => e.className || e.tagName),
        );
        assert.deepEqual(clipped, [], `${lng} ${name}`);
        const outside = await page.evaluate(() => {
          const frame = document.querySelector(".ovx-modal").getBoundingClientRect();
          return [...document.querySelectorAll(".settings-tab-panel:not(.settings-tab-panel-hidden) *, .ovx-tab")]
            .filter((e) => {
              const r = e.getBoundingClientRect();
              return r.width > 0 && (r.right > frame.right + 0.5 || r.left < frame.left - 0.5);
            })
            .map((e) => e.className || e.tagName);
        });
        assert.deepEqual(outside, [], `${lng} ${name}`);
        await dialog.screenshot({ path: join(artifacts, `settings-${name}-${lng}.png`) });
      }
      await context.close();
    }
  });
});

// The network page's answers in the shapes the backend sends: records parsed from JSON text, so
// every object's keys in ascending order.
const savedSettings = (fields = {}) => ({
  applyProxyToWebview: false,
  caBundle: "",
  environment: [],
  noProxy: "",
  proxyUrl: "",
  ...fields,
});
const settingsState = (saved = savedSettings(), fields = {}) => ({
  active: saved,
  applied: [],
  importable: null,
  inherited: [],
  loadError: null,
  restartRequired: false,
  saved,
  settingsPath: "/home/u/.config/keldrane/network.json",
  webviewProxySupported: true,
  ...fields,
});
const probe = (fields) => ({
  addresses: [],
  clockSkewSeconds: null,
  detail: null,
  elapsedMs: 12,
  host: "",
  httpStatus: null,
  problem: null,
  proxy: null,
  purpose: "other",
  required: false,
  status: "ok",
  tlsIssuer: null,
  url: "",
  ...fields,
});
const report = {
  appVersion: "0.1.0",
  applied: [],
  caBundleConfigured: false,
  effectiveProxy: { httpProxy: null, httpsProxy: "http://proxy.corp.example:3128", noProxy: "localhost" },
  endpoints: [
    probe({ url: "https://api.us-west-2.ovxcloud.example/", host: "api.us-west-2.ovxcloud.example", purpose: "keldraneApi", required: true, httpStatus: 403, proxy: "http://proxy.corp.example:3128" }),
    probe({ url: "https://signin.us-west-2.ovxcloud.example/login", host: "signin.us-west-2.ovxcloud.example", purpose: "signIn", status: "error", problem: "connect-timeout", detail: "no answer in 10 s" }),
    probe({ url: "https://logs.us-west-2.ovxcloud.example/", host: "logs.us-west-2.ovxcloud.example", purpose: "logs", status: "error", problem: "proxy-denied" }),
    probe({ url: "https://dl.us-west-2.ovxcloud.example/", host: "dl.us-west-2.ovxcloud.example", purpose: "downloads", httpStatus: 301 }),
    probe({ url: "https://telemetry.elsewhere.example/", host: "telemetry.elsewhere.example", purpose: "telemetry" }),
  ],
  findings: [{ code: "all-proxy-only", severity: "warning", subject: "ALL_PROXY", value: null }],
  generatedAt: "2026-12-15T13:00:00+00:00",
  hasBlockingProblem: true,
  inherited: [],
  platform: "linux x86_64",
  redacted: false,
  systemProxy: { autoDiscovery: false, bypass: [], httpProxy: null, httpsProxy: null, pacUrl: null, source: "gsettings" },
};
const networkScript = (extra = {}) => ({
  get_network_settings: { answer: settingsState() },
  save_network_settings: { answer: settingsState() },
  run_network_diagnostics: { answer: report },
  "plugin:clipboard-manager|write_text": { answer: null },
  ...extra,
});

// The page as the application preloads it, in a hidden window, unless `visible` is set.
async function open_network(script, { visible = false, ...options } = {}) {
  const opened = await open_page(script, { viewport: { width: 1100, height: 900 }, ...options });
  if (!visible) {
    await opened.context.addInitScript(() => Object.defineProperty(document, "visibilityState", { get: () => "hidden" }));
  }
  // The page's own reachability test: the sign-in hosts answer, every other host fails. Debian's
  // Chromium under the test driver refuses every fetch of the page before it reaches the
  // driver's request routing, so the page's fetch itself stands in for the network here.
  await opened.context.addInitScript(() => {
    window.__fetches = [];
    const fetch = window.fetch;
    window.fetch = (url, init) => {
      if (!String(url).endsWith("/favicon.ico")) return fetch(url, init);
      window.__fetches.push([String(url), { mode: init?.mode, cache: init?.cache, credentials: init?.credentials }]);
      return new URL(url).host.startsWith("signin.") ? Promise.resolve(new Response(null)) : Promise.reject(new TypeError("Failed to fetch"));
    };
  });
  await opened.page.goto(`${env.origin}/network-settings?lng=${options.lng ?? "en"}`);
  await opened.page.getByRole("heading", { level: 1 }).waitFor();
  return opened;
}

const field = (page, label) => page.locator(".ovx-form-field").filter({ has: page.getByText(label, { exact: true }) });

describe("network settings page", () => {
  it("shows the backend's validation errors beside their fields and a file error on the page", async () => {
    const errors = [
      { code: "webview-proxy-requires-url", field: "proxyUrl", index: null },
      { code: "env-name-invalid", field: "environment", index: 0 },
      { code: "env-value-invalid", field: "environment", index: 1 },
    ];
    const { context, page, problems } = await open_network(
      networkScript({ save_network_settings: [{ reject: errors }, { reject: [{ code: "Permission denied", field: "file", index: null }] }] }),
    );
    const save = page.getByRole("button", { name: "Save" });
    assert.ok(await save.isDisabled());
    await page.getByRole("checkbox", { name: "Use the proxy for the monitor window" }).check();
    await page.getByRole("button", { name: "Add variable" }).click();
    await page.getByRole("button", { name: "Add variable" }).click();
    const names = page.getByRole("textbox", { name: "Name" });
    await names.nth(0).fill("BAD NAME");
    await names.nth(1).fill("GOOD");
    await page.getByRole("textbox", { name: "Value" }).nth(1).fill("x");
    await save.click();

    await field(page, "Proxy URL").getByText("Enter a proxy URL to use the proxy for the monitor window.").waitFor();
    const rows = page.locator(".ovx-list-editor-row");
    assert.equal(
      await rows.nth(0).locator(".ovx-list-editor-field").first().locator(".ovx-form-field-error").textContent(),
      "Use letters, digits and underscores, not starting with a digit.",
    );
    assert.equal(
      await rows.nth(1).locator(".ovx-list-editor-field").first().locator(".ovx-form-field-error").textContent(),
      "The value must not contain line breaks or NUL characters.",
    );
    assert.equal(await rows.nth(1).locator(".ovx-list-editor-field").nth(1).locator(".ovx-form-field-error").count(), 0);
    assert.deepEqual(await calls(page, "save_network_settings"), [
      {
        settings: {
          proxyUrl: "",
          noProxy: "",
          caBundle: "",
          applyProxyToWebview: true,
          environment: [
            { name: "BAD NAME", value: "" },
            { name: "GOOD", value: "x" },
          ],
        },
      },
    ]);
    // The form keeps the input.
    assert.equal(await names.nth(0).inputValue(), "BAD NAME");

    // A credential in the URL is warned about as it is typed.
    await field(page, "Proxy URL").getByRole("textbox").fill("http://me:secret@proxy.corp.example:3128");
    await field(page, "Proxy URL").getByText("Credentials in the proxy URL are stored in clear text in the settings file.").waitFor();
    await page.screenshot({ path: join(artifacts, "network-validation.png"), fullPage: true });

    await save.click();
    await page.getByRole("alert").filter({ hasText: "Permission denied" }).waitFor();
    assert.deepEqual(await axe_findings(page), []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows a field's error only while the field holds the refused value, so Discard takes it away", async () => {
    const stored = savedSettings({ proxyUrl: "http://stored.example:8080" });
    const socks = [{ code: "proxy-url-socks-unsupported", field: "proxyUrl", index: null }];
    const { context, page, problems } = await open_network(
      networkScript({ get_network_settings: { answer: settingsState(stored) }, save_network_settings: { reject: socks } }),
    );
    const url = field(page, "Proxy URL").getByRole("textbox");
    const error = field(page, "Proxy URL").locator(".ovx-form-field-error");
    await page.waitForFunction(() => document.querySelector("input[type=url]")?.value === "http://stored.example:8080");
    await url.fill("socks5://proxy.corp.example:1080");
    await page.getByRole("button", { name: "Save" }).click();
    await error.getByText("SOCKS proxies are not supported. Use an HTTP proxy.").waitFor();

    await page.getByRole("button", { name: "Discard changes" }).click();
    assert.equal(await url.inputValue(), "http://stored.example:8080");
    assert.equal(await error.count(), 0);
    // The refused value typed again is still refused; any other value is not judged yet.
    await url.fill("socks5://proxy.corp.example:1080");
    assert.equal(await error.count(), 1);
    await url.fill("http://proxy.corp.example:3128");
    assert.equal(await error.count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("drops a load overtaken by a save and keeps edits made while a load runs", async () => {
    const stored = savedSettings({ proxyUrl: "http://stored.example:8080" });
    const { context, page } = await open_network(networkScript({ get_network_settings: { hold: true } }));
    const url = field(page, "Proxy URL").getByRole("textbox");
    await page.waitForFunction(() => window.__held("get_network_settings") === 1);
    await url.fill("http://typed.example:3128");
    await page.evaluate((state) => window.__release("get_network_settings", { answer: state }), settingsState(stored));
    // The load's answer is the settings state, so the form is dirty against it, but the edit stays.
    await page.getByRole("button", { name: "Discard changes" }).waitFor({ state: "visible" });
    await page.waitForFunction(() => !document.querySelector(".network-form-actions button").disabled);
    assert.equal(await url.inputValue(), "http://typed.example:3128");
    await page.getByRole("button", { name: "Discard changes" }).click();
    assert.equal(await url.inputValue(), "http://stored.example:8080");

    // The window is shown again (a new load), then a save starts before that load answers.
    await page.evaluate(() => window.__emit("network-settings-shown", null));
    await page.waitForFunction(() => window.__held("get_network_settings") === 1);
    await url.fill("http://new.example:3128");
    const savedNew = savedSettings({ proxyUrl: "http://new.example:3128" });
    await page.evaluate((state) => (window.__script.save_network_settings = { answer: state }), settingsState(savedNew, { restartRequired: true }));
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("button", { name: "Restart now" }).waitFor();
    await page.evaluate((state) => window.__release("get_network_settings", { answer: state }), settingsState(stored));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await url.inputValue(), "http://new.example:3128");
    assert.ok(await page.getByRole("button", { name: "Save" }).isDisabled());
    assert.ok(await page.getByRole("button", { name: "Restart now" }).isVisible());
    await context.close();
  });

  it("runs the checks once when its window was shown before the page loaded", async () => {
    const { context, page } = await open_network(networkScript(), { visible: true });
    await page.locator(".network-endpoints tbody tr").first().waitFor();
    assert.equal((await calls(page, "run_network_diagnostics")).length, 1);
    await context.close();
  });

  it("runs the checks on the event, tests the service hosts itself, and copies the report", async () => {
    const { context, page, problems } = await open_network(networkScript());
    const copy = page.getByRole("button", { name: "Copy report" });
    assert.ok(await copy.isDisabled());
    assert.deepEqual(await calls(page, "run_network_diagnostics"), []);
    await page.evaluate(() => window.__emit("network-settings-shown", null));
    const rows = page.locator(".network-endpoints tbody tr");
    await rows.nth(4).waitFor();

    const row = (index) => rows.nth(index).locator("td");
    // Reached by the backend, not by the page: an error with the web-view remedy.
    assert.equal(await row(0).nth(0).textContent(), " Error");
    assert.match(await row(0).nth(4).textContent(), /^The monitor window can't reach OVXCheck the proxy of the monitor window/);
    assert.match(await row(0).nth(3).textContent(), /^Proxy http:\/\/proxy\.corp\.example:3128$/);
    assert.match(await row(0).nth(1).textContent(), /Required/);
    // The backend failed, the page reached it: the note, and the probe's detail.
    assert.match(await row(1).nth(4).textContent(), /The monitor window reached OVX\.no answer in 10 s$/);
    assert.match(await row(1).nth(1).textContent(), /\/login/);
    // A proxy refusal never gets a verdict; downloads and other domains are not tested by the page.
    assert.doesNotMatch(await row(2).nth(4).textContent(), /monitor window/);
    assert.equal(await row(3).nth(0).textContent(), " OK");
    assert.match(await row(3).nth(4).textContent(), /HTTP 301\)\. Redirects are expected/);
    assert.equal(await row(4).nth(4).textContent(), "");
    // Each proxy address in the Route column stays on one line.
    const routes = await page.evaluate(() =>
      [...document.querySelectorAll(".network-endpoints tbody tr td:nth-child(4)")].map((cell) => {
        const node = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT).nextNode();
        const at = node.textContent.indexOf("http");
        if (at < 0) return { text: node.textContent, lines: 0 };
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, node.textContent.length);
        return { text: node.textContent, lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size };
      }),
    );
    assert.ok(routes.some((route) => route.lines > 0), JSON.stringify(routes));
    assert.deepEqual(routes.filter((route) => route.lines > 1), []);
    assert.equal(await page.getByText("3 of 5 endpoints can't be reached.").count(), 1);
    assert.ok(await page.getByText("Only ALL_PROXY is set.", { exact: false }).isVisible());

    const options = { mode: "no-cors", cache: "no-store", credentials: "omit" };
    assert.deepEqual(await page.evaluate(() => window.__fetches), [
      ["https://api.us-west-2.ovxcloud.example/favicon.ico", options],
      ["https://signin.us-west-2.ovxcloud.example/favicon.ico", options],
      ["https://logs.us-west-2.ovxcloud.example/favicon.ico", options],
    ]);

    await copy.click();
    await page.getByRole("button", { name: "Report copied" }).waitFor();
    const [{ text }] = await calls(page, "plugin:clipboard-manager|write_text");
    assert.equal(
      text,
      JSON.stringify(
        {
          report,
          webview: {
            "api.us-west-2.ovxcloud.example": false,
            "signin.us-west-2.ovxcloud.example": true,
            "logs.us-west-2.ovxcloud.example": false,
          },
        },
        null,
        2,
      ),
    );
    assert.equal(text.split("\n")[1], '  "report": {');
    assert.deepEqual(await axe_findings(page), []);
    await page.screenshot({ path: join(artifacts, "network-checks.png"), fullPage: true });

    // A failed run keeps the report and says why; the copied mark goes with the new run.
    await page.evaluate(() => (window.__script.run_network_diagnostics = { reject: "runtime stopped" }));
    await page.getByRole("button", { name: "Run checks" }).click();
    await page.getByText("Network checks couldn't run: runtime stopped").waitFor();
    assert.equal(await rows.count(), 5);
    assert.ok(await copy.isEnabled());
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("fits its texts in German and Japanese", async () => {
    for (const lng of ["de", "ja"]) {
      const state = settingsState(savedSettings(), {
        inherited: [{ name: "HTTPS_PROXY", value: "http://proxy.corp.example:3128" }],
        importable: { applyProxyToWebview: false, caBundle: "", environment: [], noProxy: "", proxyUrl: "http://proxy.corp.example:3128" },
      });
      const { context, page } = await open_network(networkScript({ get_network_settings: { answer: state } }), { lng });
      await page.evaluate(() => window.__emit("network-settings-shown", null));
      await page.locator(".network-endpoints tbody tr").nth(4).waitFor();
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.equal(overflow, 0, lng);
      await page.screenshot({ path: join(artifacts, `network-${lng}.png`), fullPage: true });
      await context.close();
    }
  });
});

describe("offline, about, change-log and legal-notices pages", () => {
  it("refreshes into the monitor once online, and keeps one offline notice", async () => {
    const { context, page, problems } = await open_page({
      check_network_status: [
        { answer: { status: "offline", url: "" } },
        { answer: { status: "offline", url: "" } },
        { answer: { status: "online", url: `${env.origin}/about?lng=en` } },
      ],
      open_network_settings: { answer: null },
      "plugin:app|version": { answer: "0.1.0" },
    });
    await page.goto(`${env.origin}/offline?lng=en`);
    await page.getByRole("img", { name: "Offline Icon" }).waitFor();
    assert.equal((await page.getByRole("heading", { level: 3 }).textContent()).trim(), "You are offline. Please check your internet connection.");
    const refresh = page.getByRole("button", { name: "Refresh" });
    await refresh.click();
    await page.locator('[data-label="networkOffline"]').waitFor();
    await refresh.click();
    await page.waitForFunction(() => window.__bridgeCalls.filter(([c]) => c === "check_network_status").length === 2);
    assert.equal(await page.locator(".ovx-flash").count(), 1);
    assert.match(await page.locator(".ovx-flash").textContent(), /Network offline.*Please check your internet connection and refresh below\./);
    await page.getByRole("button", { name: "Open network settings" }).click();
    assert.deepEqual(await calls(page, "open_network_settings"), [null]);
    assert.deepEqual(await axe_findings(page), []);
    await page.screenshot({ path: join(artifacts, "offline.png") });

    await refresh.click();
    await page.waitForURL(`${env.origin}/about?lng=en`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows the version the framework reports, which is the build's", async () => {
    const version = process.env.OVX_APP_VERSION ?? "0.1.0";
    const { context, page, problems } = await open_page({ "plugin:app|version": { hold: true } });
    await page.goto(`${env.origin}/about?lng=en`);
    const line = page.getByRole("heading", { level: 5 });
    await line.waitFor();
    assert.equal((await line.textContent()).trim(), "Version:");
    await page.evaluate((v) => window.__release("plugin:app|version", { answer: v }), version);
    await page.getByRole("heading", { level: 5, name: `Version: ${version}` }).waitFor();
    assert.equal((await page.getByRole("heading", { level: 3 }).textContent()).trim(), "OVX Keldrane Zadud monitor");
    assert.ok(await page.getByRole("img", { name: "Workstation icon" }).isVisible());
    assert.deepEqual(await axe_findings(page), []);
    await page.screenshot({ path: join(artifacts, "about.png") });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows the change log and the legal notices as preformatted text", async () => {
    const { context, page, problems } = await open_page({});
    await page.goto(`${env.origin}/change-log?lng=en`);
    const log = page.locator("pre");
    await log.waitFor();
    const text = await log.textContent();
    assert.ok(text.startsWith("-- 1.3.1\n- Added proxy settings and connectivity checks.\n"));
    assert.match(text, /\n\n-- 1\.3\.0\n/);
    assert.match(text, /- Supported languages include: "de" , "en" , "es" , "fr" , "id" , "it" , "ja" , "ko" , "pt-BR" , "tr" , "zh-TW" , "zh-CN"\n/);
    assert.ok(text.endsWith("through out Keldrane Zadud tooling."));
    assert.equal((await page.getByRole("heading", { level: 2 }).textContent()).trim(), "Change Log");
    assert.deepEqual(await axe_findings(page), []);

    await page.goto(`${env.origin}/attributions?lng=en`);
    const notices = page.locator("pre");
    await notices.waitFor();
    // The heading is the catalogue's root message, singular as the catalogue has it.
    assert.equal((await page.getByRole("heading", { level: 3 }).textContent()).trim(), "OVX Keldrane Zadud monitor - Legal Notice");
    const legal = await notices.textContent();
    // Debian's copyright files mark empty lines inside a field with a lone "."; readers see none.
    assert.doesNotMatch(legal, /^[ \t]*\.[ \t]*$/m);
    assert.match(legal, /\nGTK 3 \(Debian package libgtk-3-0 /);
    // The screenshot shows a licence paragraph of a Debian copyright file, where the markers were.
    await page.evaluate(() => {
      const node = document.querySelector("pre").firstChild;
      const range = document.createRange();
      const at = node.textContent.indexOf("\nLicense: Apache-2.0", node.textContent.indexOf("\nGTK 3 (Debian package"));
      range.setStart(node, at + 1);
      range.setEnd(node, at + 30);
      window.scrollTo(0, range.getBoundingClientRect().top + window.scrollY - 20);
    });
    await page.screenshot({ path: join(artifacts, "legal-notices.png") });
    assert.match(legal, /^OVX Keldrane Zadud monitor includes the following software of other makers/);
    for (const name of ["react ", "react-dom ", "i18next ", "react-router ", "WebKitGTK", "libarchive (Debian package libarchive13 "]) assert.ok(legal.includes(`\n${name}`), name);
    assert.match(legal, /SPDX-License-Identifier: MIT\n/);
    // The text comes with the page, not with the script every window runs at start.
    const script = await page.evaluate(async () => (await fetch(document.querySelector("script[src]").src)).text());
    assert.equal(script.includes("includes the following software of other makers"), false);
    // Long lines break inside the window instead of widening it.
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
    assert.deepEqual(await axe_findings(page), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
