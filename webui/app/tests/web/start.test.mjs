// The start page, the launch flow and the create-profile wizard in Debian's Chromium against the
// scripted bridge: held answers stand for a backend that is still working, so the tests can act
// (cancel, open a second question) while a command runs and then let a late answer arrive.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifacts, axe_findings, calls, start_harness } from "./harness.mjs";

let harness;
before(async () => {
  harness = await start_harness();
});
after(async () => harness?.stop());

const MONITOR = "https://studio.us-west-2.keldrane-zadud.example.test";
const runtime = (fields = {}) => ({
  features: [],
  caCertsExist: true,
  isAppimageOnIncompatibleDistro: false,
  isSnapDefaultBrowser: false,
  playStartAnimation: false,
  autologinProfileName: null,
  defaultKeldraneProfile: null,
  ...fields,
});
const disk = (fields = {}) => ({
  profiles: { studio: { id: "dd-1", url: `${MONITOR}/old/path?x=1`, name: "studio" } },
  mostRecentProfile: "studio",
  autoLoginToRecentProfile: false,
  ...fields,
});
const healthy = { hasBlockingProblem: false, caBundleConfigured: false, endpoints: [], findings: [] };
const expired = { reject: "CONSOLE_CREDENTIALS_EXPIRED" };
const signedIn = (existingQrn, newQrn) => ({
  answer: { credentials: { accessKeyId: "AKID", secretAccessKey: "s", sessionToken: "t", expiration: 1 }, existingQrn, newQrn },
});

function script({ run = {}, settings = disk(), profiles, ...commands } = {}) {
  return {
    get_qesk_config: { answer: { runtime: runtime(run), disk: settings } },
    get_ovx_profiles: {
      answer: {
        profiles: profiles ?? [
          { name: "studio", dadudivId: "dd-1", region: "us-west-2" },
          { name: "console", region: "eu-west-1", loginSession: "session" },
        ],
      },
    },
    reset_ui: { answer: null },
    run_network_diagnostics: { answer: healthy },
    launch_portal: { hold: true },
    cancel_console_login: { answer: true },
    complete_console_login_profile: { answer: null },
    ...commands,
  };
}

async function open(path, commands, options) {
  const opened = await harness.open_page(commands, options);
  await opened.page.goto(`${harness.origin}${path}`);
  return opened;
}

const flash = (page, label) => page.locator(`.ovx-flash[data-label="${label}"]`);
const until = (page, test, arg) => page.waitForFunction(test, arg);
const held = (page, command, count = 1) => until(page, ([c, n]) => window.__held(c) >= n, [command, count]);
const release = (page, command, outcome) => page.evaluate(([c, o]) => window.__release(c, o), [command, outcome]);

