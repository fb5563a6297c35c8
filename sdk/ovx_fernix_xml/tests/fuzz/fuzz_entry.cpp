#include "sdk/ovx_fernix_xml/tests/fuzz/fuzz_entry.hpp"

#include <string>
#include <vector>

#include "sdk/ovx_fernix_xml/decode.hpp"

namespace ovx_fernix_xml {

int fuzz_xml_decoder(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  {
    auto doc = xml_document_new(body);
    if (!doc) return 0;
    auto root = xml_root_element(*doc);
    if (!root) return 0;
    // Walk the tree as a response parser would, keeping open scopes on an explicit stack. The
    // stack is capped like a real parser's schema would be; deeper elements are drained on drop.
    std::vector<XmlElementScope> open;
    open.push_back(std::move(*root));
    size_t steps = 0;
    while (!open.empty() && ++steps < 100000) {
      auto child = xml_next_tag(open.back());
      if (!child) {
        open.pop_back();
        continue;
      }
      (void)ovx_fernix_types::diagnostic_text(child->start_el());
      if (open.size() < 64 && (child->start_el().name.local.size() % 2 == 0)) {
        open.push_back(std::move(*child));
      } else if (auto text = xml_try_data(*child); !text) {
        (void)text.error().to_string();
      }
    }
    // Destroy innermost first, as nested scopes are dropped in real parsers.
    while (!open.empty()) open.pop_back();
  }
  {
    // The raw token stream and the error-document search see every token.
    auto doc = xml_document_new(body);
    if (doc) {
      while (auto el = xml_document_next_start_element(*doc)) (void)el->attributes.size();
    }
  }
  (void)xml_unescape(body);
  return 0;
}

}  // namespace ovx_fernix_xml
