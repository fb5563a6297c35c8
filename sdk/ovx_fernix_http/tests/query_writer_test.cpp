/*
 * Checks the form-body writers, the two URI query writers and the placing of a request on an
 * endpoint by comparing whole output strings, so a change in separators, order or escaping shows
 * up. The form tests share one body string among several writers, each appending to its end, which
 * makes the order of calls part of the expected text. The endpoint tests also cover the error
 * kinds, the untouched request after a failure and the logged warning.
 */
#include "sdk/ovx_fernix_http/query_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_http/endpoint.hpp"

namespace ovx_fernix_http {
namespace {

using ovx_fernix_types::NumberValue;

TEST(FormBody, ByteForByte) {
  {
    std::string body;
    (void)query_writer_new(body, "GetCallerIdentity", "2011-06-15");
    EXPECT_EQ(body, "Action=GetCallerIdentity&Version=2011-06-15");
  }
  {
    std::string body;
    // The action is encoded like a value, so its space comes out as %20.
    QueryWriter w = query_writer_new(body, "Assume Role", "2011-06-15");
    // Of the punctuation here only '~' is unreserved and stays; ':', '/', '=', '&' and '+' are
    // escaped, so the value can't be taken for another parameter.
    query_value_write_string(w.prefix("RoleQrn"), "qrn:x:role/a=b&c+d/e:f~g");
    // Encoding goes byte by byte: "é" is two bytes in UTF-8 and gives %C3%A9.
    query_value_write_string(w.prefix("RoleSessionName"), "é s");
    FormListWriter policies = w.prefix("PolicyQrns").list(false, std::nullopt);
    // The position lives in the list writer and goes up with each entry() call, so both elements
    // must come from the same object. The member name follows the position:
    // "PolicyQrns.member.1.qrn".
    query_value_write_string(query_value_prefix(query_list_entry(policies), "qrn"), "p1");
    query_value_write_string(query_value_prefix(query_list_entry(policies), "qrn"), "p2");
    // Two entries have moved the next position to 3, so finishing adds nothing; the Tags list
    // below is still at 1 and gets its bare "&Tags=".
    query_list_finish(std::move(policies));
    query_list_finish(w.prefix("Tags").list(false, std::nullopt));
    query_value_write_number(w.prefix("DurationSeconds"), NumberValue::neg_int(3600));
    query_value_write_number(w.prefix("Ratio"), NumberValue::float_(std::nan("")));
    query_value_write_number(w.prefix("Half"), NumberValue::float_(0.5));
    EXPECT_EQ(body,
              "Action=Assume%20Role&Version=2011-06-15"
              "&RoleQrn=qrn%3Ax%3Arole%2Fa%3Db%26c%2Bd%2Fe%3Af~g"
              "&RoleSessionName=%C3%A9%20s"
              "&PolicyQrns.member.1.qrn=p1&PolicyQrns.member.2.qrn=p2"
              "&Tags="
              "&DurationSeconds=3600&Ratio=NaN&Half=0.5");
  }
}

TEST(FormBody, ListNames) {
  std::string body;
  // Used without a QueryWriter, a parameter still starts with '&', because string() puts it there
  // whatever the body holds.
  FormListWriter flat = FormParamWriter(body, "F").list(true, std::nullopt);
  query_value_write_string(query_list_entry(flat), "a");
  // The element name takes the place of "member"; a flattened list has neither and goes straight
  // to the number.
  FormListWriter named = FormParamWriter(body, "N").list(false, "item");
  query_value_write_string(query_list_entry(named), "b");
  EXPECT_EQ(body, "&F.1=a&N.item.1=b");
}

TEST(PercentEncode, UnreservedTextIsNotCopied) {
  std::string_view plain = "Az09-._~";
  auto same = form_percent_encode(plain);
  // A borrowed result points at the caller's text, which has to outlive it.
  EXPECT_TRUE(same.is_borrowed());
  EXPECT_EQ(form_percent_encode(std::string_view("\x01 \x7f", 3)).view(), "%01%20%7F");
}

TEST(UriQueryWriter, SeparatorsAndRebuild) {
  struct Case {
    std::string_view name, base, want;
  };
  // The base decides the first separator: '?' without a query, '&' after a non-empty one, and none
  // after a bare '?', so "/p?" becomes "/p?a=1". An absolute base without a path gets its '/'
  // before the query: "?q" becomes "/?q&a=1".
  const Case cases[] = {
      {"no query", "https://h.example/p", "https://h.example/p?a=1&b%20c=d%2Fe"},
      {"with query", "https://h.example/p?x=y", "https://h.example/p?x=y&a=1&b%20c=d%2Fe"},
      {"empty query", "https://h.example/p?", "https://h.example/p?a=1&b%20c=d%2Fe"},
      {"no path", "https://h.example", "https://h.example/?a=1&b%20c=d%2Fe"},
      {"query without path", "https://h.example?q", "https://h.example/?q&a=1&b%20c=d%2Fe"},
      {"empty query without path", "https://h.example?", "https://h.example/?a=1&b%20c=d%2Fe"},
      {"origin form", "/p?q", "/p?q&a=1&b%20c=d%2Fe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = uri_query_writer_new_from_text(c.base);
    ASSERT_TRUE(w);
    query_writer_insert(*w, "a", "1");
    query_writer_insert(*w, "b c", "d/e");
    // Building consumes the writer, hence the move; each case parses a new one.
    EXPECT_EQ(query_writer_build_uri(std::move(*w)).to_string(), c.want);
  }
  auto w = uri_query_writer_new_from_text("https://h.example/p?x=y");
  query_writer_insert(*w, "k", "v");
  // The query comes back without its '?', with the base's own pairs first.
  EXPECT_EQ(query_writer_build_query(std::move(*w)), "x=y&k=v");
  // The space fails in Uri::parse, and from_text hands that error on instead of a writer.
  EXPECT_FALSE(uri_query_writer_new_from_text("https://h.example/a b"));
}

TEST(UriQueryAppender, FirstPairTakesQuestionMark) {
  std::string path = "/federation/credentials";
  UriQueryAppender a(path);
  // append() writes its arguments as they are, so the caller encodes. The temporary that owns the
  // encoded text lives until the end of this statement, long enough for the view to be copied.
  uri_query_append(a, "role_name", form_percent_encode("r/1").view());
  uri_query_append(a, "account_id", "123");
  EXPECT_EQ(path, "/federation/credentials?role_name=r%2F1&account_id=123");
}

TEST(EndpointApply, JoinsPaths) {
  struct Case {
    std::string_view name, endpoint, request;
    std::optional<endpoint::EndpointPrefix> prefix;
    std::string_view want;
  };
  // However the two sides end and begin, one slash joins them. The prefix case keeps the port,
  // since the prefix goes in front of the whole authority.
  const Case cases[] = {
      {"base path with slash", "https://h.example/base/", "/x?y=1", std::nullopt, "https://h.example/base/x?y=1"},
      {"no base path", "https://h.example", "/x", std::nullopt, "https://h.example/x"},
      {"base path and root", "https://h.example/base", "/", std::nullopt, "https://h.example/base/"},
      {"prefix", "http://h.example:8080", "/p", endpoint::EndpointPrefix{"data-"}, "http://data-h.example:8080/p"},
      {"request scheme and host dropped", "https://h.example/b", "http://other.example/r?q", std::nullopt,
       "https://h.example/b/r?q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uri request = *Uri::parse(c.request);
    auto r = endpoint::endpoint_apply_to_uri(request, *Uri::parse(c.endpoint), c.prefix);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(request.to_string(), c.want);
  }
}

TEST(EndpointApply, Failures) {
  Uri request = *Uri::parse("/x");
  // "h.example:443" parses as an authority alone, so the authority check passes and the missing
  // scheme is what gets reported.
  auto no_scheme = endpoint::endpoint_apply_to_uri(request, *Uri::parse("h.example:443"), std::nullopt);
  ASSERT_FALSE(no_scheme);
  EXPECT_EQ(no_scheme.error().kind, endpoint::InvalidEndpointError::Kind::endpoint_must_have_scheme);
  auto bad_prefix = endpoint::endpoint_apply_to_uri(request, *Uri::parse("https://h.example"), endpoint::EndpointPrefix{"a b."});
  ASSERT_FALSE(bad_prefix);
  EXPECT_EQ(bad_prefix.error().kind, endpoint::InvalidEndpointError::Kind::failed_to_construct_authority);
  // The error carries the combined authority, prefix included, not the endpoint's own.
  EXPECT_EQ(bad_prefix.error().authority, "a b.h.example");
  // The same request went through both failed calls, so this covers each of them.
  EXPECT_EQ(request.to_string(), "/x");
}

TEST(EndpointApply, QueryIsDroppedWithAWarning) {
  auto sink = std::make_shared<ovx::base::log::CaptureSink>();
  ovx::base::log::ScopedSink scoped(sink);
  Uri request = *Uri::parse("/x");
  ASSERT_TRUE(endpoint::endpoint_apply_to_uri(request, *Uri::parse("https://h.example/b?k=v"), std::nullopt));
  EXPECT_EQ(request.to_string(), "https://h.example/b/x");
  auto records = sink->records();
  // Stops the test here on a wrong count, since the lines below index the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "ovx_fernix_http::endpoint");
  EXPECT_EQ(records[0].message, "query specified in endpoint will be ignored during endpoint resolution");
  ASSERT_EQ(records[0].fields.size(), 1u);
  EXPECT_EQ(records[0].fields[0].value, "k=<redacted>");  // query values may be signatures or tokens
}

}  // namespace
}  // namespace ovx_fernix_http
