// The errors of reading a body from a file: the kind and its display text.
#pragma once

#include <string>

#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_types::byte_stream {

class ByteStreamError final : public StdError {
 public:
  enum class Kind {
    offset_larger_than_file_size,                  // the read offset lies past the end
    length_larger_than_file_size_minus_read_offset, // an exact length runs past the end
    io_error,                                        // reading the file failed; `source` says why
    streaming_error,                                 // the stream failed; `source` says why
  };
  explicit ByteStreamError(Kind kind, BoxError source = nullptr) : m_kind(kind), m_source(std::move(source)) {}
  [[nodiscard]] Kind kind() const { return m_kind; }
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  Kind m_kind;
  BoxError m_source;
};

}  // namespace ovx_fernix_types::byte_stream
