#include "sdk/ovx_sdk_core/endpoint_lib/partition.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_types/utf8.hpp"
#include "sdk/ovx_sdk_core/json.hpp"

namespace ovx_sdk_core::endpoint_lib {

namespace {

using ovx_fernix_json::Token;
using Kind = ovx_fernix_json::Token::Kind;

template <class T>
using Result = std::expected<T, DeserializeError>;

DeserializeError custom(std::string message) { return DeserializeError::custom(std::move(message)); }

using Tokens = ovx_sdk_core::json::TokenStream;
using ovx_sdk_core::json::skip_value;

// The limits the partition tables are written for: groups nested at most 50 deep (the compiler
// refuses deeper ones) and at most 10 MiB of compiled program, each step counted at 128 bytes. A
// counted repetition copies its operand, so "(a{100}){100}" is 10,000 steps; every step may be
// visited once per region byte, which is what the limit bounds.
constexpr size_t regex_size_limit = size_t{10} << 20;
constexpr size_t regex_instruction_bytes = 128;
constexpr size_t regex_instruction_limit = regex_size_limit / regex_instruction_bytes;

std::string found_text(const std::optional<Token>& token) {
  return token ? fmt::format("Some({})", ovx_fernix_types::diagnostic_text(*token)) : std::string("None");
}

Result<std::string> unescaped(const Token& token) {
  auto text = token.text.to_unescaped();
  if (!text) return std::unexpected(DeserializeError::unescape_failed(std::move(text.error()), token.offset));
  return std::move(*text).into_string();
}

Result<std::optional<std::string>> read_text_or_null(Tokens& tokens) {
  auto t = tokens.next();
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t && (*t)->kind == Kind::value_null) return std::optional<std::string>();
  if (*t && (*t)->kind == Kind::value_string) {
    auto text = unescaped(**t);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
  }
  return std::unexpected(custom("expected ValueString or ValueNull"));
}

Result<std::optional<bool>> read_bool_or_null(Tokens& tokens) {
  auto t = tokens.next();
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t && (*t)->kind == Kind::value_null) return std::optional<bool>();
  if (*t && (*t)->kind == Kind::value_bool) return std::optional<bool>((*t)->boolean);
  return std::unexpected(custom("expected ValueBool or ValueNull"));
}

// The key of the next member, or none at the end of the object.
Result<std::optional<std::string>> next_key(Tokens& tokens) {
  auto t = tokens.next();
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t && (*t)->kind == Kind::end_object) return std::optional<std::string>();
  if (*t && (*t)->kind == Kind::object_key) {
    auto key = unescaped(**t);
    if (!key) return std::unexpected(std::move(key.error()));
    return std::optional<std::string>(std::move(*key));
  }
  return std::unexpected(custom("expected object key or end object, found: " + found_text(*t)));
}

Result<void> expect_start(Tokens& tokens, Kind kind, std::string_view message) {
  auto t = tokens.next();
  if (!t) return std::unexpected(std::move(t.error()));
  if (!*t || (*t)->kind != kind) return std::unexpected(custom(std::string(message)));
  return {};
}

Result<PartitionOutputOverride> parse_output_fields(Tokens& tokens) {
  if (auto s = expect_start(tokens, Kind::start_object, "expected start object"); !s) return std::unexpected(std::move(s.error()));
  PartitionOutputOverride out;
  for (;;) {
    auto key = next_key(tokens);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return out;
    const std::string& k = **key;
    Result<void> step;
    auto text_into = [&](std::optional<std::string>& slot) -> Result<void> {
      auto v = read_text_or_null(tokens);
      if (!v) return std::unexpected(std::move(v.error()));
      slot = std::move(*v);
      return {};
    };
    auto bool_into = [&](std::optional<bool>& slot) -> Result<void> {
      auto v = read_bool_or_null(tokens);
      if (!v) return std::unexpected(std::move(v.error()));
      slot = *v;
      return {};
    };
    if (k == "name") step = text_into(out.name);
    else if (k == "dnsSuffix") step = text_into(out.dns_suffix);
    else if (k == "dualStackDnsSuffix") step = text_into(out.dual_stack_dns_suffix);
    else if (k == "implicitGlobalRegion") step = text_into(out.implicit_global_region);
    else if (k == "supportsFIPS") step = bool_into(out.supports_fips);
    else if (k == "supportsDualStack") step = bool_into(out.supports_dual_stack);
    else step = skip_value(tokens);
    if (!step) return std::unexpected(std::move(step.error()));
  }
}

[[noreturn]] void stop(std::string_view log_target, std::string_view message) {
  if (!log_target.empty()) stop_on_bad_partitions(log_target, message);
  ovx::base::fatal(message);
}

