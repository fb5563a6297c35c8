import i18next, { type Module } from "i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { init_translation } from "../../src/shell/i18n";

// Serves catalogues from memory the way the HTTP loader would; an unknown language fails to load.
const catalogues: Record<string, Record<string, unknown>> = {
  en: { greeting: "Hello {{ name }}", only: "English only", empty: "Fallback" },
  de: { greeting: "Hallo {{name}}", empty: "" },
};
const memoryBackend = {
  type: "backend",
  init() {},
  read(language: string, _namespace: string, done: (error: unknown, data: unknown) => void) {
    if (catalogues[language]) done(null, catalogues[language]);
    else done(new Error(`no catalogue ${language}`), false);
  },
} as unknown as Module;

async function openWindow(url: string, browserLanguages: string[] = ["fr-FR"]) {
  window.history.replaceState(null, "", url);
  vi.spyOn(navigator, "languages", "get").mockReturnValue(browserLanguages);
  const instance = i18next.createInstance();
  await init_translation(instance, memoryBackend);
  return instance;
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("language selection", () => {
  it("takes lng first, stores it, and a later window without lng opens in it", async () => {
    const first = await openWindow("/?lng=de");
    expect(first.language).toBe("de");
    expect(localStorage.getItem("i18nextLng")).toBe("de");
    const later = await openWindow("/create-profile");
    expect(later.language).toBe("de");
  });

  it("falls back to the browser's languages and writes the choice back", async () => {
    const instance = await openWindow("/", ["de-AT", "en"]);
    expect(instance.language).toBe("de");
    expect(localStorage.getItem("i18nextLng")).toBe("de");
    expect(instance.t("greeting", { name: "Ana" })).toBe("Hallo Ana");
  });

  it.each([
    [["pt-PT"], "pt-BR"],
    [["zh-TW"], "zh-TW"],
    [["zh-HK"], "zh-TW"],
    [["zh"], "zh-CN"],
    [["nl-NL", "es-MX"], "es"],
    [["nl-NL"], "en"],
  ])("maps the browser languages %j to the interface language %s", async (browser, language) => {
    expect((await openWindow("/", browser)).language).toBe(language);
  });

  it("writes a changed language back to local storage", async () => {
    const instance = await openWindow("/?lng=en");
    await instance.changeLanguage("de");
    expect(localStorage.getItem("i18nextLng")).toBe("de");
  });
});

describe("texts", () => {
  it("take missing and empty keys from English, and keep English when a catalogue fails", async () => {
    const german = await openWindow("/?lng=de");
    expect(german.t("only")).toBe("English only");
    expect(german.t("empty")).toBe("Fallback");
    const unknown = await openWindow("/?lng=fr");
    expect(unknown.t("greeting", { name: "Ana" })).toBe("Hello Ana");
  });

  it("insert values unescaped, with or without blanks in the braces", async () => {
    const instance = await openWindow("/?lng=en");
    expect(instance.t("greeting", { name: "<b>&" })).toBe("Hello <b>&");
    await instance.changeLanguage("de");
    expect(instance.t("greeting", { name: "<b>&" })).toBe("Hallo <b>&");
  });
});
