/*
 * Builds JSON text directly in the caller's buffer, escaping strings and keys on the way and
 * putting each comma in front of the item that follows it, so neither writer has to know which
 * item is last.
 */
#include "sdk/ovx_fernix_json/serialize.hpp"

#include <cmath>

namespace ovx_fernix_json {

void JsonValueWriter::string(std::string_view text) {
  m_out.push_back('"');
  m_out.append(json_escape(text).view());
  m_out.push_back('"');
}

void JsonValueWriter::number(const ovx_fernix_types::NumberValue& n) {
  auto text = ovx_fernix_types::primitive_text(n);
  // JSON has no literal for NaN or the infinities, so they alone get quotes; the kind is tested
  // first, so as_float is read from floats only.
  bool quoted = n.kind() == ovx_fernix_types::NumberValue::Kind::float_ && !std::isfinite(n.as_float());
  if (quoted) m_out.push_back('"');
  m_out.append(text.view());
  if (quoted) m_out.push_back('"');
}

JsonValueWriter JsonObjectWriter::key(std::string_view key) {
  if (m_started) m_out.push_back(',');
  m_started = true;
  m_out.push_back('"');
  m_out.append(json_escape(key).view());
  m_out += "\":";
  return JsonValueWriter(m_out);
}

JsonValueWriter JsonArrayWriter::value() {
  if (m_started) m_out.push_back(',');
  m_started = true;
  return JsonValueWriter(m_out);
}

}  // namespace ovx_fernix_json
