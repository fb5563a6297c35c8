/*
 * Compares whole header strings, so the order of directives, the spacing and the separators are
 * all fixed by these tests.
 */
#include "webui/context/content_security_policy.hpp"

#include <gtest/gtest.h>

#include <array>

namespace zarn::webui {
namespace {

// No hashes are passed, so the header must not gain a "script-src".
TEST(ContentSecurityPolicy, LocalPagesPolicyText) {
  EXPECT_EQ(policy_header(local_page_policy(), {}),
            "connect-src 'self' ipc: https://ipc.localhost https://*.ovxcloud.example "
            "https://*.signin.ovxcloud.example https://*.api.ovxcloud.example; default-src 'self'; "
            "font-src data:; img-src data:; style-src 'self' 'unsafe-inline'");
}

TEST(ContentSecurityPolicy, ScriptHashesExtendDefaultSourcesInScriptSrc) {
  constexpr std::array<std::string_view, 2> hashes{"'sha256-a'", "'sha256-b'"};
  // The new directive starts from 'self', copied from "default-src", and lands after "img-src", at
  // the end.
  const ContentSecurityPolicy policy{{"default-src", {"'self'"}}, {"img-src", {"data:"}}};
  EXPECT_EQ(policy_header(policy, hashes),
            "default-src 'self'; img-src data:; script-src 'self' 'sha256-a' 'sha256-b'");

  // An existing "script-src" keeps its sources, even 'none', and the hashes follow them.
  const ContentSecurityPolicy with_script{{"script-src", {"'none'"}}};
  EXPECT_EQ(policy_header(with_script, hashes), "script-src 'none' 'sha256-a' 'sha256-b'");
}

}  // namespace
}  // namespace zarn::webui
