#include "src/telemetry/telemetry.hpp"

#include <sys/utsname.h>

#include <chrono>
#include <limits>

#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/log.hpp"
#include "platform/base/uuid.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/process.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/proxy.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "src/constants/constants.hpp"

namespace zarn::telemetry {
namespace {

std::string new_uuid() { return ovx::base::Uuid::random_v4().to_string(); }

std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The distribution's name and version from os-release; the kernel's when there is none.
std::pair<std::string, std::string> operating_system() {
  std::string name, version;
  // Plain reads, not a file stream: every start builds this client, and a stream's first use
  // builds the C++ locale.
  const ovx::base::RealFileSystem files;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = files.read_file(path);
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.starts_with("NAME=")) name = unquote(std::string(line.substr(5)));
      if (line.starts_with("VERSION_ID=")) version = unquote(std::string(line.substr(11)));
    }
    break;
  }
  utsname uts{};
  if (::uname(&uts) == 0) {
    if (name.empty()) name = uts.sysname;
    if (version.empty()) version = uts.release;
  }
  return {name, version};
}

ovx::runtime::Task<void> sender_task(ovx::runtime::Receiver<QueuedEvent> receiver, TelemetryOptions options,
                                     std::shared_ptr<void> done_guard) {
  OVX_LOG_INFO(target, "Telemetry - started task thread");
  ovx::http::ClientOptions client_options;
  client_options.connect_timeout = options.post_limit;
  client_options.read_timeout = options.post_limit;
  client_options.tls = options.tls;
  client_options.max_redirects = 0;
  // Posts take the proxy the environment names (the network settings exported it before this
  // client started), with its no-proxy list, as the service clients do.
  namespace proxy = ovx_fernix_http_client::client::proxy;
  client_options.proxy =
      proxy::proxy_selector(proxy::ProxyMatcher::build(proxy::ProxySource::environment(), *options.environment));
  ovx::http::Client client(client_options);
  while (true) {
    std::optional<QueuedEvent> message = co_await receiver.recv();
    if (!message) {
      OVX_LOG_ERROR(target, "Telemetry - Receiver channel closed");
      break;
    }
    if (message->is_shutdown) break;
    Payload payload{new_uuid(),
                    message->app_dadudiv,
                    {message->user_id, message->app_session_id, message->session_id},
                    {std::move(message->event)}};
    OVX_LOG_TRACE(target, "Sending telemetry event. {}", debug_text(payload, true));
    auto uri = ovx::http::parse_uri(message->endpoint);
    std::string error;
    if (!uri) {
      error = uri.error().display();
    } else {
      ovx::http::Headers headers;
      headers.add("content-type", "application/json");
      auto body = ovx::http::body_from_string(to_json(payload));
      auto answer = co_await client.send(ovx::http::Request("POST", *uri, std::move(headers), std::move(body)));
      // Any status counts as delivered; the body is not read.
      if (!answer) error = answer.error().display();
    }
    if (!error.empty()) {
      OVX_LOG_ERROR(target, "Telemetry - PQZ post call received error response. url:{} payload:{} error:{}",
                    message->endpoint, debug_text(payload), error);
    }
  }
  (void)done_guard;
}

// The TLS client's layer with the system's trust roots, set up at the first https post: a start
// that posts nothing (telemetry off) reads no certificates.
class LazyTlsLayer final : public ovx::http::StreamLayer {
 public:
  ovx::runtime::Task<std::expected<std::unique_ptr<ovx::http::ByteStream>, ovx::http::Error>> wrap(
      std::unique_ptr<ovx::http::ByteStream> inner, const ovx::http::Uri& destination) override {
    std::call_once(m_once, [this] {
      namespace tls = ovx_fernix_http_client::client::tls;
      m_layer.emplace(tls::build_client_config(tls::TlsTrustSettings{}, ovx_fernix_http_client::client::alpn_protocols()));
    });
    co_return co_await m_layer->wrap(std::move(inner), destination);
  }

 private:
  std::once_flag m_once;
  std::optional<ovx_fernix_http_client::client::tls::TlsLayer> m_layer;
};

}  // namespace

