#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_runtime_api::client::identity {
namespace {

using ovx_fernix_types::diagnostic_text;

struct Token {
  std::string value;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("Token").field("value", value).finish(); }
};
struct Tag {
  int n;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.tuple("Tag").value(n).finish(); }
};

TEST(Identity, BuildingNeedsData) {
  IdentityBuilder b;
  b.expiration(ovx::base::SystemTime::from_unix(1));
  auto missing = std::move(b).build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing required field: data");
  EXPECT_EQ(diagnostic_text(missing.error()), "MissingRequiredField(\"data\")");
}

TEST(Identity, TypedDataAndProperties) {
  IdentityBuilder b;
  b.data(Token{"t"}).property(Tag{1}).property(Tag{2}).property(std::string("x"));
  auto identity = std::move(b).build();
  ASSERT_TRUE(identity);
  ASSERT_NE(identity->data<Token>(), nullptr);
  EXPECT_EQ(identity->data<Token>()->value, "t");
  EXPECT_EQ(identity->data<Tag>(), nullptr);  // asked as another type
  ASSERT_NE(identity->property<Tag>(), nullptr);
  EXPECT_EQ(identity->property<Tag>()->n, 2);  // the later property of a type replaces the earlier
  EXPECT_EQ(*identity->property<std::string>(), "x");
  EXPECT_EQ(identity->property<Token>(), nullptr);
  EXPECT_FALSE(identity->expiration());

  // Copies share the data: it is immutable once built.
  Identity copy = *identity;
  EXPECT_EQ(copy.data<Token>(), identity->data<Token>());
}

TEST(Identity, DiagnosticTextShowsDataAndExpiration) {
  IdentityBuilder b;
  b.data(Token{"t"});
  auto never = IdentityBuilder(b).build();
  EXPECT_EQ(diagnostic_text(*never), "Identity { data: Token { value: \"t\" }, expiration: None }");
  b.expiration(ovx::base::SystemTime::from_unix(1700000000, 5));
  auto expiring = std::move(b).build();
  EXPECT_EQ(diagnostic_text(*expiring),
            "Identity { data: Token { value: \"t\" }, expiration: Some(SystemTime { tv_sec: 1700000000, tv_nsec: 5 }) }");
}

}  // namespace
}  // namespace ovx_fernix_runtime_api::client::identity
