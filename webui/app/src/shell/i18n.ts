// Translation set-up. Catalogues are fetched as "<language>.json" relative to the page; English is
// the fallback for every key that the current language lacks or leaves empty. The language comes
// from the "lng" query parameter, then the detector's local-storage entry, then the browser, and is
// written back to that entry so that every window of the interface opens in the last choice.
import i18next, { type i18n, type InitOptions, type Module } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import HttpBackend from "i18next-http-backend";
import { initReactI18next } from "react-i18next";

export const FALLBACK_LANGUAGE = "en";

// Every language with a catalogue; English is the fallback.
export const INTERFACE_LANGUAGES = ["en", "de", "es", "fr", "id", "it", "ja", "ko", "pt-BR", "tr", "zh-CN", "zh-TW"];

// The interface language closest to a detected one ("de-AT" -> "de", "pt-PT" -> "pt-BR",
// "zh-HK" -> "zh-TW"), so that a regional browser language is not passed over for a later one.
// A language without a catalogue stays as it is and is skipped.
export function interface_language(detected: string): string {
  const code = detected.replace("_", "-").toLowerCase();
  const exact = INTERFACE_LANGUAGES.find((l) => l.toLowerCase() === code);
  if (exact) return exact;
  if (/^zh-(hk|mo|hant)/.test(code)) return "zh-TW";
  const base = code.split("-")[0];
  return INTERFACE_LANGUAGES.find((l) => l.split("-")[0].toLowerCase() === base) ?? detected;
}

export const translation_options: InitOptions = {
  fallbackLng: FALLBACK_LANGUAGE,
  supportedLngs: INTERFACE_LANGUAGES,
  // Only "<code>.json" exists: no request for a bare "pt" or "zh".
  load: "currentOnly",
  returnEmptyString: false,
  returnNull: false,
  debug: true,
  // Values go in as they are: React renders every text as text, never as HTML.
  interpolation: { escapeValue: false },
  backend: { loadPath: "{{lng}}.json" },
  detection: {
    order: ["querystring", "localStorage", "navigator"],
    lookupQuerystring: "lng",
    caches: ["localStorage"],
    convertDetectedLanguage: interface_language,
  },
  react: { useSuspense: true },
};

// `backend` replaces the HTTP loader in tests.
export function init_translation(instance: i18n = i18next, backend: Module = HttpBackend as unknown as Module) {
  return instance.use(backend).use(LanguageDetector).use(initReactI18next).init(translation_options);
}