std::shared_ptr<ovx::http::StreamLayer> telemetry_tls_layer() { return std::make_shared<LazyTlsLayer>(); }

std::string format_telemetry_endpoint(std::optional<std::string_view> region) {
  return "https://" + std::string(constants::management_host_prefix) + std::string(region.value_or("us-west-2")) +
         std::string(constants::management_host_suffix) + "/2023-10-12/telemetry";
}

Telemetry::Telemetry(TelemetryOptions options)
    : m_options(std::move(options)),
      m_endpoint(m_options.endpoint(std::nullopt)),
      m_app_session_id(new_uuid()),
      m_app_dadudiv{std::string(constants::telemetry_app_monitor_id), "1.0.0"} {
  auto [os, os_version] = operating_system();
  auto appimage = m_options.environment->get("APPIMAGE");
  m_metadata = {"kcm", "prod",  std::move(os), std::move(os_version), "x86_64", m_options.webview_version,
                "0.0.0", "1.0.0", "customers", "", "", appimage.has_value() && ovx::base::is_valid_utf8(*appimage)};
}

Telemetry::~Telemetry() = default;

void Telemetry::start() {
  if (m_started) return;
  auto user_type = m_options.environment->get("USER_TYPE");
  m_metadata.user_type = user_type && ovx::base::is_valid_utf8(*user_type) ? *user_type : "customers";
  auto [sender, receiver] = ovx::runtime::channel<QueuedEvent>(std::numeric_limits<size_t>::max());
  m_sender.emplace(std::move(sender));
  m_unspawned_receiver.emplace(std::move(receiver));
  m_started = true;
  flush_buffered_events();
}

ovx::runtime::Executor* Telemetry::runtime() {
  // The runtime may be created here, under the telemetry lock: a failure to start its threads
  // must not escape, since the fatal-error hook that would report it takes this same lock.
  try {
    return &m_options.runtime();
  } catch (const std::exception& e) {
    OVX_LOG_ERROR(target, "Telemetry - could not start the runtime. error:{}", e.what());
    return nullptr;
  }
}

void Telemetry::spawn_sender() {
  // Without a runtime the events wait in the channel for the next attempt, or go at shutdown.
  ovx::runtime::Executor* executor = runtime();
  if (!executor) return;
  // The task's end is seen through the guard it holds: its destruction, whether the task
  // finished or was cancelled, wakes the shutdown wait.
  auto done = std::make_shared<Done>();
  m_task_done = done;
  std::shared_ptr<void> guard(nullptr, [done](void*) {
    std::lock_guard lock(done->mutex);
    done->finished = true;
    done->cv.notify_all();
  });
  auto receiver = std::move(*m_unspawned_receiver);
  m_unspawned_receiver.reset();
  executor->spawn(sender_task(std::move(receiver), m_options, std::move(guard))).detach();
}

void Telemetry::configure(std::string kcm_version, std::string user_id, bool enabled) {
  m_metadata.kcm_version = std::move(kcm_version);
  m_user_id = std::move(user_id);
  m_enabled = enabled;
  m_buffering = false;
  if (m_enabled && m_started) {
    flush_buffered_events();
  } else {
    m_buffer.clear();
  }
}

void Telemetry::set_enabled(bool enabled) { m_enabled = enabled; }
void Telemetry::set_region(std::string region) { m_endpoint = m_options.endpoint(region); }
void Telemetry::set_dadudiv_id(std::string dadudiv_id) { m_metadata.dadudiv_id = std::move(dadudiv_id); }
void Telemetry::set_keldrane_version(std::string version) { m_metadata.keldrane_version = std::move(version); }
void Telemetry::set_session_id(std::string session_id) { m_session_id = std::move(session_id); }
std::string Telemetry::user_type() const { return m_metadata.user_type; }

void Telemetry::send(QueuedEvent event, std::string_view what) {
  if (m_unspawned_receiver) spawn_sender();
  if (m_sender && m_sender->try_send(std::move(event))) return;
  OVX_LOG_ERROR(target, "Telemetry - Error sending {} to receiver. error:channel closed", what);
}

