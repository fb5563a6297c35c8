/*
 * Tests unescaping, name matching and the reading of documents, both token by token and through
 * scopes. Small variations are tables run in a loop, with the row's name put in the trace. Many
 * error texts and positions are compared in full, so a changed message or offset in the decoder or
 * tokenizer shows up here. Tests with scopes depend on reading order: a child is dropped before
 * its parent is read again.
 */
#include "sdk/ovx_fernix_xml/decode.hpp"

#include <gtest/gtest.h>

namespace ovx_fernix_xml {
namespace {

// Folds both outcomes into one string so that a table row needs a single expected value: "&foo;"
// becomes "!invalid XML escape: foo".
std::string unescaped(std::string_view input) {
  auto r = xml_unescape(input);
  return r ? std::string(r->view()) : "!" + r.error().to_string();
}

TEST(XmlUnescape, EntitiesAndReferences) {
  struct Case {
    std::string_view name, input, want;  // want: the text, or "!" and the error's display text
  };
  // The numeric rows cover two separate refusals. 4294967296 is 2^32, one more than 32 bits hold,
  // so it fails as a number. 0xD800 (55296) and 0x110000 (1114112) are read as numbers but are not
  // Unicode scalar values, so the message gives the code in decimal.
  const Case cases[] = {
      {"predefined", "&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"amp between words", "x &amp; y", "x & y"},
      {"numeric references", "&#x41;&#66;&#+67;", "ABC"},
      {"upper-case hex digits", "&#x20AC;", "\xE2\x82\xAC"},
      {"unknown entity", "&foo;", "!invalid XML escape: foo"},
      {"empty entity", "&;", "!invalid XML escape: "},
      {"entity names are case-sensitive", "&LT;", "!invalid XML escape: LT"},
      {"bad hex digits", "&#xZZ;", "!invalid XML escape: expected numeric escape in base 16; got: ZZ"},
      {"empty decimal", "&#;", "!invalid XML escape: expected numeric escape in base 10; got: "},
      {"lone sign", "&#+;", "!invalid XML escape: expected numeric escape in base 10; got: +"},
      {"minus sign", "&#-1;", "!invalid XML escape: expected numeric escape in base 10; got: -1"},
      {"above 32 bits", "&#4294967296;", "!invalid XML escape: expected numeric escape in base 10; got: 4294967296"},
      {"surrogate", "&#xD800;", "!invalid XML escape: invalid char code: 55296"},
      {"beyond Unicode", "&#x110000;", "!invalid XML escape: invalid char code: 1114112"},
      {"unterminated", "a & b", "!invalid XML escape: unterminated pattern"},
      {"text after reference", "&lt;tag&gt; end", "<tag> end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unescaped(c.input), c.want);
  }
  std::string_view plain = "no entities";
  auto same = xml_unescape(plain);
  ASSERT_TRUE(same);
  // Equal pointers, not just equal text, show that input without '&' is returned as a view and not
  // copied.
  EXPECT_EQ(same->view().data(), plain.data());
}

TEST(XmlNameMatches, PrefixRules) {
  struct Case {
    std::string_view name;
    Name el;
    std::string_view pattern;
    bool want;
  };
  // The two strings of `el` are the prefix and then the local name.
  const Case cases[] = {
      {"local ignores prefix", {"p", "AccessKeyId"}, "AccessKeyId", true},
      {"prefixed needs prefix", {"", "AccessKeyId"}, "p:AccessKeyId", false},
      {"other prefix", {"p", "AccessKeyId"}, "q:AccessKeyId", false},
      {"same prefix", {"p", "AccessKeyId"}, "p:AccessKeyId", true},
      {"case-sensitive", {"", "accesskeyid"}, "AccessKeyId", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml_name_matches(c.el, c.pattern), c.want);
  }
}

// Starts with a byte-order mark before the declaration, which is accepted only at position 0, so
// the mark has to be skipped first. The line breaks and indents between the children are text
// tokens that the element searches must pass over.
constexpr std::string_view response =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
    "<r:Response xmlns:r=\"urn:x\" id=\"a&amp;b\">\n"
    "  <First><Inner>1</Inner><Inner>2</Inner></First>\n"
    "  <Second>x &amp; y</Second>\n"
    "  <Empty/>\n"
    "  <Cdata><![CDATA[hidden]]></Cdata>\n"
    "  <Commented><!-- note -->text</Commented>\n"
    "  <Nested><Child/></Nested>\n"
    "</r:Response>";

TEST(XmlDecoder, WalksScopesAndReadsText) {
  auto doc = xml_document_new(response);
  ASSERT_TRUE(doc);
  auto root = xml_root_element(*doc);
  ASSERT_TRUE(root);
  EXPECT_TRUE(xml_start_el_matches(root->start_el(), "Response"));
  EXPECT_TRUE(xml_start_el_matches(root->start_el(), "r:Response"));
  EXPECT_EQ(root->start_el().depth, 0u);
  // The search passes `xmlns:r` first, whose local name is "r", and the value comes back with its
  // entity replaced.
  EXPECT_EQ(root->start_el().attr("id"), "a&b");

  {
    // The block drops `inner` before `first`, as locals are destroyed in reverse order. `inner`
    // reads up to its own close tag; `first` then skips the second `Inner` and its own close tag.
    auto first = xml_next_tag(*root);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start_el().depth, 1u);
    auto inner = xml_next_tag(*first);
    ASSERT_TRUE(inner);
    EXPECT_EQ(xml_try_data(*inner)->view(), "1");
    // Dropping `first` after one grandchild leaves the root right after </First>.
  }
  auto second = xml_next_tag(*root);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->start_el().name.local, "Second");
  EXPECT_EQ(xml_try_data(*second)->view(), "x & y");
  // Only the text has been read, so the close tag is still ahead. If the root read on while this
  // scope lived, the scope would never meet its close tag, and its destructor would read to the
  // end of the document.
  second.reset();

  auto empty = xml_next_tag(*root);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->start_el().closed);
  // An empty element ends its scope without touching the document, so neither this read nor the
  // next one takes anything from the siblings.
  EXPECT_EQ(xml_try_data(*empty)->view(), "");
  EXPECT_FALSE(xml_next_tag(*empty));
  empty.reset();

