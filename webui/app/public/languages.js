// The interface languages, one catalogue "<code>.json" each; English is the fallback. Kept in step
// with INTERFACE_LANGUAGES in src/shell/i18n.ts (a unit test compares them).
export const LANGUAGES = ["en", "de", "es", "fr", "id", "it", "ja", "ko", "pt-BR", "tr", "zh-CN", "zh-TW"];

// Catalogues still being written: the checks skip these while they are absent. Empty this list once
// every catalogue is in, so that a lost catalogue fails the build.
export const AWAITED = ["id", "ja", "ko", "tr", "zh-CN", "zh-TW"];
