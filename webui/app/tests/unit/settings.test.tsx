import i18next, { type i18n } from "i18next";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import english from "../../public/en.json";
import { next_tab_focus, SettingsModal } from "../../src/pages/SettingsModal";
import { merge_stored_settings } from "../../src/pages/settings_state";
import { profile_options } from "../../src/pages/start/profiles";
import { SettingsProvider, useSettings, type SettingsState } from "../../src/shell/SettingsContext";
import type { AggregateConfig, ApplicationSettings } from "../../src/shell/types";
import { install_fake_bridge } from "../fake_bridge.mjs";

let texts: i18n;
beforeAll(async () => {
  texts = i18next.createInstance();
  await texts.use(initReactI18next).init({ lng: "en", resources: { en: { translation: english } }, interpolation: { escapeValue: false } });
});

describe("merge_stored_settings", () => {
  const held: ApplicationSettings = { enableUpdates: true, enableTelemetry: false, enableJobdownloadOverwriteFiles: false, preferredLocale: "de" };
  it.each([
    ["a stored false replaces a held true", { enableUpdates: false }, { ...held, enableUpdates: false }],
    ["a stored true replaces a held false", { enableTelemetry: true }, { ...held, enableTelemetry: true }],
    ["absent switches keep the held ones", {}, held],
    ["an empty or absent text leaves the held one", { preferredLocale: "" }, held],
    ["null leaves the held text", { preferredLocale: null }, held],
    ["a stored text replaces it", { preferredLocale: "ja" }, { ...held, preferredLocale: "ja" }],
    ["other members are not taken", { appInstanceId: "x", enableJobdownloadOverwriteFiles: "yes" }, held],
  ])("%s", (_name, disk, merged) => {
    expect(merge_stored_settings(held, disk)).toEqual(merged);
  });
});

describe("next_tab_focus", () => {
  it.each([
    ["ArrowDown", false, 0, 1],
    ["ArrowRight", false, 2, 0],
    ["ArrowUp", false, 0, 2],
    ["ArrowLeft", false, 1, 0],
    ["Tab", false, 0, 1],
    ["Tab", false, 2, null],
    ["Tab", true, 1, null],
    ["Enter", false, 0, null],
  ])("%s (shift %s) from %i", (key, shift, from, to) => {
    expect(next_tab_focus(key, shift, from, 3)).toBe(to);
  });
});

describe("profile_options", () => {
  const config = (features: string[]): AggregateConfig => ({
    runtime: { features, caCertsExist: true, isAppimageOnIncompatibleDistro: false, isSnapDefaultBrowser: false, playStartAnimation: false },
    disk: { profiles: { studio: { id: "d-1", url: "https://studio.example", name: "studio-name" } } },
  });
  const profiles = [
    { name: "studio", dadudivId: "d-1", region: "us-west-2" },
    { name: "console", region: "eu-west-1", loginSession: "arn:session" },
    { name: "local", region: "ap-south-1" },
    { name: "bare" },
    { name: "constructor", dadudivId: "d-9" },
  ];

  it("offers monitor profiles, and local ones only with local credentials", () => {
    expect(profile_options(texts.t, config([]), profiles)).toEqual([
      { value: "https://studio.example", label: "studio", description: "Dadudiv: studio-name - d-1", labelTag: "us-west-2" },
    ]);
    expect(profile_options(texts.t, config(["local-credentials"]), profiles).map((o) => [o.value, o.label, o.description, o.disabled])).toEqual([
      ["https://studio.example", "studio", "Dadudiv: studio-name - d-1", undefined],
      ["LOCAL", "console", "OVX Console Profile", false],
      ["LOCAL", "local", "Local Profile", false],
      ["LOCAL", "bare", "Local Profile - Please configure a region for this profile", true],
      ["LOCAL", "constructor", "Local Profile - Please configure a region for this profile", true],
    ]);
  });
});

