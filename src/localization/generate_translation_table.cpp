// Build-time tool: turns the twelve backend catalogues into the C++ source of the translation
// table. It refuses catalogues that do not parse, or whose keys or placeholder sets differ from
// English, naming every fault, and then writes nothing.
// Usage: generate_translation_table <catalogue directory> <output .cpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "src/localization/detail/catalogue.hpp"
#include "src/localization/localization.hpp"

namespace {

namespace catalogue = zarn::localization::catalogue;

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_translation_table <catalogue directory> <output .cpp>\n");
    return 2;
  }
  const std::filesystem::path directory = argv[1], output = argv[2];
  std::vector<std::string> problems;
  std::vector<std::pair<std::string, std::vector<catalogue::Entry>>> catalogues;
  for (std::string_view locale : zarn::localization::supported_locales) {
    const std::string file = std::string(locale) + ".yml";
    auto content = read_file(directory / file);
    if (!content) {
      problems.push_back(file + ": cannot be read");
      continue;
    }
    auto entries = catalogue::parse_catalogue(*content);
    if (!entries) {
      problems.push_back(file + ": " + catalogue::display_text(entries.error()));
      continue;
    }
    catalogues.emplace_back(std::string(locale), std::move(*entries));
  }
  auto english = std::ranges::find(catalogues, std::string("en"), &decltype(catalogues)::value_type::first);
  if (english != catalogues.end()) {
    for (const auto& [locale, entries] : catalogues) {
      if (locale == "en") continue;
      auto found = catalogue::differences_from_english(english->second, entries, locale + ".yml");
      problems.insert(problems.end(), found.begin(), found.end());
    }
  }
  std::error_code ignored;
  if (!problems.empty()) {
    std::filesystem::remove(output, ignored);  // a stale table must not outlive a refused catalogue
    for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << catalogue::table_source(catalogues);
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot be written\n", output.c_str());
    return 1;
  }
  return 0;
}
