// The embedded pages in Debian's Chromium, served by the loopback asset server with the real content
// security policy, against a scripted bridge. Screenshots go to $OVX_ARTIFACT_DIR.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifacts, healthyReport, runtime, start_harness } from "./harness.mjs";

const here = new URL(".", import.meta.url).pathname;

let harness;
let origin;
let browser;

before(async () => {
  harness = await start_harness();
  ({ origin, browser } = harness);
});

after(async () => harness?.stop());

// The start page resets the window and needs one profile to stay on "/".
const startDisk = { profiles: { studio: { id: "dd-1", url: "https://studio.example", name: "studio" } }, autoLoginToRecentProfile: false };
const startCommands = {
  reset_ui: { answer: null },
  get_ovx_profiles: { answer: { profiles: [{ name: "studio", dadudivId: "dd-1", region: "us-west-2" }] } },
};

// Every page here starts with the start page's reset and one profile.
const open_page = (script, options) => harness.open_page({ ...startCommands, ...script }, options);

// The start page with a healthy network and the given runtime flags, once its header shows.
async function open_start_page(path, runtimeFields = {}, extraScript = {}, options = {}) {
  const opened = await open_page(
    {
      get_qesk_config: { answer: { runtime: runtime(runtimeFields), disk: startDisk } },
      run_network_diagnostics: { answer: healthyReport },
      ...extraScript,
    },
    options,
  );
  await opened.page.goto(`${origin}${path}`);
  return opened;
}

const calls = (page, command) =>
  page.evaluate((name) => window.__bridgeCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const background = (locator) => locator.evaluate((element) => getComputedStyle(element).backgroundColor);

describe("start frame", () => {
  it("shows header, notices and theme colours, and inserted values as text", async () => {
    const hostile = "<img src=x onerror=alert(1)>";
    const issuer = "<script>alert(2)</script>";
    const { context, page, problems } = await open_page({
      get_qesk_config: {
        answer: {
          runtime: runtime({ caCertsExist: false, isAppimageOnIncompatibleDistro: true, isSnapDefaultBrowser: true }),
          disk: startDisk,
        },
      },
      run_network_diagnostics: {
        answer: {
          hasBlockingProblem: true,
          caBundleConfigured: true,
          endpoints: [
            { host: "ok.example", required: true, status: "ok" },
            { host: hostile, required: true, status: "error", problem: "tls-inspected", tlsIssuer: issuer },
          ],
          findings: [],
        },
      },
    });
    const response = await page.goto(`${origin}/?lng=en`);
    const policy = response.headers()["content-security-policy"];
    assert.match(policy, /default-src 'self'/);
    assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);

    await page.getByRole("heading", { level: 1 }).waitFor();
    assert.equal((await page.getByRole("heading", { level: 1 }).textContent()).trim(), "OVX Keldrane Zadud monitor");
    assert.ok(await page.getByRole("button", { name: "Settings", exact: true }).isVisible());
    assert.ok(await page.getByRole("button", { name: "Help" }).isVisible());
    assert.equal(await page.locator(".ovx-product-icon").count(), 1);

    const alerts = page.locator(".ovx-alert");
    const network = alerts.filter({ hasText: "Network problem" });
    await network.waitFor();
    assert.deepEqual(
      await alerts.locator(".ovx-alert-header").allTextContents(),
      ["TLS certificates missing", "AppImage not supported on this distribution", "Network problem", "Unsupported default browser"],
    );
    assert.match(await alerts.first().textContent(), /located at \/etc\/ssl\/certs\/ca-certificates\.crt\./);
    assert.match(await alerts.first().textContent(), /`ln -sf \/etc\/ssl\/certs\/ca-bundle\.crt \/etc\/ssl\/certs\/ca-certificates\.crt`/);

    // The hostile host and issuer arrive through interpolation and must stay text.
    assert.equal(
      (await network.locator(".ovx-alert-content").textContent()).trim(),
      `Can't reach ${hostile}: Secure connections are inspected. Your network re-signs secure connections ` +
        `(issued by ${issuer}). The CA bundle you set is given to the Keldrane CLI.`,
    );
    assert.equal(await page.locator("#root img, #root script").count(), 0);

    // One diagnostics run per page load; Check again runs another.
    assert.deepEqual(await calls(page, "run_network_diagnostics"), [
      { input: { includeDefaults: true, dadudivUrl: null, extraTargets: [] } },
    ]);
    assert.deepEqual(await calls(page, "get_qesk_config"), [{ input: { placeholder: null } }]);
    await network.getByRole("button", { name: "Check again" }).click();
    await page.waitForFunction(() => window.__bridgeCalls.filter(([c]) => c === "run_network_diagnostics").length === 2);
    await network.getByRole("button", { name: "Open network settings" }).click();
    await page.waitForFunction(() => window.__bridgeCalls.some(([c]) => c === "open_network_settings"));

    // The first notice keeps 40 px below the header band.
    const band = await page.locator(".ovx-content-header").boundingBox();
    const first = await alerts.first().boundingBox();
    assert.equal(Math.round(first.y - (band.y + band.height)), 40);

    assert.equal(await background(page.locator("body")), "rgb(9, 9, 10)");
    assert.equal(await background(page.locator(".ovx-app-layout")), "rgb(9, 9, 10)");
    assert.equal(await background(page.locator(".ovx-content-header")), "rgb(32, 33, 36)");
    const settings = page.getByRole("button", { name: "Settings", exact: true });
    assert.equal(await background(settings), "rgb(23, 24, 27)");
    assert.equal(await settings.evaluate((e) => getComputedStyle(e).borderTopColor), "rgb(95, 99, 104)");
    assert.equal(await page.locator("style[data-ovx-theme]").count(), 1);

    await page.screenshot({ path: join(artifacts, "start-frame.png"), fullPage: true });
    assert.deepEqual(problems, []);
    // The favicon refusal as above; nothing else.
    const violations = await page.evaluate(() => window.__violations);
    assert.deepEqual(violations.filter((v) => v !== `img-src ${origin}/icon.svg`), []);
    await context.close();
  });

  it("colours a primary button orange, darker on hover and while pressed", async () => {
    const { context, page } = await open_start_page("/");
    await page.getByRole("heading", { level: 1 }).waitFor();
    await page.evaluate(() => {
      const button = document.createElement("button");
      button.className = "ovx-button ovx-button-primary";
      button.id = "probe";
      button.textContent = "Next";
      document.querySelector(".ovx-content-body").append(button);
    });
    const probe = page.locator("#probe");
    await page.mouse.move(0, 0);
    assert.equal(await background(probe), "rgb(255, 153, 0)");
    await probe.hover();
    assert.equal(await background(probe), "rgb(236, 114, 17)");
    await page.mouse.down();
    assert.equal(await background(probe), "rgb(235, 95, 7)");
    await page.mouse.up();
    assert.equal(await page.locator(".ovx-alert").count(), 0);
    await context.close();
  });
});

