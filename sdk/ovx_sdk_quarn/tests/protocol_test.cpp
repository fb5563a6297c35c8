// The form bodies and the document readers of the security-token client as pure functions: the
// members' order and encoding, the result frame, the shapes, the error metadata and the
// operation error readers.
#include <gtest/gtest.h>

#include "sdk/ovx_sdk_quarn/operation/assume_role.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role_with_web_identity.hpp"
#include "sdk/ovx_sdk_quarn/operation/get_caller_identity.hpp"
#include "sdk/ovx_sdk_core/client/operation.hpp"

namespace {

using namespace ovx_sdk_quarn;
namespace ar = operation::assume_role;
namespace web = operation::assume_role_with_web_identity;
namespace gci = operation::get_caller_identity;

// Each row compares the whole form body, so a member that moves, disappears or changes its
// escaping fails the row. The inputs are built up front because several rows differ from one
// another by a few members.
TEST(QuarnForms, MembersInOrderListsNumberedValuesEncoded) {
  // external_id and token_code stay unset here. The copy below adds just those two, which pins
  // their places: ExternalId between TransitiveTagKeys and SerialNumber, TokenCode between
  // SerialNumber and SourceIdentity.
  ar::AssumeRoleInput full;
  full.role_qrn = "r";
  full.role_session_name = "s";
  full.policy_qrns = std::vector<types::PolicyDescriptorType>{{"p1"}};
  full.policy = "x";
  full.duration_seconds = 900;
  full.tags = std::vector<types::Tag>{{"k", "v"}};
  full.transitive_tag_keys = std::vector<std::string>{"k"};
  full.serial_number = "n";
  full.source_identity = "i";
  full.provided_contexts = std::vector<types::ProvidedContext>{{"q", "c"}};
  full.minimum_session_token_size = 1;
  ar::AssumeRoleInput with_id_and_code = full;
  with_id_and_code.external_id = "e";
  with_id_and_code.token_code = "123456";
  // Present but empty differs from unset. An empty list still writes a bare "PolicyQrns=", while a
  // list that was not set writes nothing. The duration of -1 goes out as it is, since the
  // serializer does no range check, and a tag of two empty strings keeps both of its names.
  ar::AssumeRoleInput empties;
  empties.policy_qrns = std::vector<types::PolicyDescriptorType>{};
  empties.duration_seconds = -1;
  empties.tags = std::vector<types::Tag>{{"", ""}};
  // The list has one entry, but that entry's only member is unset. Neither a numbered name nor the
  // bare "PolicyQrns=" of an empty list may appear, so the body is the same as for an input with
  // nothing set.
  ar::AssumeRoleInput unset_entry;
  unset_entry.policy_qrns = std::vector<types::PolicyDescriptorType>{{std::nullopt}};
  // A space becomes %20 and not '+', a literal '+' becomes %2B, and the two bytes of the accented
  // letter are escaped one by one as %C3%A9. The characters ~-._ stay as they are. The two tag
  // keys show that list numbering starts at 1 and goes up by one.
  ar::AssumeRoleInput encoded;
  encoded.role_qrn = "a b/c:d\xc3\xa9~-._+=";
  encoded.transitive_tag_keys = std::vector<std::string>{"a", "b"};
  struct Case {
    std::string name;
    ar::AssumeRoleInput input;
    std::string want;
  };
  const Case cases[] = {
      {"nothing_set", {}, "Action=AssumeRole&Version=2011-06-15"},
      {"full",
       full,
       "Action=AssumeRole&Version=2011-06-15&RoleQrn=r&RoleSessionName=s&PolicyQrns.member.1.qrn=p1&Policy=x&DurationSeconds=900"
       "&Tags.member.1.Key=k&Tags.member.1.Value=v&TransitiveTagKeys.member.1=k&SerialNumber=n&SourceIdentity=i"
       "&ProvidedContexts.member.1.ProviderQrn=q&ProvidedContexts.member.1.ContextAssertion=c&MinimumSessionTokenSize=1"},
      {"external_id_and_token_code_in_place",
       with_id_and_code,
       "Action=AssumeRole&Version=2011-06-15&RoleQrn=r&RoleSessionName=s&PolicyQrns.member.1.qrn=p1&Policy=x&DurationSeconds=900"
       "&Tags.member.1.Key=k&Tags.member.1.Value=v&TransitiveTagKeys.member.1=k&ExternalId=e&SerialNumber=n&TokenCode=123456"
       "&SourceIdentity=i&ProvidedContexts.member.1.ProviderQrn=q&ProvidedContexts.member.1.ContextAssertion=c&MinimumSessionTokenSize=1"},
      {"empty_list_negative_number_empty_tag", empties,
       "Action=AssumeRole&Version=2011-06-15&PolicyQrns=&DurationSeconds=-1&Tags.member.1.Key=&Tags.member.1.Value="},
      {"entry_without_member_writes_nothing", unset_entry, "Action=AssumeRole&Version=2011-06-15"},
      {"percent_encoding", encoded,
       "Action=AssumeRole&Version=2011-06-15&RoleQrn=a%20b%2Fc%3Ad%C3%A9~-._%2B%3D&TransitiveTagKeys.member.1=a"
       "&TransitiveTagKeys.member.2=b"},
  };
  // The trace names the row, since a failed comparison of two long bodies would not tell which
  // input produced it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ar::serialize_assume_role_input(c.input), c.want);
  }
  // The token is left unset until after the body comparison, so the expected text has no token
  // member. It is set afterwards for the debug text check alone.
  web::AssumeRoleWithWebIdentityInput w;
  w.role_qrn = "r";
  w.role_session_name = "s";
  w.duration_seconds = 900;
  EXPECT_EQ(web::serialize_assume_role_with_web_identity_input(w),
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleQrn=r&RoleSessionName=s&DurationSeconds=900");
  // Secrets of the inputs never show in their debug text.
  w.web_identity_token = "jwt-secret";
  // The search is for the secret's own text, so the check holds whatever the redaction marker
  // looks like.
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(w).find("jwt-secret"), std::string::npos);
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(with_id_and_code).find("123456"), std::string::npos);
}

