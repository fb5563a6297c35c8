/*
 * Exercises the minisign parsers and verifiers against key, signature and package fixtures read
 * from disk. A parser turns text into a key or signature, and verification then takes that key,
 * the signature and either the package bytes or their digest. The tables change one input at a
 * time and name the exact error expected, so they also pin at which stage a bad input is refused:
 * in parsing, or later in verification. The last test compares the key compiled into the
 * application with the file the build names.
 */
#include "src/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "crypto/interface/blake2b.hpp"
#include "platform/base/encoding.hpp"
#include "src/updater/tests/test_data.hpp"
#include "webui/context/app_context.hpp"

namespace zarn::updater {
namespace {

using test::read_bytes;
using test::read_text;

// Changes the first occurrence and nothing after it. If `from` is absent the test fails and the
// text comes back unchanged, so a regenerated fixture that lost the searched text can't quietly
// turn a tampering case into a plain one.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Minisign, VerifiesWhatTheMinisignToolSigned) {
  auto key = parse_public_key_file(read_text("test.pub"));
  ASSERT_TRUE(key);
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    // Empty when verification has to succeed.
    std::optional<MinisignError> want;
  };
  const std::string package = read_text("new.AppImage");
  const std::string sig = read_text("new.AppImage.sig");
  // Both trusted comment cases leave the package and its own signature intact, so they get past
  // that check and fail on the global signature, which covers the signature together with the
  // trusted comment. The case with the foreign key uses the right package and still reports the
  // key id.
  const Case cases[] = {
      {"prehashed", package, sig, std::nullopt},
      {"legacy", package, read_text("new.AppImage.legacy.sig"), std::nullopt},
      {"archive", read_text("new.AppImage.tar.gz"), read_text("new.AppImage.tar.gz.sig"), std::nullopt},
      {"other_key", package, read_text("new.AppImage.other.sig"), MinisignError::key_id_mismatch},
      {"package_changed", replace(package, "1.4.0", "1.4.1"), sig, MinisignError::invalid_signature},
      {"package_cut", package.substr(0, package.size() - 1), sig, MinisignError::invalid_signature},
      {"signature_of_another_package", read_text("new.AppImage.tar.gz"), sig, MinisignError::invalid_signature},
      {"trusted_comment_changed", package, replace(sig, "timestamp:1765000000", "timestamp:1765000001"),
       MinisignError::invalid_global_signature},
      {"trusted_comment_dropped", package, replace(sig, "\tfile:new.AppImage\thashed", ""),
       MinisignError::invalid_global_signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_signature_file(c.signature);
    // Tampered signatures have to parse as well: each error expected in this table belongs to
    // `verify`, not to the parser.
    ASSERT_TRUE(parsed);
    auto result = verify(*key, *parsed, ovx::base::as_bytes(c.package));
    if (c.want) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.want);
    } else {
      // GoogleTest evaluates the streamed text when the expectation has failed, so `error()` isn't
      // reached on a successful result.
      EXPECT_TRUE(result) << display_text(result.error());
    }
  }
}

// A package read in pieces is checked by its digest; a legacy signature needs the package itself.
TEST(Minisign, PrehashedFromADigestFedInPieces) {
  auto key = parse_public_key_file(read_text("test.pub"));
  ASSERT_TRUE(key);
  const std::string package = read_text("new.AppImage");
  // Seven bytes go in first and the remainder second; the digest has to equal that of the whole
  // package in one piece. `finish` is called on an rvalue, so the hasher is spent afterwards.
  ovx::lc::Blake2b512 pieces;
  pieces.update(ovx::base::as_bytes(std::string_view(package).substr(0, 7)));
  pieces.update(ovx::base::as_bytes(std::string_view(package).substr(7)));
  const auto digest = std::move(pieces).finish();
  EXPECT_TRUE(verify_prehashed(*key, *parse_signature_file(read_text("new.AppImage.sig")), digest));
  EXPECT_EQ(verify_prehashed(*key, *parse_signature_file(read_text("new.AppImage.legacy.sig")), digest).error(),
            MinisignError::unsupported_algorithm);
  EXPECT_EQ(verify_prehashed(*key, *parse_signature_file(read_text("new.AppImage.other.sig")), digest).error(),
            MinisignError::key_id_mismatch);
  // One byte appended to the package gives another digest while the key id still matches, which
  // leaves the signature itself as the thing that fails.
  auto other_package = ovx::lc::blake2b512(ovx::base::as_bytes(package + "x"));
  EXPECT_EQ(verify_prehashed(*key, *parse_signature_file(read_text("new.AppImage.sig")), other_package).error(),
            MinisignError::invalid_signature);
}

