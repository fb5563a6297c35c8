/*
 * Turns an error kind into the text shown for it: a fixed phrase for six of the seven kinds, the
 * URI parser's own text for the other.
 */
#include "src/updater/error.hpp"

namespace zarn::updater {

std::string display_text(const Error& error) {
  using enum Error::Kind;
  switch (error.kind) {
    case unparsable_update_url: return error.detail;
    case update_url_without_authority: return "URI has no scheme or authority";
    case signing_failed: return "Error forming signed request";
    case signed_request_malformed: return "Signed request malformed";
    case updater_url_unparsable: return "parse updater URL";
    case updater_header_invalid: return "set headers on updater builder";
    case updater_not_buildable: return "build updater";
  }
  // Reached only when `kind` holds no enumerator's value.
  return error.detail;
}

}  // namespace zarn::updater