describe("SettingsModal", () => {
  let container: HTMLDivElement;
  let root: Root;
  let settings: SettingsState;
  function Probe() {
    settings = useSettings();
    return null;
  }

  beforeEach(async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    vi.useFakeTimers();
    install_fake_bridge({
      get_qesk_config: { answer: { runtime: { features: [] }, disk: { enableUpdates: true } } },
      get_ovx_profiles: { answer: { profiles: [] } },
      update_qesk_application_settings: { answer: null },
    });
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
    await act(async () => {
      root.render(
        <I18nextProvider i18n={texts}>
          <SettingsProvider>
            <Probe />
            <SettingsModal />
          </SettingsProvider>
        </I18nextProvider>,
      );
    });
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    delete window.__OVX_INTERNALS__;
    vi.useRealTimers();
  });

  const open = () => act(async () => settings.setShowSettings(true));
  const close = () =>
    act(async () => {
      (document.querySelector(".ovx-modal-close") as HTMLButtonElement).click();
    });

  it("counts a close as a change once the dialog view has saved anything, then every close", async () => {
    await open();
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    await close();
    expect(settings.showSettings).toBe(false);
    expect(settings.isSettingsChanged).toBe(0);

    await open();
    const box = document.querySelectorAll<HTMLInputElement>('[role="tabpanel"] input[type="checkbox"]')[1];
    await act(async () => box.click());
    expect(window.__bridgeCalls.filter(([c]) => c === "update_qesk_application_settings")).toHaveLength(1);
    // Saved and shown: the page's settings follow the backend's acceptance.
    expect(settings.applicationSettings.enableTelemetry).toBe(true);
    expect(settings.applicationSettings.enableUpdates).toBe(true);
    await close();
    expect(settings.isSettingsChanged).toBe(1);

    await open();
    await close();
    expect(settings.isSettingsChanged).toBe(2);
    // A close before the status timers end leaves none running against a hidden dialog.
    await act(async () => vi.runAllTimersAsync());
  });

  it("saves only the switch turned, and shows a switch another window turned off", async () => {
    await open();
    expect(settings.applicationSettings.enableUpdates).toBe(true);
    await close();
    // Another window turned the updates off; this one's next opening shows it.
    window.__script.get_qesk_config = { answer: { runtime: { features: [] }, disk: { enableUpdates: false } } };
    await open();
    expect(settings.applicationSettings.enableUpdates).toBe(false);
    const box = document.querySelectorAll<HTMLInputElement>('[role="tabpanel"] input[type="checkbox"]')[1];
    await act(async () => box.click());
    const saves = window.__bridgeCalls.filter(([c]) => c === "update_qesk_application_settings");
    expect(saves.map(([, args]) => args)).toEqual([{ input: { enableTelemetry: true } }]);
    expect(settings.applicationSettings).toMatchObject({ enableTelemetry: true, enableUpdates: false });
    await act(async () => vi.runAllTimersAsync());
  });

  // The stored switch is on in both rows; only a build with an update key shows it so, and lets it
  // be turned. The user's stored choice stays as it was in a build without one.
  it.each([
    ["with an update key", true, { checked: true, disabled: false, line: false }, [{ input: { enableUpdates: false } }], false],
    ["without an update key", false, { checked: false, disabled: true, line: true }, [], true],
  ])("shows the update switch of a build %s", async (_name, hasUpdatePublicKey, shown, saves, held) => {
    window.__script.get_qesk_config = { answer: { runtime: { features: [], hasUpdatePublicKey }, disk: { enableUpdates: true } } };
    await open();
    const box = document.querySelectorAll<HTMLInputElement>('[role="tabpanel"] input[type="checkbox"]')[0];
    const line = box.closest("label")!.textContent!.includes("This build does not check for updates.");
    expect({ checked: box.checked, disabled: box.disabled, line }).toEqual(shown);
    await act(async () => box.click());
    expect(window.__bridgeCalls.filter(([c]) => c === "update_qesk_application_settings").map(([, args]) => args)).toEqual(saves);
    expect(settings.applicationSettings.enableUpdates).toBe(held);
    await act(async () => vi.runAllTimersAsync());
  });

  it("keeps a switch the user turned while the dialog's read of the stored settings was on its way", async () => {
    window.__script.get_qesk_config = { answer: { runtime: { features: [] }, disk: { enableTelemetry: true } } };
    await open();
    expect(settings.applicationSettings.enableTelemetry).toBe(true);
    await close();

    // The next opening's read is slow and answers what was stored before the user's save.
    window.__script.get_qesk_config = { hold: true };
    await open();
    const box = document.querySelectorAll<HTMLInputElement>('[role="tabpanel"] input[type="checkbox"]')[1];
    await act(async () => box.click());
    expect(settings.applicationSettings.enableTelemetry).toBe(false);
    await act(async () => window.__release("get_qesk_config", { answer: { runtime: { features: [] }, disk: { enableTelemetry: true } } }));
    expect(settings.applicationSettings.enableTelemetry).toBe(false);
    await act(async () => vi.runAllTimersAsync());
  });
});