PartitionOutput complete_outputs(const PartitionOutputOverride& o, std::string_view log_target) {
  auto missing = [&](std::string_view inner) { stop(log_target, fmt::format("missing fields on outputs: \"{}\"", inner)); };
  if (!o.name) missing("missing name");
  if (!o.dns_suffix) missing("missing dnsSuffix");
  if (!o.dual_stack_dns_suffix) missing("missing dual_stackDnsSuffix");
  if (!o.supports_fips) missing("missing supports fips");
  if (!o.supports_dual_stack) missing("missing supportsDualstack");
  if (!o.implicit_global_region) missing("missing implicitGlobalRegion");
  return PartitionOutput{*o.name, *o.dns_suffix, *o.dual_stack_dns_suffix, *o.supports_fips, *o.supports_dual_stack,
                         *o.implicit_global_region};
}

Result<PartitionMetadata> parse_partition(Tokens& tokens, std::string_view log_target) {
  std::optional<std::string> id;
  std::optional<std::string> pattern_text;
  std::optional<RegionPattern> pattern;
  std::unordered_map<std::string, PartitionOutputOverride> regions;
  std::optional<PartitionOutputOverride> outputs;
  for (;;) {
    auto key = next_key(tokens);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const std::string& k = **key;
    if (k == "id") {
      auto v = read_text_or_null(tokens);
      if (!v) return std::unexpected(std::move(v.error()));
      id = std::move(*v);
    } else if (k == "regionRegex") {
      auto v = read_text_or_null(tokens);
      if (!v) return std::unexpected(std::move(v.error()));
      pattern_text = std::move(*v);
      pattern.reset();
      if (pattern_text) {
        pattern = RegionPattern::compile(*pattern_text, regex_instruction_limit);
        if (!pattern) return std::unexpected(custom("invalid regex"));
      }
    } else if (k == "regions") {
      if (auto s = expect_start(tokens, Kind::start_object, "expected start object"); !s) return std::unexpected(std::move(s.error()));
      std::unordered_map<std::string, PartitionOutputOverride> map;
      for (;;) {
        auto name = next_key(tokens);
        if (!name) return std::unexpected(std::move(name.error()));
        if (!*name) break;
        auto value = parse_output_fields(tokens);
        if (!value) return std::unexpected(std::move(value.error()));
        map.insert_or_assign(std::move(**name), std::move(*value));
      }
      regions = std::move(map);
    } else if (k == "outputs") {
      auto v = parse_output_fields(tokens);
      if (!v) return std::unexpected(std::move(v.error()));
      outputs = std::move(*v);
    } else if (auto s = skip_value(tokens); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
  if (!id) stop(log_target, "id must be defined");
  if (!pattern) stop(log_target, "region regex must be defined");
  if (!outputs) stop(log_target, "outputs must be defined");
  PartitionOutput complete = complete_outputs(*outputs, log_target);
  return PartitionMetadata{std::move(*id), std::move(*pattern_text), std::move(*pattern), std::move(regions), std::move(complete)};
}

Result<std::vector<PartitionMetadata>> parse_partitions(Tokens& tokens, std::string_view log_target) {
  if (auto s = expect_start(tokens, Kind::start_array, "expected start array"); !s) return std::unexpected(std::move(s.error()));
  std::vector<PartitionMetadata> out;
  for (;;) {
    auto t = tokens.next();
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t && (*t)->kind == Kind::end_array) return out;
    if (!*t || (*t)->kind != Kind::start_object) return std::unexpected(custom("expected start object"));
    auto p = parse_partition(tokens, log_target);
    if (!p) return std::unexpected(std::move(p.error()));
    out.push_back(std::move(*p));
  }
}

}  // namespace

std::expected<PartitionResolver, DeserializeError> parse_partitions_document(std::string_view document) {
  return parse_partitions_document(document, {});
}

