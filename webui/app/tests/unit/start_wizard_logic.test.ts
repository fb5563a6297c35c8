import type { TFunction } from "i18next";
import { describe, expect, it } from "vitest";
import {
  console_login_error_key,
  console_login_error_text,
  dadudiv_launch_url,
  find_console_login_error,
  is_console_credentials_expired,
  local_dadudiv_name,
} from "../../src/pages/start/launch_logic";
import {
  choose_start_profile,
  profile_options,
  type ProfileOption,
  type StartConfig,
  type StartRuntime,
  type ZarnConfig,
} from "../../src/pages/start/profiles";
import {
  dadudiv_url_parts,
  is_url_length_valid,
  profile_name_error,
  wizard_steps,
} from "../../src/pages/wizard/wizard_logic";
import { MONITOR_SERVICE_DOMAIN } from "../../src/shell/constants";

// Shows the key and its values, so a test sees which text was asked for and with what.
const t = ((key: string, values?: Record<string, unknown>) => {
  if (!values) return key;
  const shown = Object.entries(values).filter(([name]) => name !== "defaultValue");
  return `${key}(${shown.map(([name, value]) => `${name}=${value}`).join(",")})`;
}) as unknown as TFunction;

const runtime = (fields: Partial<StartRuntime> = {}): StartRuntime => ({
  features: [],
  caCertsExist: true,
  isAppimageOnIncompatibleDistro: false,
  isSnapDefaultBrowser: false,
  playStartAnimation: false,
  ...fields,
});
const settings = (fields: Partial<ZarnConfig> = {}): ZarnConfig => ({
  profiles: { studio: { id: "dd-1", url: "https://studio.us-west-2.example/path?q=1", name: "studio" } },
  mostRecentProfile: null,
  autoLoginToRecentProfile: false,
  ...fields,
});

describe("profile_options", () => {
  const profiles = [
    { name: "studio", dadudivId: "dd-1", region: "us-west-2" },
    { name: "console", region: "eu-west-1", loginSession: "arn:session" },
    { name: "keys", region: "us-east-1" },
    { name: "bare" },
    { name: "orphan", dadudivId: "dd-9", region: "us-east-2" },
  ];

  it("offers local profiles only with the local-credentials feature", () => {
    const config: StartConfig = { runtime: runtime({ features: ["local-credentials"] }), disk: settings() };
    expect(profile_options(t, config, profiles)).toEqual([
      {
        value: "https://studio.us-west-2.example/path?q=1",
        label: "studio",
        description: "profiles.attributes.zarn-profile-description(subdomain=studio,dadudivId=dd-1)",
        labelTag: "us-west-2",
      },
      { value: "LOCAL", label: "console", description: "profiles.attributes.console-profile-description", labelTag: "eu-west-1", disabled: false },
      { value: "LOCAL", label: "keys", description: "profiles.attributes.local-profile-description", labelTag: "us-east-1", disabled: false },
      { value: "LOCAL", label: "bare", description: "profiles.attributes.local-profile-no-region", labelTag: undefined, disabled: true },
      // A monitor id without a settings entry is a local profile to the pages.
      { value: "LOCAL", label: "orphan", description: "profiles.attributes.local-profile-description", labelTag: "us-east-2", disabled: false },
    ]);
    const withoutFeature = profile_options(t, { runtime: runtime(), disk: settings() }, profiles);
    expect(withoutFeature.map((o) => o.label)).toEqual(["studio"]);
  });

  it("does not take a settings entry from the object prototype", () => {
    const config: StartConfig = { runtime: runtime(), disk: settings() };
    expect(profile_options(t, config, [{ name: "constructor", dadudivId: "x" }])).toEqual([]);
  });
});

describe("choose_start_profile", () => {
  const studio: ProfileOption = { value: "https://studio.example", label: "studio", description: "" };
  const local: ProfileOption = { value: "LOCAL", label: "local", description: "", labelTag: "eu-west-1" };
  const noRegion: ProfileOption = { value: "LOCAL", label: "bare", description: "", disabled: true };
  const options = [studio, local, noRegion];
  const cases: { name: string; disk: Partial<ZarnConfig>; run?: Partial<StartRuntime>; noAutoLogin?: boolean; selected: string | null; launch: boolean }[] = [
    { name: "remembered monitor with auto-login", disk: { mostRecentProfile: "studio", autoLoginToRecentProfile: true }, selected: "studio", launch: true },
    { name: "autologin=false selects only", disk: { mostRecentProfile: "studio", autoLoginToRecentProfile: true }, noAutoLogin: true, selected: "studio", launch: false },
    { name: "auto-login off", disk: { mostRecentProfile: "studio" }, selected: "studio", launch: false },
    { name: "backend's profile launches a local one without the setting", disk: {}, run: { autologinProfileName: "local" }, selected: "local", launch: true },
    { name: "remembered local profile is only selected", disk: { mostRecentProfile: "local", autoLoginToRecentProfile: true }, selected: "local", launch: false },
    { name: "disabled option is selected, not launched", disk: {}, run: { autologinProfileName: "bare" }, selected: "bare", launch: false },
    { name: "unknown name falls back to the first option", disk: { mostRecentProfile: "gone", autoLoginToRecentProfile: true }, selected: "studio", launch: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const choice = choose_start_profile(settings(c.disk), runtime(c.run), options, c.noAutoLogin ?? false);
      expect({ selected: choice.selected?.label ?? null, launch: choice.launch }).toEqual({ selected: c.selected, launch: c.launch });
    });
  }
  it("an empty list selects nothing", () => {
    expect(choose_start_profile(settings(), runtime({ autologinProfileName: "x" }), [], false)).toEqual({ selected: null, launch: false });
  });
});

