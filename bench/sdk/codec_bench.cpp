// Throughput of the SDK's JSON token reader and XML decoder on representative service answers,
// beside a peer measured in the same run doing the same work: nlohmann-json's SAX reader for JSON,
// libxml2's pull reader for XML. Both sides decode every text: the peers unescape every name and
// string, so our JSON run unescapes every key and string too (the XML decoder unescapes the leaf
// texts it reads, as libxml2 does). After the table, each pair's throughput ratio is printed.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "sdk/ovx_fernix_json/deserialize.hpp"
#include "sdk/ovx_fernix_xml/decode.hpp"
#include "../bench_main.hpp"

namespace {

// A role listing as the single-sign-on portal answers it, plus a credentials object.
std::string json_document() {
  std::string doc = R"({"roleCredentials":{"accessKeyId":"AKIDEXAMPLE","secretAccessKey":"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY","sessionToken":")";
  doc += std::string(600, 'T');
  doc += R"(","expiration":1767225600000},"roleList":[)";
  for (int i = 0; i < 400; ++i) {
    if (i) doc += ',';
    doc += R"({"roleName":"Role-)" + std::to_string(i) + R"(\u00e9","accountId":")" + std::to_string(100000000000 + i) +
           R"(","weight":)" + std::to_string(i * 0.25) + R"(,"enabled":true,"tags":["a","b\n",null]})";
  }
  doc += R"(],"nextToken":null})";
  return doc;
}

// An assume-role answer with a long list of assumed-role entries.
std::string xml_document() {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AssumeRoleResponse xmlns=\"https://sts.example/doc/2011-06-15/\">"
      "<AssumeRoleResult><Credentials><AccessKeyId>AKIDEXAMPLE</AccessKeyId>"
      "<SecretAccessKey>wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY</SecretAccessKey><SessionToken>";
  doc += std::string(600, 'T');
  doc += "</SessionToken><Expiration>2026-12-15T05:00:00Z</Expiration></Credentials><Users>";
  for (int i = 0; i < 400; ++i) {
    doc += "<member id=\"" + std::to_string(i) + "\"><Qrn>qrn:ovx:sts::1234:assumed-role/Role-" + std::to_string(i) +
           "/session</Qrn><Note>a &amp; b &#x41;</Note><Size>" + std::to_string(i * 7) + "</Size></member>";
  }
  doc += "</Users></AssumeRoleResult><ResponseMetadata><RequestId>c6104cbe</RequestId></ResponseMetadata>"
         "</AssumeRoleResponse>";
  return doc;
}

void json_token_reader(benchmark::State& state) {
  const std::string doc = json_document();
  for (auto _ : state) {
    ovx_fernix_json::JsonTokenReader reader(doc);
    size_t tokens = 0, text_bytes = 0;
    for (;;) {
      auto t = reader.next();
      if (!t || !*t) break;
      ++tokens;
      using Kind = ovx_fernix_json::Token::Kind;
      if ((*t)->kind == Kind::object_key || (*t)->kind == Kind::value_string) {
        auto text = (*t)->text.to_unescaped();
        if (!text) state.SkipWithError("unescape failed");
        text_bytes += text ? text->view().size() : 0;
      }
    }
    benchmark::DoNotOptimize(tokens);
    benchmark::DoNotOptimize(text_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(json_token_reader);

void json_peer_nlohmann_sax(benchmark::State& state) {
  const std::string doc = json_document();
  struct Counter : nlohmann::json_sax<nlohmann::json> {
    size_t n = 0;
    bool null() override { return ++n; }
    bool boolean(bool) override { return ++n; }
    bool number_integer(number_integer_t) override { return ++n; }
    bool number_unsigned(number_unsigned_t) override { return ++n; }
    bool number_float(number_float_t, const string_t&) override { return ++n; }
    bool string(string_t&) override { return ++n; }
    bool binary(binary_t&) override { return ++n; }
    bool start_object(std::size_t) override { return ++n; }
    bool key(string_t&) override { return ++n; }
    bool end_object() override { return ++n; }
    bool start_array(std::size_t) override { return ++n; }
    bool end_array() override { return ++n; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  };
  for (auto _ : state) {
    Counter c;
    nlohmann::json::sax_parse(doc, &c);
    benchmark::DoNotOptimize(c.n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(json_peer_nlohmann_sax);

// Walks the document as a response parser does: every element, the text of every leaf.
void xml_decoder(benchmark::State& state) {
  const std::string doc = xml_document();
  for (auto _ : state) {
    auto document = ovx_fernix_xml::xml_document_new(doc);
    auto root = ovx_fernix_xml::xml_root_element(*document);
    size_t bytes = 0;
    while (auto result = ovx_fernix_xml::xml_next_tag(*root)) {
      while (auto section = ovx_fernix_xml::xml_next_tag(*result)) {
        while (auto item = ovx_fernix_xml::xml_next_tag(*section)) {
          bool leaf = true;
          while (auto field = ovx_fernix_xml::xml_next_tag(*item)) {
            leaf = false;
            bytes += ovx_fernix_xml::xml_try_data(*field)->view().size();
          }
          if (leaf) bytes += 1;
        }
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(xml_decoder);

void xml_peer_libxml2_reader(benchmark::State& state) {
  const std::string doc = xml_document();
  for (auto _ : state) {
    xmlTextReaderPtr reader = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
    size_t bytes = 0;
    while (xmlTextReaderRead(reader) == 1) {
      if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_TEXT) {
        const xmlChar* v = xmlTextReaderConstValue(reader);
        bytes += v ? xmlStrlen(v) : 0;
      }
    }
    xmlFreeTextReader(reader);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(xml_peer_libxml2_reader);

// Each benchmark's fastest repetition, then ours / peer for each pair of the same run.
std::map<std::string, double> codec_rates;

void keep_codec_rates(const ovx_bench::Section::Runs& runs) {
  ovx_bench::keep_fastest_rate(codec_rates, runs, "bytes_per_second");
}

void print_codec_ratios() {
  static constexpr std::pair<const char*, const char*> pairs[] = {
      {"json_token_reader", "json_peer_nlohmann_sax"},
      {"xml_decoder", "xml_peer_libxml2_reader"},
  };
  bool header = false;
  for (auto [ours, peer] : pairs) {
    auto o = codec_rates.find(ours), p = codec_rates.find(peer);
    if (o == codec_rates.end() || p == codec_rates.end() || p->second == 0) continue;
    if (!std::exchange(header, true)) std::printf("\nthroughput ratio ours / peer (same run):\n");
    std::printf("  %-18s %8.1f MB/s vs %8.1f MB/s  ratio %.2f\n", ours, o->second / 1e6, p->second / 1e6,
                o->second / p->second);
  }
}

const ovx_bench::Section codec_section{nullptr, keep_codec_rates, print_codec_ratios};

}  // namespace