std::expected<PartitionResolver, DeserializeError> parse_partitions_document(std::string_view document,
                                                                              std::string_view log_target) {
  Tokens tokens(document);
  {
    auto t = tokens.next();
    if (!t) return std::unexpected(std::move(t.error()));
    if (!*t || (*t)->kind != Kind::start_object) {
      auto e = custom("expected StartObject");
      if (*t) e = std::move(e).with_offset((*t)->offset);
      return std::unexpected(std::move(e));
    }
  }
  std::optional<std::vector<PartitionMetadata>> partitions;
  for (;;) {
    auto key = next_key(tokens);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    if (**key == "partitions") {
      auto list = parse_partitions(tokens, log_target);
      if (!list) return std::unexpected(std::move(list.error()));
      partitions = std::move(*list);
    } else if (auto s = skip_value(tokens); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
  auto rest = tokens.next();
  if (!rest || *rest) return std::unexpected(custom("found more JSON tokens after completing parsing"));
  if (!partitions) return std::unexpected(custom("did not find partitions array"));
  return PartitionResolver(std::move(*partitions));
}

std::optional<ResolvedPartition> PartitionResolver::lookup(std::string_view region, RuleDiagnostics& diagnostics) const {
  auto plain = [](const PartitionOutput& o) {
    return ResolvedPartition{o.name, o.dns_suffix, o.dual_stack_dns_suffix, o.supports_fips, o.supports_dual_stack,
                             o.implicit_global_region};
  };
  // The maps are keyed by owned text; heterogeneous lookup needs C++20's transparent hash, which
  // unordered_map<std::string> lacks here, so one key copy per lookup is the price.
  const std::string key(region);
  for (const PartitionMetadata& p : m_partitions) {
    if (p.regions.empty()) continue;
    auto it = p.regions.find(key);
    if (it == p.regions.end()) continue;
    const PartitionOutputOverride& o = it->second;
    ResolvedPartition r = plain(p.outputs);
    if (o.name) r.name = *o.name;
    if (o.dns_suffix) r.dns_suffix = *o.dns_suffix;
    if (o.dual_stack_dns_suffix) r.dual_stack_dns_suffix = *o.dual_stack_dns_suffix;
    if (o.supports_fips) r.supports_fips = *o.supports_fips;
    if (o.supports_dual_stack) r.supports_dual_stack = *o.supports_dual_stack;
    if (o.implicit_global_region) r.implicit_global_region = *o.implicit_global_region;
    return r;
  }
  for (const PartitionMetadata& p : m_partitions)
    if (p.region_regex.search(region)) return plain(p.outputs);
  for (const PartitionMetadata& p : m_partitions)
    if (p.id == "ovx") return plain(p.outputs);
  diagnostics.record_error("no OVX partition!");
  return std::nullopt;
}

bool check_host_label(std::string_view label, bool allow_dots, RuleDiagnostics& diagnostics) {
  auto single = [&](std::string_view piece) {
    if (piece.empty() || piece.size() > 63) {
      diagnostics.record_error("host was too short or too long");
      return false;
    }
    if (piece.front() == '-') {
      diagnostics.record_error("cannot start with `-`");
      return false;
    }
    for (unsigned char c : piece)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
  };
  if (!allow_dots) return single(label);
  for (size_t start = 0;;) {
    size_t dot = label.find('.', start);
    if (!single(label.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

void stop_on_bad_partitions(std::string_view log_target, std::string_view message) {
  OVX_LOG_ERROR(log_target, "{}", message);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  ovx::base::fatal(message);
}

const PartitionResolver& PartitionTable::get() {
  std::call_once(m_once, [this] {
    std::optional<std::string> path = ovx::base::process_environment().get("FERNIX_CLIENT_SDK_CUSTOM_PARTITION");
    // A value that is no Unicode text counts as unset.
    if (path && !ovx_fernix_types::is_valid_utf8(*path)) path.reset();
    std::string document;
    if (!path) {
      OVX_LOG_DEBUG(m_log_target, "loading default partitions");
      document = m_embedded_document();
    } else {
      OVX_LOG_DEBUG(m_log_target, "loading custom partitions located at {}", *path);
      // read(2) reports what a stream hides: a directory opens, and then fails with EISDIR.
      auto read = ovx::base::real_file_system().read_file(*path);
      if (!read) {
        stop_on_bad_partitions(m_log_target,
                               fmt::format("should be able to read a custom partition JSON: Os {{ code: {}, message: \"{}\" }}",
                                           read.error().value(), read.error().message()));
      }
      document = std::move(*read);
      if (!ovx_fernix_types::is_valid_utf8(document))
        stop_on_bad_partitions(m_log_target, "should be able to read a custom partition JSON: Custom { kind: InvalidData, "
                                             "error: \"stream did not contain valid UTF-8\" }");
    }
    auto parsed = parse_partitions_document(document, m_log_target);
    if (!parsed) stop_on_bad_partitions(m_log_target, "valid JSON: " + ovx_fernix_types::diagnostic_text(parsed.error()));
    m_resolver.emplace(std::move(*parsed));
  });
  return *m_resolver;
}

namespace {
// The six facts under their field names, for the outputs and their override alike.
template <class Facts>
WriteResult write_facts(DiagnosticWriter& w, std::string_view type, const Facts& f) {
  return w.record(type)
      .field("name", f.name)
      .field("dns_suffix", f.dns_suffix)
      .field("dual_stack_dns_suffix", f.dual_stack_dns_suffix)
      .field("supports_fips", f.supports_fips)
      .field("supports_dual_stack", f.supports_dual_stack)
      .field("implicit_global_region", f.implicit_global_region)
      .finish();
}
}  // namespace

WriteResult PartitionOutput::write_diagnostic(DiagnosticWriter& w) const { return write_facts(w, "PartitionOutput", *this); }

WriteResult PartitionOutputOverride::write_diagnostic(DiagnosticWriter& w) const {
  return write_facts(w, "PartitionOutputOverride", *this);
}

WriteResult PartitionMetadata::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("PartitionMetadata")
      .field("id", id)
      .field("region_regex", region_regex_text)
      .field("regions", regions)
      .field("outputs", outputs)
      .finish();
}

WriteResult PartitionResolver::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("PartitionResolver").field("partitions", m_partitions).finish();
}

}  // namespace ovx_sdk_core::endpoint_lib