TEST(Minisign, RefusesMalformedFiles) {
  const std::string sig = read_text("new.AppImage.sig");
  const std::string pub = read_text("test.pub");
  struct Case {
    const char* name;
    std::string text;
    MinisignError want;
  };
  // The signature line decoded, with its algorithm changed and encoded again.
  auto lines_at = [](const std::string& text, size_t n) {
    size_t start = 0;
    for (size_t i = 0; i < n; i++) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  auto raw = *ovx::base::base64_decode(lines_at(sig, 1));
  // One byte is overwritten in place, so the decoded length is unchanged and the refusal comes
  // from the algorithm rather than from the size.
  raw[1] = 'X';
  const std::string unknown_algorithm = replace(sig, lines_at(sig, 1), ovx::base::base64_encode(raw));
  const Case signatures[] = {
      {"empty", "", MinisignError::invalid_encoding},
      {"no_untrusted_comment", sig.substr(sig.find('\n') + 1), MinisignError::invalid_encoding},
      {"no_trusted_comment", replace(sig, "trusted comment: ", "comment: "), MinisignError::invalid_encoding},
      {"signature_not_base64", replace(sig, lines_at(sig, 1), "not base64!"), MinisignError::invalid_encoding},
      {"signature_short", replace(sig, lines_at(sig, 1), lines_at(sig, 3)), MinisignError::invalid_encoding},
      {"extra_line", sig + "more\n", MinisignError::invalid_encoding},
      {"unknown_algorithm", unknown_algorithm, MinisignError::unsupported_algorithm},
  };
  for (const Case& c : signatures) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_signature_file(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.want);
  }
  const Case keys[] = {
      {"signature_as_key", sig, MinisignError::invalid_encoding},
      {"key_line_only", pub.substr(pub.find('\n') + 1), MinisignError::invalid_encoding},
      {"key_truncated", pub.substr(0, pub.size() - 5), MinisignError::invalid_encoding},
  };
  for (const Case& c : keys) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_public_key_file(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.want);
  }
}

TEST(Minisign, Base64FormsAreTheWholeFiles) {
  // The base64 wraps the complete file, comment line included, and not just its key line.
  auto key = decode_public_key(ovx::base::base64_encode(read_bytes("test.pub")));
  ASSERT_TRUE(key);
  auto sig = decode_signature(ovx::base::base64_encode(read_bytes("new.AppImage.sig")));
  ASSERT_TRUE(sig);
  // The parsed comment starts after the "trusted comment: " prefix and keeps its tabs.
  EXPECT_EQ(sig->trusted_comment, "timestamp:1765000000\tfile:new.AppImage\thashed");
  EXPECT_TRUE(verify(*key, *sig, read_bytes("new.AppImage")));
  EXPECT_EQ(decode_public_key("RWTEJSqnO6dJwibPQHj").error(), MinisignError::invalid_encoding);
  EXPECT_EQ(decode_signature("%%%").error(), MinisignError::invalid_encoding);
}

// The key the application context hands the updater plugin is the file the build names, in the
// form the updater decodes; a build that names none has none.
TEST(Minisign, TheApplicationContextCarriesTheBuildsKey) {
  const std::string named = ZARN_UPDATE_PUBLIC_KEY_FILE;
  const std::string_view key = webui::updater_public_key();
  // The fallback "?" keeps a missing setting from comparing equal to an empty key.
  EXPECT_EQ(webui::plugin_settings()["updater"]["pubkey"].as_string().value_or("?"), key);
  if (named.empty()) {
    EXPECT_EQ(key, "");
    return;
  }
  // 152 base64 characters stand for 112 to 114 bytes, which is a whole key file; the key line
  // alone has 56 characters.
  EXPECT_EQ(key.size(), 152u);
  auto decoded = decode_public_key(key);
  ASSERT_TRUE(decoded);
  std::ifstream in(named, std::ios::binary);
  auto file = parse_public_key_file(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(file);
  EXPECT_EQ(decoded->key_id, file->key_id);
  EXPECT_EQ(decoded->key, file->key);
}

}  // namespace
}  // namespace zarn::updater