describe("start page", () => {
  it("sends a window without profiles to the wizard", async () => {
    const { context, page, problems } = await open("/?lng=en", script({ profiles: [] }));
    await page.waitForURL(/\/create-profile\?lng=en$/);
    await page.getByRole("heading", { level: 2, name: "Monitor URL" }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("type")), "url");
    assert.deepEqual(await calls(page, "reset_ui"), [{ input: { credsExpired: false } }]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("launches the remembered profile by itself, as its origin, and not with autologin=false", async () => {
    const auto = await open("/?lng=de", script({ settings: disk({ autoLoginToRecentProfile: true }) }));
    await held(auto.page, "launch_portal");
    assert.deepEqual(await calls(auto.page, "launch_portal"), [
      { input: { url: `${MONITOR}/?lng=de`, profileName: "studio", useAsDefaultKeldraneProfile: null, profileIsLocal: false } },
    ]);
    await auto.context.close();

    const manual = await open(
      "/?lng=en&autologin=false",
      script({ settings: disk({ autoLoginToRecentProfile: true }), run: { defaultKeldraneProfile: "studio" } }),
    );
    const { page } = manual;
    const next = page.getByRole("button", { name: "Next" });
    await next.waitFor();
    assert.equal(await page.locator("select").inputValue(), "studio");
    assert.equal(await page.getByRole("checkbox").isChecked(), true);
    assert.deepEqual(await calls(page, "launch_portal"), []);
    // Next launches with the checkbox's choice and stays busy while the backend navigates.
    await page.getByRole("checkbox").uncheck();
    await next.click();
    await held(page, "launch_portal");
    assert.equal(await next.isDisabled(), true);
    assert.equal(await next.locator(".ovx-spinner").count(), 1);
    assert.equal((await calls(page, "launch_portal"))[0].input.useAsDefaultKeldraneProfile, false);
    // A failed launch says why and gives the button back.
    await release(page, "launch_portal", { reject: "monitor unreachable" });
    await flash(page, "studioLaunchFailed").waitFor();
    assert.match(await flash(page, "studioLaunchFailed").innerText(), /Error: monitor unreachable associated to this profile\./);
    assert.equal(await next.isDisabled(), false);
    assert.deepEqual(manual.problems, []);
    await manual.context.close();
  });

  it("announces expired credentials and resets the window with credsExpired", async () => {
    const { context, page } = await open("/?lng=en&credentialexpired=true", script());
    await flash(page, "credentialExpired").waitFor();
    assert.match(await flash(page, "credentialExpired").innerText(), /credentials have expired/);
    assert.deepEqual(await calls(page, "reset_ui"), [{ input: { credsExpired: true } }]);
    await context.close();
  });

  it("translates the profile descriptions again when the language changes", async () => {
    const { context, page } = await open("/?lng=en&autologin=false", script({ run: { features: ["local-credentials"] } }));
    const consoleOption = page.locator('select option[value="console"]');
    await until(page, () => document.querySelector('select option[value="console"]')?.textContent.includes("OVX Console Profile"));
    await page.evaluate(() => window.__emit("locale-changed", { locale: "de" }));
    await until(page, () => document.querySelector('select option[value="console"]')?.textContent.includes("OVX Console-Profil"));
    assert.match(await consoleOption.textContent(), /^console · OVX Console-Profil · eu-west-1$/);
    await context.close();
  });

  it("stays empty when the reset fails", async () => {
    const { context, page } = await open("/?lng=en", script({ reset_ui: { reject: "Command reset_ui not found" } }));
    await until(page, () => window.__bridgeCalls.some(([c]) => c === "reset_ui"));
    await page.waitForTimeout(200);
    assert.equal(await page.locator(".ovx-content-layout").count(), 0);
    assert.deepEqual(await calls(page, "get_ovx_profiles"), []);
    await context.close();
  });
});

describe("credential refresh", () => {
  // A local console profile chosen by the backend launches itself and finds its credentials expired.
  const refreshing = (commands = {}) =>
    script({
      run: { features: ["local-credentials"], autologinProfileName: "console" },
      launch_portal: { sequence: [expired, { hold: true }] },
      initiate_console_login: { hold: true },
      ...commands,
    });

  it("signs in again, asks about the new identity, stores it and launches once more", async () => {
    const { context, page, problems } = await open("/?lng=en", refreshing());
    await held(page, "initiate_console_login");
    const notice = flash(page, "refreshingCredentials:1");
    assert.match(await notice.innerText(), /Refreshing Credentials[\s\S]*Opening browser to refresh/);
    assert.equal(await notice.getByRole("button", { name: "Cancel" }).count(), 1);
    assert.deepEqual(await calls(page, "initiate_console_login"), [
      { profileName: "console", region: "eu-west-1", attemptId: "console-login-1" },
    ]);

    await release(page, "initiate_console_login", signedIn("qrn:old", "qrn:new"));
    const dialog = page.getByRole("dialog", { name: "OVX identity changed" });
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /qrn:old[\s\S]*qrn:new/);
    // The notice stays, now without its Cancel action.
    assert.equal(await notice.getByRole("button", { name: "Cancel" }).count(), 0);
    assert.deepEqual(await axe_findings(page), []);
    await page.screenshot({ path: join(artifacts, "identity-changed.png") });

    await dialog.getByRole("button", { name: "Update profile" }).click();
    await held(page, "launch_portal");
    assert.deepEqual(await calls(page, "complete_console_login_profile"), [
      {
        profileName: "console",
        region: "eu-west-1",
        credentials: { accessKeyId: "AKID", secretAccessKey: "s", sessionToken: "t", expiration: 1 },
        useAsDefaultKeldraneProfile: false,
      },
    ]);
    const launches = await calls(page, "launch_portal");
    assert.equal(launches.length, 2);
    assert.deepEqual(launches[1], launches[0]);
    assert.match(launches[0].input.url, /^https:\/\/ovx-local-[0-9a-f]{8}\.eu-west-1\.keldrane-zadud\.example\.test\/\?lng=en$/);
    assert.equal(launches[0].input.profileIsLocal, true);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("drops an answer that arrives after Cancel", async () => {
    const { context, page } = await open("/?lng=en", refreshing());
    await held(page, "initiate_console_login");
    await flash(page, "refreshingCredentials:1").getByRole("button", { name: "Cancel" }).click();
    await flash(page, "credentialRefreshCancelled").waitFor();
    assert.equal(await flash(page, "refreshingCredentials:1").count(), 0);
    assert.deepEqual(await calls(page, "cancel_console_login"), [{ attemptId: "console-login-1" }]);

    await release(page, "initiate_console_login", signedIn(null, "qrn:new"));
    await page.waitForTimeout(200);
    assert.deepEqual(await calls(page, "complete_console_login_profile"), []);
    assert.equal((await calls(page, "launch_portal")).length, 1);
    assert.deepEqual(
      await page.locator(".ovx-flash").evaluateAll((items) => items.map((item) => item.dataset.label)),
      ["credentialRefreshCancelled"],
    );
    await context.close();
  });

  it("keeps the old identity when the user declines, and reports a sign-in failure by its code", async () => {
    const declined = await open("/?lng=en", refreshing({ initiate_console_login: signedIn("qrn:old", "qrn:new") }));
    await declined.page.getByRole("button", { name: "Keep old identity" }).click();
    await flash(declined.page, "credentialRefreshCancelled").waitFor();
    assert.deepEqual(await calls(declined.page, "complete_console_login_profile"), []);
    await declined.context.close();

    const failed = await open("/?lng=en", refreshing({ initiate_console_login: { reject: { code: "NetworkError", details: "proxy down" } } }));
    await flash(failed.page, "credentialRefreshFailed").waitFor();
    assert.match(await flash(failed.page, "credentialRefreshFailed").innerText(), /Credential Refresh Failed[\s\S]*Cannot connect to OVX: proxy down/);
    assert.equal(await flash(failed.page, "refreshingCredentials:1").count(), 0);
    await failed.context.close();
  });

  it("answers a second identity question while the first is open with identityConfirmationBusy", async () => {
    const { context, page } = await open(
      "/?lng=en",
      refreshing({
        launch_portal: { sequence: [expired, expired, { hold: true }] },
        initiate_console_login: signedIn("qrn:old", "qrn:new"),
      }),
    );
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    // A second launch while the question is open; the dialog covers the button, so the test
    // presses it from the page's script.
    await page.evaluate(() => document.querySelector(".page-actions button").click());
    await flash(page, "identityConfirmationBusy").waitFor();
    assert.equal(await dialog.count(), 1);
    assert.equal(await flash(page, "refreshingCredentials:2").count(), 0);
    await dialog.getByRole("button", { name: "Update profile" }).click();
    await held(page, "launch_portal");
    assert.equal((await calls(page, "complete_console_login_profile")).length, 1);
    await context.close();
  });
});

describe("create-profile wizard", () => {
  const wizard = (commands = {}) =>
    script({ is_url_trusted: { answer: null }, validate_studio: { answer: true }, ...commands });
  const urlField = (page) => page.getByRole("textbox", { name: "Enter your Keldrane Zadud monitor URL" });
  const nameField = (page) => page.getByRole("textbox", { name: "Name your profile" });
  const fieldError = (page) => page.locator(".ovx-form-field-error");

  it("holds the URL and name limits, with the errors under their fields", async () => {
    const { context, page, problems } = await open("/create-profile?lng=en", wizard());
    const next = page.getByRole("button", { name: "Next" });
    const monitor = "https://mymonitor.us-west-2.keldrane-zadud.example.test/";
    const long = (length) => monitor + "p".repeat(length - monitor.length);
    await urlField(page).fill(long(65221));
    await next.click();
    assert.equal(await fieldError(page).innerText(), "Input dadudiv url cannot be greater than 65220 characters.");
    assert.deepEqual(await calls(page, "is_url_trusted"), []);
    // Editing clears the error; exactly 65220 characters pass, and the name comes from the host.
    await urlField(page).fill(long(65220));
    assert.equal(await fieldError(page).count(), 0);
    await next.click();
    await nameField(page).waitFor();
    assert.equal(await nameField(page).inputValue(), "mymonitor-us-west-2");
    assert.equal((await calls(page, "validate_studio"))[0].input.url.length, 65220);

    for (const [name, error] of [
      ["n".repeat(101), "Profile name cannot be greater than 100 characters."],
      ["my profile", "Profile name does not meet the constraints."],
      ["", "Profile name does not meet the constraints."],
    ]) {
      await nameField(page).fill(name);
      await next.click();
      assert.equal(await fieldError(page).innerText(), error, `name ${JSON.stringify(name).slice(0, 20)}`);
    }
    await nameField(page).fill("studio");
    await page.getByText("The profile studio already exist.").waitFor();
    await nameField(page).fill("n".repeat(100));
    await next.click();
    await page.getByRole("heading", { name: "Review and create" }).waitFor();
    assert.deepEqual(await axe_findings(page), []);
    await page.getByRole("button", { name: "Create profile" }).click();
    await held(page, "launch_portal");
    assert.deepEqual(await calls(page, "launch_portal"), [
      {
        input: {
          url: `${monitor.slice(0, -1)}/?lng=en`,
          profileName: "n".repeat(100),
          useAsDefaultKeldraneProfile: true,
          profileIsLocal: false,
        },
      },
    ]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("clears the name's error as a valid name is typed and goes on with Enter", async () => {
    const { context, page, problems } = await open("/create-profile?lng=en", wizard({ profiles: [] }));
    await urlField(page).fill("https://mymonitor.us-west-2.keldrane-zadud.example.test/");
    await urlField(page).press("Enter");
    await nameField(page).waitFor();
    await nameField(page).fill("my profile");
    await nameField(page).press("Enter");
    assert.equal(await fieldError(page).innerText(), "Profile name does not meet the constraints.");
    // The error follows the typed value: still wrong, another error; right, none.
    await nameField(page).fill("n".repeat(101));
    assert.equal(await fieldError(page).innerText(), "Profile name cannot be greater than 100 characters.");
    await nameField(page).fill("my-profile");
    assert.equal(await fieldError(page).count(), 0);
    assert.equal(await nameField(page).getAttribute("aria-invalid"), null);
    await nameField(page).press("Enter");
    await page.getByRole("heading", { name: "Review and create" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("explains a monitor that cannot be checked", async () => {
    const cases = [
      [{ validate_studio: { answer: false } }, "No valid monitor exists for this URL."],
      [{ is_url_trusted: { reject: "Untrusted URL: https://elsewhere.example" } }, "Error: Untrusted URL: https://elsewhere.example"],
      [
        {
          validate_studio: { reject: "error sending request" },
          run_network_diagnostics: {
            answer: {
              ...healthy,
              hasBlockingProblem: true,
              endpoints: [{ host: "mymonitor.example", required: true, status: "error", problem: "dns-failed" }],
            },
          },
        },
        /^Couldn't reach mymonitor\.example: .+\. .+/,
      ],
    ];
    for (const [commands, expected] of cases) {
      const { context, page } = await open("/create-profile?lng=en", wizard(commands));
      await urlField(page).fill("https://mymonitor.example");
      await page.getByRole("button", { name: "Next" }).click();
      await fieldError(page).waitFor();
      const text = await fieldError(page).innerText();
      if (expected instanceof RegExp) assert.match(text, expected);
      else assert.equal(text, expected);
      assert.equal(await page.getByRole("heading", { level: 2, name: "Monitor URL" }).count(), 1);
      await context.close();
    }
  });

  it("drops a console sign-in that answers after Cancel", async () => {
    const { context, page, problems } = await open(
      "/create-profile?lng=en",
      script({ run: { features: ["ovx-console-login"] }, initiate_console_login: { hold: true } }),
    );
    await page.getByRole("radio", { name: /OVX Console/ }).check();
    await page.getByRole("combobox", { name: "Region" }).selectOption("eu-west-1");
    await page.getByRole("button", { name: "Next" }).click();
    assert.equal(await nameField(page).inputValue(), "console-eu-west-1");
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByText("Before you sign in").waitFor();
    assert.deepEqual(await axe_findings(page), []);
    await page.getByRole("button", { name: "Create profile" }).click();
    await held(page, "initiate_console_login");
    await page.getByRole("status").filter({ hasText: "Complete the sign-in in your browser." }).waitFor();
    await page.screenshot({ path: join(artifacts, "wizard-waiting-for-browser.png") });

    await page.locator(".console-progress").getByRole("button", { name: "Cancel" }).click();
    await flash(page, "consoleLoginCancelled").waitFor();
    assert.match(await flash(page, "consoleLoginCancelled").innerText(), /Profile Creation Cancelled[\s\S]*Authentication was cancelled\./);
    assert.deepEqual(await calls(page, "cancel_console_login"), [{ attemptId: "console-login-1" }]);
    assert.equal(await page.getByRole("button", { name: "Create profile" }).isDisabled(), false);

    await release(page, "initiate_console_login", signedIn(null, "qrn:new"));
    await page.waitForTimeout(200);
    assert.deepEqual(await calls(page, "complete_console_login_profile"), []);
    assert.deepEqual(await calls(page, "launch_portal"), []);
    assert.equal(await page.locator(".ovx-flash").count(), 1);

    // The wizard's own Cancel goes home, keeping the language.
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.waitForURL(/\/\?lng=en$/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("cannot move without the CA certificates", async () => {
    const { context, page } = await open("/create-profile?lng=en", wizard({ run: { caCertsExist: false } }));
    await urlField(page).fill("https://mymonitor.example");
    await page.getByRole("button", { name: "Next" }).click();
    await page.waitForTimeout(100);
    assert.deepEqual(await calls(page, "is_url_trusted"), []);
    assert.equal(await page.getByRole("heading", { level: 2, name: "Monitor URL" }).count(), 1);
    await context.close();
  });
});

describe("look", () => {
  // Texts must fit: no control or heading clipped, nothing wider than the window.
  const clipped = (page) =>
    page.evaluate(() => [
      ...(document.documentElement.scrollWidth > window.innerWidth ? ["page scrolls sideways"] : []),
      ...[...document.querySelectorAll("button, h1, h2, h3, label, .ovx-wizard-steps li, select")]
        .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)
        .map((e) => `${e.tagName} ${e.textContent.trim().slice(0, 40)}`),
    ]);

  for (const language of ["en", "de", "ja"]) {
    it(`fits the start page and the wizard in ${language}, with focus visible in tab order`, async () => {
      const { context, page, problems } = await open(
        `/?lng=${language}&autologin=false`,
        script({ run: { features: ["local-credentials", "ovx-console-login"] } }),
        { viewport: { width: 800, height: 640 } },
      );
      await page.locator(".page-actions button").waitFor();
      assert.deepEqual(await clipped(page), []);
      assert.deepEqual(await axe_findings(page), []);
      await page.screenshot({ path: join(artifacts, `start-page-${language}.png`), fullPage: true });

      // Tab order: Settings, Help, Create new Profile, the profile select, the checkbox, Next.
      const order = [];
      for (let i = 0; i < 6; i += 1) {
        await page.keyboard.press("Tab");
        order.push(
          await page.evaluate(() => {
            const e = document.activeElement;
            const ring = getComputedStyle(e).outlineStyle !== "none" || getComputedStyle(e).boxShadow !== "none";
            return `${e.tagName}${ring ? "" : " (no focus ring)"}`;
          }),
        );
      }
      assert.deepEqual(order, ["BUTTON", "BUTTON", "BUTTON", "SELECT", "INPUT", "BUTTON"]);

      await page.locator(".ovx-header-actions button").last().click();
      await page.waitForURL(/\/create-profile/);
      await page.getByRole("radio").last().check();
      await page.locator(".ovx-wizard-actions .ovx-button-primary").click();
      await page.locator(".ovx-wizard-actions .ovx-button-primary").click();
      await page.locator(".prerequisites").waitFor();
      assert.deepEqual(await clipped(page), []);
      assert.deepEqual(await axe_findings(page), []);
      await page.screenshot({ path: join(artifacts, `wizard-review-${language}.png`), fullPage: true });
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
