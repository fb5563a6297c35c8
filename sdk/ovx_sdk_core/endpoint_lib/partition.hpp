// The endpoint partition table of a generated client: the partitions document reader, the lookup
// of a region's partition with its per-region overrides, the host-label check, and the lazily
// built table of one client package (its embedded document, or the file named by
// FERNIX_CLIENT_SDK_CUSTOM_PARTITION, read once per package and process).
//
// A built `PartitionResolver` is immutable and is read by any number of threads without locks; a
// compiled region pattern is only ever searched, never changed, and its search takes time linear
// in the region and constant stack. Lookup answers refer to the
// table's own texts, which live as long as the resolver (for a package's table: the process).
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sdk/ovx_fernix_json/deserialize.hpp"
#include "sdk/ovx_sdk_core/endpoint_lib/region_pattern.hpp"

namespace ovx_sdk_core::endpoint_lib {

using ovx_fernix_json::DeserializeError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// Holds the text of the last failure of a partition lookup or host-label check during one rule
// evaluation; recording replaces the earlier text.
class RuleDiagnostics {
 public:
  void record_error(std::string message) { m_error = std::move(message); }
  [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }

 private:
  std::optional<std::string> m_error;
};

struct PartitionOutput {
  std::string name;
  std::string dns_suffix;
  std::string dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string implicit_global_region;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

struct PartitionOutputOverride {
  std::optional<std::string> name;
  std::optional<std::string> dns_suffix;
  std::optional<std::string> dual_stack_dns_suffix;
  std::optional<bool> supports_fips;
  std::optional<bool> supports_dual_stack;
  std::optional<std::string> implicit_global_region;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

struct PartitionMetadata {
  std::string id;
  std::string region_regex_text;  // the pattern as the document gave it
  RegionPattern region_regex;
  std::unordered_map<std::string, PartitionOutputOverride> regions;
  PartitionOutput outputs;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// The facts of one region's partition. Texts refer into the table.
struct ResolvedPartition {
  std::string_view name;
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string_view implicit_global_region;
  bool operator==(const ResolvedPartition&) const = default;
};

class PartitionResolver {
 public:
  explicit PartitionResolver(std::vector<PartitionMetadata> partitions) : m_partitions(std::move(partitions)) {}
  [[nodiscard]] const std::vector<PartitionMetadata>& partitions() const { return m_partitions; }

  // Explicit membership in any partition first (with the region's override), then the first
  // partition whose pattern occurs in the region, then the partition "ovx"; none records
  // "no OVX partition!". The region is compared as given: no case folding, no trimming.
  [[nodiscard]] std::optional<ResolvedPartition> lookup(std::string_view region, RuleDiagnostics& diagnostics) const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  std::vector<PartitionMetadata> m_partitions;
};

// Reads a partitions document. A partition that lacks a required member is no document error but
// a broken table, and stops the process with its message ("id must be defined", ...).
[[nodiscard]] std::expected<PartitionResolver, DeserializeError> parse_partitions_document(std::string_view document);
// The same, logging such a stop under `log_target` first.
[[nodiscard]] std::expected<PartitionResolver, DeserializeError> parse_partitions_document(std::string_view document,
                                                                                          std::string_view log_target);

// 1 to 63 bytes of ASCII letters, digits and '-', not starting with '-'; with `allow_dots`, every
// '.'-separated piece so. Records "host was too short or too long" or "cannot start with `-`".
[[nodiscard]] bool check_host_label(std::string_view label, bool allow_dots, RuleDiagnostics& diagnostics);

// The process-wide table of one client package: built on the first `get`, concurrent first callers
// wait for that one build, and it is never rebuilt. `log_target` is the package's
// "<package>::endpoint_lib"; `embedded_document` must outlive the table. A replacement file that
// cannot be read or parsed stops the process, the message on the log and standard error first.
class PartitionTable {
 public:
  PartitionTable(std::string_view log_target, std::string (*embedded_document)())
      : m_log_target(log_target), m_embedded_document(embedded_document) {}
  [[nodiscard]] const PartitionResolver& get();

 private:
  std::string_view m_log_target;
  std::string (*m_embedded_document)();
  std::once_flag m_once;
  std::optional<PartitionResolver> m_resolver;
};

// The process's stop for a broken partition table: the message goes to the log under `log_target`
// at error level and to standard error, then the process ends with a failure status.
[[noreturn]] void stop_on_bad_partitions(std::string_view log_target, std::string_view message);

}  // namespace ovx_sdk_core::endpoint_lib