  auto cdata = xml_next_tag(*root);
  ASSERT_TRUE(cdata);
  // A CDATA section is a token kind of its own, not text. It is passed over, and the close tag
  // then gives the empty result.
  EXPECT_EQ(xml_try_data(*cdata)->view(), "");
  cdata.reset();

  auto commented = xml_next_tag(*root);
  ASSERT_TRUE(commented);
  EXPECT_EQ(xml_try_data(*commented)->view(), "text");
  commented.reset();

  auto nested = xml_next_tag(*root);
  ASSERT_TRUE(nested);
  // `Child` follows the open tag directly. A space between them would be returned as the text and
  // there would be no error.
  auto data = xml_try_data(*nested);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind(), XmlDecodeError::Kind::custom);
  EXPECT_TRUE(data.error().to_string().starts_with("error parsing XML: looking for a data element, found: XmlToken("))
      << data.error().to_string();
  nested.reset();

  EXPECT_FALSE(xml_next_tag(*root));
}

TEST(XmlDecoder, EmptyRootEndsAtOnce) {
  auto doc = xml_document_new("<Root/>");
  ASSERT_TRUE(doc);
  auto root = xml_root_element(*doc);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->start_el().closed);
  EXPECT_EQ(xml_try_data(*root)->view(), "");
  EXPECT_FALSE(xml_next_tag(*root));
}

