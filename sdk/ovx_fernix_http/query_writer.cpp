#include "sdk/ovx_fernix_http/query_writer.hpp"

#include <algorithm>

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"

namespace ovx_fernix_http {

MaybeOwned form_percent_encode(std::string_view text) {
  const auto& keep = ovx::base::unreserved;
  if (std::all_of(text.begin(), text.end(), [&](char c) { return keep[static_cast<unsigned char>(c)]; })) return text;
  return ovx::base::percent_encode(text);
}

void FormParamWriter::string(std::string_view text) && {
  *m_body += '&';
  *m_body += m_name;
  *m_body += '=';
  // Straight into the body: a text may be a secret (a token), and a copy of it encoded apart
  // would be freed unwiped.
  ovx::base::append_percent_encoded(*m_body, text);
}

void FormParamWriter::number(const ovx_fernix_types::NumberValue& n) && {
  std::move(*this).string(ovx_fernix_types::encode_primitive(n).view());
}

FormListWriter FormParamWriter::list(bool flattened, std::optional<std::string> element_name) const {
  return FormListWriter(*m_body, m_name, flattened, std::move(element_name));
}

FormParamWriter FormListWriter::entry() {
  std::string position = std::to_string(m_next_position++);
  if (m_flattened) return {*m_body, m_name + "." + position};
  if (m_element_name) return {*m_body, m_name + "." + *m_element_name + "." + position};
  return {*m_body, m_name + ".member." + position};
}

void FormListWriter::finish() && {
  // An empty list is still sent, so the service sees it as present.
  if (m_next_position == 1) *m_body += "&" + m_name + "=";
}

QueryWriter::QueryWriter(std::string& body, std::string_view action, std::string_view version) : m_body(&body) {
  // Room for the two parameters and a few more at once, rather than growing from a short string.
  body.reserve(2 * (action.size() + version.size()) + 64);
  body += "Action=";
  body += form_percent_encode(action).view();
  body += "&Version=";
  body += form_percent_encode(version).view();
}

UriQueryWriter::UriQueryWriter(const Uri& base) : m_base(base), m_path_and_query(base.path_and_query()) {
  // A URI with a path or a scheme is rendered with its path: "https://h?q" has the path "/". Only
  // the authority form ("host:443") has no path-and-query at all.
  const bool authority_form = !base.scheme() && base.authority();
  if (!authority_form && !m_path_and_query.starts_with('/') && !m_path_and_query.starts_with('*'))
    m_path_and_query.insert(0, 1, '/');
  auto query = base.query();
  if (!query) {
    m_separator = '?';
  } else if (!query->empty()) {
    m_separator = '&';
  }
}

std::expected<UriQueryWriter, InvalidUri> UriQueryWriter::from_text(std::string_view uri) {
  auto parsed = Uri::parse(uri);
  if (!parsed) return std::unexpected(parsed.error());
  return UriQueryWriter(*parsed);
}

void UriQueryWriter::insert(std::string_view name, std::string_view value) {
  insert_encoded(form_percent_encode(name).view(), form_percent_encode(value).view());
}

void UriQueryWriter::insert_encoded(std::string_view name, std::string_view value) {
  if (m_separator) m_path_and_query += *m_separator;
  m_separator = '&';
  m_path_and_query += name;
  m_path_and_query += '=';
  m_path_and_query += value;
}

Uri UriQueryWriter::build_uri() && {
  // Every inserted name and value was encoded, so neither step can fail.
  auto path_and_query = Uri::parse_path_and_query(m_path_and_query);
  if (!path_and_query) ovx::base::fatal("adding query should not invalidate URI");
  auto uri = Uri::from_parts(m_base.scheme().value_or(""), m_base.authority().value_or(""), *path_and_query);
  if (!uri) ovx::base::fatal("a valid URL in should always produce a valid URL out");
  return *uri;
}

std::string UriQueryWriter::build_query() && {
  Uri uri = std::move(*this).build_uri();
  return std::string(uri.query().value_or(""));
}

void UriQueryAppender::append(std::string_view name, std::string_view value) {
  *m_out += m_separator;
  *m_out += name;
  *m_out += '=';
  *m_out += value;
  m_separator = '&';
}

}  // namespace ovx_fernix_http