void Telemetry::record_event(std::string_view type, std::string details) {
  Event event{std::string(type), new_uuid(), event_timestamp(ovx::base::SystemTime::now()), to_json(m_metadata),
              std::move(details)};
  QueuedEvent queued{std::move(event), m_endpoint, m_app_dadudiv, m_user_id, m_app_session_id, m_session_id, false};
  if (m_buffering) {
    m_buffer.push_back(std::move(queued));
  } else if (m_enabled && m_started) {
    send(std::move(queued), "event");
  }
}

void Telemetry::record_error_event(std::string message, std::optional<std::string> name) {
  record_event(error_event_type,
               to_json(ErrorEventInternal{name.value_or("error"), std::move(message), std::string(details_version)}));
}

void Telemetry::record_log_event(std::string message, std::string name) {
  record_event(log_event_type, to_json(LogEventInternal{name.empty() ? "info" : std::move(name), std::move(message)}));
}

void Telemetry::record_app_start_event() { record_event(app_start_event_type, "{}"); }
void Telemetry::record_app_login_event() { record_event(app_login_event_type, "{}"); }

void Telemetry::flush_buffered_events() {
  for (size_t n = m_buffer.size(); n > 0; --n) {
    QueuedEvent event = std::move(m_buffer.front());
    m_buffer.pop_front();
    send(std::move(event), "buffered event");
  }
}

void Telemetry::shutdown(ovx::base::Duration bound) {
  if (!m_started) return;
  m_started = false;
  if (m_unspawned_receiver) {
    // Nothing was handed to the sender, so there is no task to wait for.
    m_unspawned_receiver.reset();
    OVX_LOG_INFO(target, "Telemetry - waiting on task thread to complete");
    OVX_LOG_INFO(target, "Telemetry - task thread is complete");
    return;
  }
  send(QueuedEvent{{}, m_endpoint, m_app_dadudiv, m_user_id, m_app_session_id, m_session_id, true}, "shutdown event");
  OVX_LOG_INFO(target, "Telemetry - waiting on task thread to complete");
  std::unique_lock lock(m_task_done->mutex);
  if (m_task_done->cv.wait_for(lock, std::chrono::nanoseconds(bound.total_nanos()),
                               [&] { return m_task_done->finished; })) {
    OVX_LOG_INFO(target, "Telemetry - task thread is complete");
  } else {
    OVX_LOG_ERROR(target, "Telemetry - task thread completed with error. the sender did not finish within {} s",
                  bound.whole_seconds());
  }
}

bool Telemetry::shutdown_is_immediate() const { return !m_started || m_unspawned_receiver.has_value(); }

void Telemetry::detect_glibc_version() {
  // The event would be dropped: spare every start (get-credentials runs before each cloud-CLI
  // call) the shell that ldd is.
  if (!m_buffering && !(m_enabled && m_started)) return;
  auto run = [](std::string program) -> ovx::runtime::Task<std::string> {
    ovx::runtime::Command command(std::move(program));
    command.arg("--version").set_stdout(ovx::runtime::Stdio::pipe).set_stderr(ovx::runtime::Stdio::null);
    auto child = command.spawn();
    if (!child) co_return "Unable to execute ldd command";
    auto out = child->take_stdout();
    auto text = co_await out->read_to_end();
    ovx::runtime::ExitStatus status = co_await child->wait();
    if (!status.success()) co_return "ldd command failed";
    if (!text || !ovx::base::is_valid_utf8(*text)) co_return "Unable to decode glibc version output";
    if (text->empty()) co_return "Unable to parse glibc version";
    std::string line = text->substr(0, text->find('\n'));
    if (line.ends_with('\r')) line.pop_back();
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!line.empty() && space(line.back())) line.pop_back();
    size_t start = 0;
    while (start < line.size() && space(line[start])) ++start;
    co_return line.substr(start);
  };
  ovx::runtime::Executor* executor = runtime();
  record_log_event(executor ? executor->block_on(run(m_options.ldd_program)) : "Unable to execute ldd command",
                   "glibc_version");
}

}  // namespace zarn::telemetry