TEST(XmlDecoder, Failures) {
  {
    auto doc = xml_document_new("<a>\xC3\x28</a>");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind(), XmlDecodeError::Kind::unhandled);
    EXPECT_EQ(doc.error().to_string(), "error parsing XML");
    // "<a>" fills bytes 0 to 2, so the valid part is 3 bytes long. 0x28 cannot continue the
    // sequence begun by 0xC3, which leaves a fault of length 1.
    EXPECT_EQ(ovx_fernix_types::diagnostic_text(doc.error()),
              "XmlDecodeError { kind: Unhandled(Utf8Error { valid_up_to: 3, error_len: Some(1) }) }");
  }
  for (std::string_view body : {std::string_view(""), std::string_view("<?xml version=\"1.0\"?><!-- only -->")}) {
    auto doc = xml_document_new(body);
    // Opening a document checks only its encoding, so a body without elements is noticed when the
    // root is asked for.
    ASSERT_TRUE(doc);
    auto root = xml_root_element(*doc);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().to_string(), "error parsing XML: no root element");
  }
  {
    // Malformed markup: a token read reports it once, element searches see the end.
    auto doc = xml_document_new("<a><b x=1/></a>");
    ASSERT_TRUE(doc);
    auto root = xml_root_element(*doc);
    ASSERT_TRUE(root);
    auto b = root->next_token();
    ASSERT_TRUE(b && *b);
    auto broken = root->next_token();
    ASSERT_TRUE(broken && !*broken);
    EXPECT_EQ(broken->error().kind(), XmlDecodeError::Kind::invalid_xml);
    // In `<a><b x=1/></a>` the 'x' is at 6, '=' at 7 and the unquoted '1' at 8, where a quote had
    // to be.
    EXPECT_EQ(broken->error().source()->to_string(), "invalid attribute at position 8");
    EXPECT_FALSE(xml_next_tag(*root));
  }
  {
    auto doc = xml_document_new("<a><b>text<</b></a>");
    auto root = xml_root_element(*doc);
    auto b = xml_next_tag(*root);
    ASSERT_TRUE(b);
    auto data = xml_try_data(*b);
    ASSERT_TRUE(data);  // the text comes before the fault
    // The text ends at the '<' at position 10. That character opens a tag whose name would have to
    // start at 11, where there is another '<'.
    auto broken = b->next_token();
    ASSERT_TRUE(broken && !*broken);
    EXPECT_EQ(broken->error().to_string(), "XML parse error");
    ASSERT_NE(broken->error().source(), nullptr);
    EXPECT_FALSE(b->next_token());
  }
  {
    auto doc = xml_document_new("<a><b>&bogus;</b></a>");
    auto root = xml_root_element(*doc);
    auto b = xml_next_tag(*root);
    auto data = xml_try_data(*b);
    // The tokenizer leaves entities as written, so this one is found when the text is unescaped.
    // The document itself has not failed.
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().to_string(), "invalid XML escape: bogus");
  }
  {
    // A bad entity in an attribute ends the element search.
    auto doc = xml_document_new("<a><b x=\"&bogus;\"/><c/></a>");
    auto root = xml_root_element(*doc);
    // The search gives up at `b` and does not go on to `c`, though the markup is well formed.
    EXPECT_FALSE(xml_next_tag(*root));
  }
}

TEST(XmlDecoder, RefusesDocumentTypeDeclarations) {
  auto doc = xml_document_new("<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>");
  ASSERT_TRUE(doc);
  // The declaration is refused as the first token, so the entity it defines is never reached.
  auto item = doc->next_token();
  ASSERT_TRUE(item && !*item);
  EXPECT_EQ(item->error().source()->to_string(), "document type declarations are not supported at position 0");
  EXPECT_FALSE(doc->next_token());
}

TEST(XmlDecoder, DepthOfTokens) {
  auto doc = xml_document_new("<a><b/><c>t</c></a>");
  std::string seen;
  while (auto item = doc->next_token()) {
    ASSERT_TRUE(*item);
    const auto& raw = (*item)->first.raw;
    if (raw.kind == RawToken::Kind::element_start) seen += "<" + std::string(raw.local);
    if (raw.kind == RawToken::Kind::element_end) seen += raw.end == RawToken::End::open ? ">" : "/";
    if (raw.kind == RawToken::Kind::text) seen += "t";
    seen += std::to_string((*item)->second);
  }
  // Each token adds a mark and its depth. `<a>` gives "<a0" and ">1", since its content starts one
  // level down; `<b/>` gives "<b1" and "/1"; `<c>t</c>` gives "<c1", ">2", "t2" and "/1"; the last
  // close returns to 0.
  EXPECT_EQ(seen, "<a0>1<b1/1<c1>2t2/1/0");
}

