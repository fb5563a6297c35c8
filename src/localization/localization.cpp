#include "src/localization/localization.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/base/log.hpp"
#include "src/localization/detail/translation_entries.hpp"

namespace zarn::localization {
namespace {

std::atomic<size_t> table_builds{0};
std::mutex current_mutex;
std::string current = "en";

using TranslationTable = std::unordered_map<std::string_view, std::string_view>;

// The keys and texts live in the program's constant data, so the map only points at them.
TranslationTable build_translation_table() {
  table_builds.fetch_add(1, std::memory_order_relaxed);
  TranslationTable table;
  table.reserve(detail::translation_entries.size());
  for (const detail::TranslationEntry& entry : detail::translation_entries) table.emplace(entry.key, entry.text);
  return table;
}

// Built on the first lookup only; a static local is initialised once, and threads that arrive
// meanwhile wait for it.
const TranslationTable& translations() {
  static const TranslationTable table = build_translation_table();
  return table;
}

void fill_placeholder(std::string& text, std::string_view name, std::string_view value) {
  const std::string placeholder = "%{" + std::string(name) + "}";
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// The language of a system locale text, and how a text says "no locale".
std::string system_language(const std::optional<std::string>& system) {
  std::string_view text = system ? std::string_view(*system) : std::string_view("en");
  // A bare language ("de") counts as too short, just as C, C.UTF-8 and POSIX name no language.
  if (text.empty() || text.starts_with('C') || text.size() < 5 || text.starts_with("POSIX")) text = "en";
  std::string_view base = text.substr(0, text.find('.'));
  size_t split = base.find_last_of("_-");
  std::string_view region = split == std::string_view::npos ? base : base.substr(split + 1);
  // Two bytes make the language; should they cut a character in two, the rest of it comes
  // along, so that the log line stays valid text.
  size_t length = 2;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
  std::string_view language = text.substr(0, length);
  if (language == "pt") return "pt-BR";
  if (language == "zh") return region == "TW" ? "zh-TW" : "zh-CN";
  return std::string(language);
}

}  // namespace

size_t detail::translation_table_builds() { return table_builds.load(std::memory_order_relaxed); }

bool is_supported_locale(std::string_view tag) { return std::ranges::find(supported_locales, tag) != supported_locales.end(); }

void set_current_locale(std::string locale) {
  std::lock_guard lock(current_mutex);
  current = std::move(locale);
}

std::string current_locale() {
  std::lock_guard lock(current_mutex);
  return current;
}

std::string lookup_translation(std::string_view locale, std::string_view key) {
  std::string formed;
  formed.reserve(locale.size() + 1 + key.size());
  formed.append(locale).append(".").append(key);
  const TranslationTable& table = translations();
  auto found = table.find(formed);
  if (found == table.end()) return formed;
  return std::string(found->second);
}

std::string translate(std::string_view key, const Placeholders& values) {
  std::string text = lookup_translation(current_locale(), key);
  for (const auto& [name, value] : values) fill_placeholder(text, name, value);
  return text;
}

LocaleChoice resolve_locale(const std::optional<std::string>& preferred, const std::optional<std::string>& system,
                            std::string_view /*platform*/) {
  std::string language = system_language(system);
  std::string fallback = is_supported_locale(language) ? language : "en";
  if (preferred && is_supported_locale(*preferred)) {
    set_current_locale(*preferred);
    return {*preferred, std::move(fallback)};
  }
  if (!is_supported_locale(language)) OVX_LOG_INFO(target, "Locale {} not supported. Falling back to {}", language, "en");
  set_current_locale(fallback);
  return {"default", std::move(fallback)};
}

std::string normalize_preferred_locale(const std::optional<std::string>& preferred, const std::string& fallback) {
  if (preferred && is_supported_locale(*preferred)) {
    set_current_locale(*preferred);
    return current_locale();
  }
  set_current_locale(fallback);
  return "default";
}

std::optional<std::string> system_locale(const ovx::base::Environment& env) {
  std::vector<std::string> entries;
  if (auto language = env.get_non_empty("LANGUAGE")) {
    for (size_t start = 0; start <= language->size();) {
      size_t end = std::min(language->find(':', start), language->size());
      entries.push_back(language->substr(start, end - start));
      start = end + 1;
    }
  }
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = env.get_non_empty(name)) entries.push_back(std::move(*value));
  }
  // Only the first entry is the system locale, so the list's duplicates never matter here.
  for (std::string& entry : entries) {
    entry.resize(std::min(entry.find_first_of(".@"), entry.size()));
    if (entry.empty()) continue;
    std::ranges::replace(entry, '_', '-');
    return entry;
  }
  return std::nullopt;
}

}  // namespace zarn::localization
