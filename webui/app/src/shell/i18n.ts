// Translation set-up. Catalogues are fetched as "<language>.json" relative to the page; English is
// the fallback for every key that the current language lacks or leaves empty. The language comes
// from the "lng" query parameter, then the detector's local-storage entry, then the browser, and is
// written back to that entry so that every window of the interface opens in the last choice.
import i18next, { type i18n, type InitOptions, type Module } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import HttpBackend from "i18next-http-backend";
import { initReactI18next } from "react-i18next";

export const FALLBACK_LANGUAGE = "en";

export const translation_options: InitOptions = {
  fallbackLng: FALLBACK_LANGUAGE,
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
  },
  react: { useSuspense: true },
};

// `backend` replaces the HTTP loader in tests.
export function init_translation(instance: i18n = i18next, backend: Module = HttpBackend as unknown as Module) {
  return instance.use(backend).use(LanguageDetector).use(initReactI18next).init(translation_options);
}
