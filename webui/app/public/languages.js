// The interface languages, one catalogue "<code>.json" each; English is the fallback. Kept in step
// with INTERFACE_LANGUAGES in src/shell/i18n.ts (a unit test compares them).
export const LANGUAGES = ["en", "de", "es", "fr", "id", "it", "ja", "ko", "pt-BR", "tr", "zh-CN", "zh-TW"];