// Headers are inserted in list order and the result of each insert is dropped, so a refused name
// or value would show up later as a missing header and not here.
protocol::Headers headers(std::initializer_list<std::pair<std::string, std::string>> list) {
  protocol::Headers h;
  for (const auto& [k, v] : list) (void)h.insert(k, v);
  return h;
}

// Success and failure are both flattened to one string, which lets a single table hold rows of
// either kind. The "error: " prefix keeps a failure from passing as a record's debug text.
std::string outcome(const protocol::Decoded<gci::GetCallerIdentityOutput>& r) {
  if (!r) return "error: " + r.error().to_string();
  return ovx_fernix_types::diagnostic_text(*r);
}

// The reader has to find the response element and then the result element inside it before it
// looks at members. The table covers what it tolerates in between and the exact error for each
// level that does not match.
TEST(QuarnResultDocuments, TheFrameAndItsMembers) {
  const std::string start = "<GetCallerIdentityResponse xmlns=\"https://quarn.test/doc/\"><GetCallerIdentityResult>";
  const std::string end = "</GetCallerIdentityResult></GetCallerIdentityResponse>";
  // The expected text goes through the same debug writer as the actual one, so the rows depend on
  // the values and not on the layout of the record. The arguments are the user id, the account and
  // the qrn, then a fourth that each row leaves unset.
  auto out = [](std::optional<std::string> u, std::optional<std::string> a, std::optional<std::string> q, std::optional<std::string> id) {
    return ovx_fernix_types::diagnostic_text(gci::GetCallerIdentityOutput{std::move(u), std::move(a), std::move(q), std::move(id)});
  };
  struct Case {
    std::string name, body, want;
  };
  // A UserId inside the unknown Extra element is skipped with its parent, and of two direct UserId
  // elements the later one wins. A CDATA section reads as an empty string, which is still present
  // and so differs from unset. A document cut off after a complete member succeeds with what was
  // read. The two mismatch errors print the start element found: depth 0 for the root, depth 1 and
  // closed for the self-closed child.
  const Case cases[] = {
      {"usual", start + "<UserId>u</UserId><Account>1</Account><Qrn>q</Qrn>" + end, out("u", "1", "q", std::nullopt)},
      {"any_order_unknown_skipped_repeat_wins",
       start + "<Qrn>q</Qrn><Extra><UserId>no</UserId></Extra><UserId>first</UserId><UserId>u</UserId>" + end, out("u", std::nullopt, "q", std::nullopt)},
      {"empty_member_is_present", start + "<UserId/><Account></Account>" + end, out("", "", std::nullopt, std::nullopt)},
      {"entities_replaced_cdata_empty", start + "<UserId>a&amp;b</UserId><Qrn><![CDATA[x]]></Qrn>" + end, out("a&b", std::nullopt, "", std::nullopt)},
      {"prefixed_names", "<q:GetCallerIdentityResponse><q:GetCallerIdentityResult><q:Account>7</q:Account></q:GetCallerIdentityResult></q:GetCallerIdentityResponse>",
       out(std::nullopt, "7", std::nullopt, std::nullopt)},
      {"cut_after_a_member", start + "<UserId>u</UserId>", out("u", std::nullopt, std::nullopt, std::nullopt)},
      {"wrong_root", "<ErrorResponse><Error/></ErrorResponse>",
       "error: error parsing XML: invalid root, expected GetCallerIdentityResponse got StartEl { name: Name { prefix: \"\", local: "
       "\"ErrorResponse\" }, attributes: [], closed: false, depth: 0 }"},
      {"no_result", "<GetCallerIdentityResponse></GetCallerIdentityResponse>", "error: error parsing XML: expected GetCallerIdentityResult tag"},
      {"wrong_result", "<GetCallerIdentityResponse><Other/></GetCallerIdentityResponse>",
       "error: error parsing XML: invalid result, expected GetCallerIdentityResult got StartEl { name: Name { prefix: \"\", local: "
       "\"Other\" }, attributes: [], closed: true, depth: 1 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(gci::read_get_caller_identity_result({}, c.body)), c.want);
  }
  struct Id {
    std::string name;
    protocol::Headers h;
    std::optional<std::string> want;
  };
  // The "both" row inserts the second header first, so its expected "a" shows that precedence goes
  // by header name and not by insertion order.
  const Id ids[] = {
      {"first_header", headers({{"x-vlqe-requestid", "a"}}), "a"},
      {"second_header", headers({{"x-vqz-request-id", "b"}}), "b"},
      {"both_headers", headers({{"x-vqz-request-id", "b"}, {"x-vlqe-requestid", "a"}}), "a"},
      {"none", headers({}), std::nullopt},
  };
  for (const Id& i : ids) {
    SCOPED_TRACE(i.name);
    // The body carries a RequestId of its own in each row. Since the "none" row expects no id, the
    // id must come from the response headers and not from the document.
    auto r = gci::read_get_caller_identity_result(i.h, start + "<RequestId>in-doc</RequestId>" + end);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->_request_id, i.want);
  }
}