describe("launch URL", () => {
  it("names a local monitor after the SHA-1 digest of the profile name", async () => {
    // SHA-1("test") = a94a8fe5ccb19ba61c4c0873d391e987982fbbd3 (FIPS 180 test usage, widely published).
    expect(await local_dadudiv_name("test")).toBe("ovx-local-a94a8fe5");
    expect(await dadudiv_launch_url("LOCAL", "test", "eu-west-1", "de")).toBe(
      `https://ovx-local-a94a8fe5.eu-west-1.${MONITOR_SERVICE_DOMAIN}/?lng=de`,
    );
  });

  it("keeps only a stored URL's origin, except on localhost", async () => {
    expect(await dadudiv_launch_url("https://studio.example:8443/deep/path?x=1#f", "p", undefined, "ja")).toBe(
      "https://studio.example:8443/?lng=ja",
    );
    expect(await dadudiv_launch_url("http://localhost:3000/dev?x=1", "p", undefined, "en")).toBe("http://localhost:3000/dev?x=1");
  });

  it("fails where no URL can be built", async () => {
    await expect(dadudiv_launch_url("not a url", "p", undefined, "en")).rejects.toThrow();
    await expect(dadudiv_launch_url("LOCAL", "p", undefined, "en")).rejects.toThrow(/no region/);
  });
});

describe("console sign-in failures", () => {
  it("recognises expired credentials as the text or inside a message", () => {
    expect(is_console_credentials_expired("CONSOLE_CREDENTIALS_EXPIRED")).toBe(true);
    expect(is_console_credentials_expired(new Error("launch: CONSOLE_CREDENTIALS_EXPIRED (profile p)"))).toBe(true);
    expect(is_console_credentials_expired(new Error("Command launch_portal not found"))).toBe(false);
    expect(is_console_credentials_expired({ code: "CONSOLE_CREDENTIALS_EXPIRED" })).toBe(false);
  });

  it("finds the error in the failure or its cause, and only for the nine codes", () => {
    const timeout = { code: "Timeout" };
    expect(find_console_login_error(timeout)).toBe(timeout);
    expect(find_console_login_error(new Error("{}", { cause: timeout }))).toBe(timeout);
    expect(find_console_login_error({ code: "Unknown" })).toBeNull();
    expect(find_console_login_error(new Error("x", { cause: { code: 7 } }))).toBeNull();
    expect(find_console_login_error("Timeout")).toBeNull();
  });

  it("maps codes to catalogue keys", () => {
    const keys = Object.fromEntries(
      ["NetworkError", "AuthenticationCancelled", "InvalidAuthCode", "MissingPermissions", "Other"].map((code) => [
        code,
        console_login_error_key({ code }),
      ]),
    );
    expect(keys).toEqual({
      NetworkError: "errors.CONSOLE_LOGIN_NETWORK_ERROR",
      AuthenticationCancelled: "errors.CONSOLE_LOGIN_AUTHENTICATION_CANCELLED",
      InvalidAuthCode: "errors.CONSOLE_LOGIN_INVALID_AUTH_CODE",
      MissingPermissions: "errors.CONSOLE_LOGIN_MISSING_PERMISSIONS",
      Other: "errors.CONSOLE_LOGIN_OTHER",
    });
    expect(console_login_error_text(t, { code: "SystemError", details: "disk full" })).toBe(
      "errors.CONSOLE_LOGIN_SYSTEM_ERROR(details=disk full)",
    );
  });
});

describe("wizard rules", () => {
  it("builds the steps from the feature and the login method", () => {
    expect(wizard_steps([], "dadudiv-url")).toEqual(["monitor-url", "profile-name", "review"]);
    expect(wizard_steps(["ovx-console-login"], "dadudiv-url")).toEqual(["login-method", "monitor-url", "profile-name", "review"]);
    expect(wizard_steps(["ovx-console-login"], "console")).toEqual(["login-method", "profile-name", "review"]);
  });

  it("limits the URL to 65220 characters and the name to 100 of the allowed ones", () => {
    expect(is_url_length_valid("u".repeat(65220))).toBe(true);
    expect(is_url_length_valid("u".repeat(65221))).toBe(false);
    const names: [string, string | null][] = [
      ["a".repeat(100), null],
      ["Az09-_", null],
      ["a".repeat(101), "errors.invalid-profilename-length"],
      ["my profile", "errors.profile-constraint"],
      ["", "errors.profile-constraint"],
      ["über", "errors.profile-constraint"],
      ["a\nb", "errors.profile-constraint"],
    ];
    for (const [name, error] of names) expect([name, profile_name_error(name)]).toEqual([name, error]);
  });

  it("splits monitor hosts into name, region and stage", () => {
    expect(dadudiv_url_parts(`https://mymonitor.us-west-2.${MONITOR_SERVICE_DOMAIN}/x`)).toEqual({
      name: "mymonitor",
      region: "us-west-2",
      stage: MONITOR_SERVICE_DOMAIN.split(".")[0],
    });
    expect(dadudiv_url_parts("https://old.quorvel.eu-west-1.example.com")).toEqual({ name: "old", region: "eu-west-1", stage: "prod" });
    expect(dadudiv_url_parts("http://localhost:8080")).toEqual({ name: "localhost", region: "us-west-2", stage: "gamma" });
  });
});
