// The catalogue files also travel among the embedded files, byte for byte as the table was built
// from them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "src/localization/localization.hpp"
#include "webui/assets/embedded_assets.hpp"

namespace zarn::localization {
namespace {

TEST(EmbeddedCatalogues, EveryCatalogueIsServedUnchanged) {
  for (std::string_view locale : supported_locales) {
    const std::string file = std::string(locale) + ".yml";
    SCOPED_TRACE(file);
    std::ifstream in(std::string(ZARN_CATALOGUE_DIR) + "/" + file, std::ios::binary);
    std::vector<unsigned char> source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(webui::get(webui::embedded_asset_table(), "/" + file), source);
  }
}

}  // namespace
}  // namespace zarn::localization