describe("notices and controls", () => {
  it("wraps a long host name inside its notice", async () => {
    // No hyphen or space to break at: labels of 60 letters joined by dots.
    const host = `${["render", "farm", "gateway", "node"].map((word) => word.repeat(60).slice(0, 60)).join(".")}.example`;
    const { context, page } = await open_start_page("/", {}, {
      run_network_diagnostics: {
        answer: {
          hasBlockingProblem: true,
          caBundleConfigured: false,
          endpoints: [{ host, required: true, status: "error", problem: "dns-failed" }],
          findings: [],
        },
      },
    });
    const alert = page.locator(".ovx-alert").filter({ hasText: "Network problem" });
    await alert.waitFor();
    const box = await alert.boundingBox();
    const overflow = await alert.evaluate((element) => {
      const outer = element.getBoundingClientRect();
      const widest = Math.max(...[...element.querySelectorAll("*")].map((e) => e.getBoundingClientRect().right));
      return { scroll: element.scrollWidth - element.clientWidth, beyond: widest - outer.right };
    });
    assert.ok(box.x + box.width <= 1024, `the notice ends at ${box.x + box.width}`);
    assert.equal(overflow.scroll, 0);
    assert.ok(overflow.beyond <= 0, `the text runs ${overflow.beyond} px past the notice`);
    await page.screenshot({ path: join(artifacts, "notice-long-host.png"), fullPage: true });
    await context.close();
  });

  it("draws checkboxes in the dark theme's control colours", async () => {
    const { context, page } = await open_start_page("/");
    await page.getByRole("heading", { level: 1 }).waitFor();
    await page.evaluate(() => {
      const body = document.querySelector(".ovx-content-body");
      for (const [id, state] of [["unchecked", ""], ["checked", "checked"], ["disabled", "disabled"]]) {
        const label = document.createElement("label");
        label.className = "ovx-checkbox";
        label.innerHTML = `<input type="checkbox" id="${id}" ${state}><span>${id}</span>`;
        body.append(label);
      }
    });
    const style = (id, property) =>
      page.locator(`#${id}`).evaluate((e, p) => getComputedStyle(e).getPropertyValue(p), property);
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");
    assert.equal(await style("unchecked", "background-color"), "rgb(23, 24, 27)");
    assert.equal(await style("unchecked", "border-top-color"), "rgb(95, 99, 104)");
    assert.equal(await style("checked", "background-color"), "rgb(233, 235, 237)");
    assert.equal(await style("disabled", "background-color"), "rgb(60, 64, 67)");
    await page.locator(".ovx-content-body").screenshot({ path: join(artifacts, "checkboxes.png") });
    await context.close();
  });
});