TEST(XmlDecoder, StrayCloseTagIsAnErrorNotAnUnderflow) {
  auto doc = xml_document_new("<a/></a>");
  // These two reads take the start and the empty end of `<a/>`, after which no element is open.
  ASSERT_TRUE(doc->next_token());
  ASSERT_TRUE(doc->next_token());
  auto stray = doc->next_token();
  ASSERT_TRUE(stray && !*stray);
  EXPECT_EQ(stray->error().source()->to_string(), "close tag without an open element at position 4");
}

// Every close tag must match the innermost open element, and the text must close every element.
TEST(XmlDecoder, CloseTagsMatchTheirOpenElement) {
  struct Case {
    std::string_view name, body, error;  // error: the tokenizer error's text, or empty when well-formed
  };
  // The position is that of the close tag's '<'. In the swapped row "<r>" takes 3 bytes,
  // "<AccessKeyId>" 13 and "A" one, so the tag starts at 17. For unclosed elements it is the
  // length of the text.
  const Case cases[] = {
      {"well-formed", "<a><b>x</b><p:c/></a>", ""},
      {"prefixes must match too", "<a><p:b>x</q:b></a>", "close tag does not match its open element at position 9"},
      {"unclosed elements", "<a><b>x", "unexpected end of text at position 7"},
      {"crossed close tags", "<a><b>x</a></b>", "close tag does not match its open element at position 7"},
      {"swapped members",
       "<r><AccessKeyId>A</SecretAccessKey><SecretAccessKey>S</AccessKeyId></r>",
       "close tag does not match its open element at position 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = xml_document_new(c.body);
    ASSERT_TRUE(doc);
    std::string error;
    while (auto item = doc->next_token()) {
      // An error is reported once and then the stream ends, so no later one overwrites it.
      if (!*item) error = item->error().source()->to_string();
    }
    EXPECT_EQ(error, c.error);
  }

  // The swapped members surface as an error where a parser reads them, not as one missing member.
  auto doc = xml_document_new(cases[4].body);
  auto root = xml_root_element(*doc);
  ASSERT_TRUE(root);
  auto first = xml_next_tag(*root);
  ASSERT_TRUE(first);
  EXPECT_EQ(xml_try_data(*first)->view(), "A");
  auto rest = first->next_token();
  ASSERT_TRUE(rest && !*rest);
  EXPECT_EQ(rest->error().kind(), XmlDecodeError::Kind::invalid_xml);
  // The document has already failed, so dropping the scope finds the end of the stream at once.
  first.reset();
  EXPECT_FALSE(xml_next_tag(*root));
}

TEST(XmlDecoder, HostileNestingUsesNoRecursion) {
  constexpr size_t depth = 100'000;
  std::string body;
  for (size_t i = 0; i < depth; ++i) body += "<a>";
  for (size_t i = 0; i < depth; ++i) body += "</a>";
  body += "<after/>";
  auto doc = xml_document_new(body);
  ASSERT_TRUE(doc);
  {
    auto root = xml_root_element(*doc);
    ASSERT_TRUE(root);
    auto child = xml_next_tag(*root);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->start_el().depth, 1u);
  }  // both drains walk the 100,000 levels with a counter
  // The scopes must be gone before the document is read directly. Without their draining, this
  // search would return the third `<a>`, at depth 2.
  auto after = xml_document_next_start_element(*doc);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->name.local, "after");
  EXPECT_EQ(after->depth, 0u);
}

}  // namespace
}  // namespace ovx_fernix_xml