// Dates and integers are read strictly: a malformed value fails the whole result and is not left
// unset. The error names the shape of the member that failed, so the size and utilization rows
// expect different texts.
TEST(QuarnResultDocuments, CredentialsDatesAndNumbers) {
  auto role = [](const std::string& members) {
    return ar::read_assume_role_result({}, "<AssumeRoleResponse><AssumeRoleResult>" + members + "</AssumeRoleResult></AssumeRoleResponse>");
  };
  auto creds = [](std::string expiration) {
    return "<Credentials><SessionToken>t</SessionToken><AccessKeyId>a</AccessKeyId><SecretAccessKey>s</SecretAccessKey>"
           "<Expiration>" + expiration + "</Expiration></Credentials>";
  };
  // An empty want_error marks a row that must succeed. The two optional expectations are compared
  // when set, so a row about numbers says nothing about credentials.
  struct Case {
    std::string name, members, want_error;
    std::optional<ovx_fernix_types::DateTime> expiration = std::nullopt;
    std::optional<int32_t> packed = std::nullopt;
  };
  const auto t = ovx_fernix_types::DateTime::from_secs(1310772513);  // 2011-07-15T23:28:33Z
  // 01:28:33 at +02:00 is 23:28:33 UTC on the day before, so it gives the same instant as the
  // first row. The fraction .25 becomes 250000000 nanoseconds. A leading plus is accepted, and -3
  // is read although the shape's name says non-negative. Surrounding spaces and a decimal point
  // are refused, and 2147483648 is one more than a 32-bit signed integer can hold.
  const Case cases[] = {
      {"utc", creds("2011-07-15T23:28:33Z"), "", t},
      {"offset", creds("2011-07-16T01:28:33+02:00"), "", t},
      {"fraction", creds("2011-07-15T23:28:33.25Z"), "", ovx_fernix_types::DateTime::from_secs_and_nanos(1310772513, 250000000)},
      {"space_separator", creds("2011-07-15 23:28:33Z"), "expected (timestamp: `com.orvaneovx.quarn#dateType`)"},
      {"empty_expiration", creds(""), "expected (timestamp: `com.orvaneovx.quarn#dateType`)"},
      {"plus_number", "<PackedPolicySize>+7</PackedPolicySize>", "", std::nullopt, 7},
      {"negative_number", "<PackedPolicySize>-3</PackedPolicySize>", "", std::nullopt, -3},
      {"spaced_number", "<PackedPolicySize> 7</PackedPolicySize>", "expected (integer: `com.orvaneovx.quarn#nonNegativeIntegerType`)"},
      {"fraction_number", "<PackedPolicySize>7.0</PackedPolicySize>", "expected (integer: `com.orvaneovx.quarn#nonNegativeIntegerType`)"},
      {"empty_number", "<SessionTokenSize/>", "expected (integer: `com.orvaneovx.quarn#sessionTokenSizeType`)"},
      {"too_large", "<SessionTokenUtilization>2147483648</SessionTokenUtilization>",
       "expected (integer: `com.orvaneovx.quarn#sessionTokenUtilizationType`)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = role(c.members);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), "error parsing XML: " + c.want_error);
      // A failed result holds no value, so the row ends here, before the checks below dereference
      // it.
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    if (c.expiration) {
      EXPECT_EQ(r->credentials->expiration, *c.expiration);
    }
    if (c.packed) {
      EXPECT_EQ(r->packed_policy_size, c.packed);
    }
  }
}

// An error is read twice from one document: into metadata (code, message, request id) and into the
// typed record chosen by the code. The rows set the two apart where they take their text from
// different elements.
TEST(QuarnErrorDocuments, MetadataVariantsAndTheirSources) {
  // The document's own RequestId is "x" while the header says "rid", so a row that expects "rid"
  // shows that the header is the source.
  auto doc = [](std::string errors) { return "<ErrorResponse>" + errors + "<RequestId>x</RequestId></ErrorResponse>"; };
  const auto h = headers({{"x-vlqe-requestid", "rid"}});
  // debug_prefix tells which variant was chosen, display is the user-facing text, and the three
  // optionals are what the metadata accessors must return.
  struct Case {
    std::string name, body, debug_prefix, display;
    std::optional<std::string> code, message, request_id;
  };
  // With two Error elements, the code of the last one picks the variant and fills the metadata,
  // yet the record's message "first" comes from the earlier one. With both spellings of the
  // message, the metadata takes "Message" and the record takes "message". Codes are matched
  // exactly, so a leading space makes a known code unhandled. A nested Error, another root, an
  // empty body and plain text all end as unhandled without a code.
  const Case cases[] = {
      {"modelled", doc("<Error><Code>ExpiredTokenException</Code><Message>old</Message></Error>"), "ExpiredTokenException(",
       "ExpiredTokenException: old", "ExpiredTokenException", "old", "rid"},
      {"lower_case_message_wins_for_the_record",
       doc("<Error><Code>ExpiredTokenException</Code><Message>Meta</Message><message>own</message></Error>"), "ExpiredTokenException(",
       "ExpiredTokenException: own", "ExpiredTokenException", "Meta", "rid"},
      {"last_error_child_gives_the_metadata",
       doc("<Error><Code>RegionDisabledException</Code><message>first</message></Error><Error><Code>PackedPolicyTooLarge</Code></Error>"),
       "PackedPolicyTooLargeException(", "PackedPolicyTooLargeException: first", "PackedPolicyTooLarge", std::nullopt, "rid"},
      {"unknown_code", doc("<Error><Code>Throttling</Code><Message>slow</Message></Error>"), "Unhandled(", "unhandled error (Throttling)",
       "Throttling", "slow", "rid"},
      {"code_with_space_is_unknown", doc("<Error><Code> ExpiredTokenException</Code></Error>"), "Unhandled(",
       "unhandled error ( ExpiredTokenException)", " ExpiredTokenException", std::nullopt, "rid"},
      {"no_code", doc("<Error><Message>m</Message></Error>"), "Unhandled(", "unhandled error", std::nullopt, std::nullopt, std::nullopt},
      {"nested_error_not_seen", doc("<Wrap><Error><Code>ExpiredTokenException</Code></Error></Wrap>"), "Unhandled(", "unhandled error",
       std::nullopt, std::nullopt, std::nullopt},
      {"other_root_with_known_code", "<Oops><Error><Code>ExpiredTokenException</Code></Error></Oops>", "Unhandled(", "unhandled error",
       std::nullopt, std::nullopt, std::nullopt},
      {"empty_body", "", "Unhandled(", "unhandled error", std::nullopt, std::nullopt, std::nullopt},
      {"plain_text_body", "Service Unavailable", "Unhandled(", "unhandled error", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = protocol::read_operation_error<error::AssumeRoleError>(h, c.body);
    EXPECT_TRUE(ovx_fernix_types::diagnostic_text(e).starts_with(c.debug_prefix)) << ovx_fernix_types::diagnostic_text(e);
    EXPECT_EQ(e.to_string(), c.display);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.meta().message(), c.message);
    EXPECT_EQ(e.request_id(), c.request_id);
    // Even an empty or plain text body must leave a source behind, so a caller walking the chain
    // finds a cause.
    EXPECT_NE(e.source(), nullptr);
  }
  // Without a code the metadata (message, request id) is the source; the error's own is empty.
  const auto no_code = protocol::read_operation_error<error::AssumeRoleError>(h, doc("<Error><Message>m</Message></Error>"));
  EXPECT_NE(no_code.source()->to_string().find("message=m"), std::string::npos) << no_code.source()->to_string();
  EXPECT_NE(no_code.source()->to_string().find("ovx_request_id=rid"), std::string::npos);
  // GetCallerIdentity models nothing: even a modelled code of another operation is Unhandled.
  const auto gci_error = protocol::read_operation_error<error::GetCallerIdentityError>(h, doc("<Error><Code>ExpiredTokenException</Code></Error>"));
  EXPECT_EQ(gci_error.to_string(), "unhandled error (ExpiredTokenException)");
  // The one modelled retry kind.
  const auto idp = protocol::read_operation_error<error::AssumeRoleWithWebIdentityError>(h, doc("<Error><Code>IDPCommunicationError</Code></Error>"));
  // The wire code, the type's name in the text and the bracketed name are three different
  // spellings here; the next check pins the last two.
  EXPECT_EQ(idp.modeled_retry_kind(), ovx_fernix_runtime_api::client::retries::ErrorKind::server_error);
  EXPECT_EQ(idp.to_string(), "IdpCommunicationErrorException [IDPCommunicationErrorException]");
  EXPECT_EQ(protocol::read_operation_error<error::AssumeRoleError>(h, doc("<Error><Code>ExpiredTokenException</Code></Error>")).modeled_retry_kind(),
            std::nullopt);
}

// The serializers' default headers give way to a policy that omits them and to a header already set.
TEST(QuarnForms, DefaultHeadersFollowThePolicy) {
  struct Case {
    std::string name;
    bool omit_type, omit_length;
    // Expected header values; nullopt means that the header must be absent, not empty.
    std::optional<std::string> type, length;
  };
  // The length "5" is the byte count of the body "a=b&c".
  const Case cases[] = {
      {"both", false, false, "application/x-www-form-urlencoded", "5"},
      {"no_type", true, false, std::nullopt, "5"},
      {"no_length", false, true, "application/x-www-form-urlencoded", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovx_fernix_types::ConfigBag bag;
    // The policy takes the length flag first and the type flag second, the reverse of the row's
    // order. Both are bool, so a swap would compile and fail just the last two rows.
    bag.top_layer_mut().put(ovx_sdk_core::client::operation::DefaultHeaderPolicy{c.omit_length, c.omit_type});
    auto request = protocol::form_request("a=b&c", bag, true);
    EXPECT_EQ(request.headers().get("Content-Type"), c.type);
    EXPECT_EQ(request.headers().get("Content-Length"), c.length);
    EXPECT_EQ(request.method().as_str(), "POST");
    EXPECT_EQ(request.uri().as_string(), "/");
  }
  // This bag holds no policy at all. The length header is still missing below, so passing false as
  // the last argument is enough to leave it out.
  ovx_fernix_types::ConfigBag none;
  EXPECT_EQ(protocol::form_request("x", none, false).headers().get("Content-Length"), std::nullopt);
}

TEST(QuarnShapes, BuildingCredentialsNamesTheFirstMissingField) {
  // Both session_token and expiration are unset here, and the error must name the one declared
  // first.
  auto built = types::CredentialsBuilder().access_key_id("a").secret_access_key("s").build();
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().to_string().find("session_token was not specified but it is required when building Credentials"), std::string::npos);
  auto none = types::CredentialsBuilder().build();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().to_string().find("access_key_id was not specified"), std::string::npos);
  // A default-constructed expiration counts as set, so the build succeeds.
  auto all = types::CredentialsBuilder().access_key_id("a").secret_access_key("s").session_token("t").expiration({}).build();
  ASSERT_TRUE(all);
  // The search includes the quotes, because a bare s also occurs in the field names.
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*all).find("\"s\""), std::string::npos);  // the secret never shows
}

// The element is the same in both rows and one level deep, so the depth handed in decides alone:
// 127 is the last accepted value and 128 the first refused. The reader checks the depth it is
// given and does not measure the document.
TEST(QuarnShapes, TheNestingGuard) {
  for (auto [depth, ok] : {std::pair<size_t, bool>{127, true}, {128, false}}) {
    SCOPED_TRACE(depth);
    auto doc = ovx_fernix_xml::xml_document_new("<AssumedRoleUser><Qrn>q</Qrn></AssumedRoleUser>");
    ASSERT_TRUE(doc);
    auto root = ovx_fernix_xml::xml_root_element(*doc);
    ASSERT_TRUE(root);
    auto user = protocol::read_assumed_role_user(*root, depth);
    EXPECT_EQ(user.has_value(), ok);
    if (!ok) {
      EXPECT_EQ(user.error().to_string(), "error parsing XML: maximum nesting depth exceeded");
    }
  }
}

}  // namespace