describe("language", () => {
  const german = readFileSync(join(here, "data/de.json"), "utf8");

  it("follows lng, is shared through local storage and switches on locale-changed", async () => {
    const script = { get_qesk_config: { answer: { runtime: runtime(), disk: startDisk } }, run_network_diagnostics: { answer: healthyReport } };
    const { context, page, problems } = await open_page(script);
    // Until the other catalogues are embedded, a test catalogue stands in for German.
    await context.route(`${origin}/de.json`, (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: german }),
    );
    await page.goto(`${origin}/?lng=de`);
    const heading = page.getByRole("heading", { level: 2 });
    await heading.filter({ hasText: "Bei Keldrane Zadud monitor anmelden" }).waitFor();
    assert.ok(await page.getByRole("button", { name: "Einstellungen" }).isVisible());
    assert.equal((await page.getByRole("heading", { level: 1 }).textContent()).trim(), "OVX Keldrane Zadud monitor");
    assert.equal(await page.evaluate(() => localStorage.getItem("i18nextLng")), "de");

    const second = await context.newPage();
    await second.goto(`${origin}/about`);
    await second.goto(`${origin}/`);
    await second.getByRole("button", { name: "Einstellungen" }).waitFor();
    await second.close();

    await page.evaluate(() => window.__emit("locale-changed", { locale: "en" }));
    await heading.filter({ hasText: "Sign in to Keldrane Zadud monitor" }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("i18nextLng")), "en");
    await page.evaluate(() => window.__emit("locale-changed", { locale: "en" }));
    assert.ok(await page.getByRole("button", { name: "Settings", exact: true }).isVisible());
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps English when the language has no catalogue", async () => {
    const { context, page, problems } = await open_start_page("/?lng=xx-YY");
    await page.getByRole("heading", { name: "Sign in to Keldrane Zadud monitor" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("page behaviour", () => {
  it("plays the start animation out when the video cannot load and clears the flag once", async () => {
    // Once the video fails the overlay lives about half a second, less than a loaded machine may
    // take between two steps of the test; an observer installed before the page's own scripts
    // records its colour as it appears.
    const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
    await context.addInitScript(() => {
      new MutationObserver((_, observer) => {
        const overlay = document.querySelector('[data-testid="start-animation"]');
        if (!overlay) return;
        window.__overlayBackground = getComputedStyle(overlay).backgroundColor;
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
    const { page, problems } = await open_start_page(
      "/",
      { playStartAnimation: true },
      { set_start_animation: { answer: null } },
      { context },
    );
    await page.waitForFunction(
      () => window.__overlayBackground !== undefined && !document.querySelector('[data-testid="start-animation"]'),
    );
    assert.equal(await page.evaluate(() => window.__overlayBackground), "rgb(0, 0, 0)");
    assert.deepEqual(await calls(page, "set_start_animation"), [{ input: { playStartAnimation: false } }]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("cancels Ctrl+U and lets Ctrl+Shift+U pass", async () => {
    const { context, page } = await open_start_page("/");
    await page.getByRole("heading", { level: 1 }).waitFor();
    await page.evaluate(() => {
      window.__keys = [];
      window.addEventListener("keydown", (e) => window.__keys.push([e.key, e.defaultPrevented]));
    });
    await page.keyboard.press("Control+u");
    await page.keyboard.press("Control+Shift+U");
    assert.deepEqual(await page.evaluate(() => window.__keys.filter(([key]) => key.toLowerCase() === "u")), [
      ["u", true],
      ["U", false],
    ]);
    await context.close();
  });
});
