// The telemetry client: records usage and error events cheaply under the telemetry lock and
// posts them, one JSON document per POST, from a sender task on the application's runtime.
//
// Recording builds the event at once with a snapshot of the identity fields and the endpoint,
// then buffers it (until `configure`), hands it to the sender, or drops it (telemetry disabled,
// or shut down). The sender handles one message at a time and counts any answer as delivered;
// a post that gets no answer within its limit is logged and dropped, never retried. `shutdown`
// sends a marker through the same ordered channel and waits for the sender to reach it.
//
// Every member runs with the telemetry lock held (see telemetry_events.hpp); the sender task
// never takes that lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/environment.hpp"
#include "platform/base/system_time.hpp"
#include "platform/http/stream.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/executor.hpp"
#include "src/telemetry/telemetry_events.hpp"
#include "src/telemetry/telemetry_model.hpp"

namespace zarn::telemetry {

inline constexpr std::string_view target = "zarn::telemetry";

// "https://" + the product's management host in `region` ("us-west-2" when none) +
// "/2023-10-12/telemetry".
std::string format_telemetry_endpoint(std::optional<std::string_view> region = std::nullopt);

struct QueuedEvent {
  Event event;
  std::string endpoint;
  AppDadudiv app_dadudiv;
  std::string user_id;
  std::string app_session_id;
  std::string session_id;
  bool is_shutdown = false;
};

// The TLS client's layer for the posts; its trust roots are read at the first https post.
std::shared_ptr<ovx::http::StreamLayer> telemetry_tls_layer();

struct TelemetryOptions {
  // Runs the sender task; must outlive the client's last post. Asked for at the first event
  // handed to the sender (or the first `ldd` run), so a start that sends nothing creates no
  // runtime and no worker threads.
  std::function<ovx::runtime::Executor&()> runtime;
  // Where a region's posts go; tests point it at a loopback sink.
  std::function<std::string(std::optional<std::string_view> region)> endpoint = format_telemetry_endpoint;
  // The TLS layer for https endpoints (the TLS client, trusting the system's roots, which
  // SSL_CERT_FILE and SSL_CERT_DIR may replace); null: cleartext only, and an https post fails and
  // is logged like any transport failure.
  std::shared_ptr<ovx::http::StreamLayer> tls = telemetry_tls_layer();
  // The limit of one post, connection included.
  ovx::base::Duration post_limit = ovx::base::Duration::seconds(10);
  // The web engine's version, "None" when unknown.
  std::string webview_version = "None";
  ovx::base::Environment* environment = &ovx::base::process_environment();
  // The program that reports the C library's version.
  std::string ldd_program = "ldd";
};

class Telemetry final : public TelemetryEvents {
 public:
  explicit Telemetry(TelemetryOptions options);
  ~Telemetry() override;

  void start() override;
  void configure(std::string kcm_version, std::string user_id, bool enabled) override;
  void set_enabled(bool enabled) override;
  void set_region(std::string region) override;
  void set_dadudiv_id(std::string dadudiv_id) override;
  void set_keldrane_version(std::string version) override;
  void set_session_id(std::string session_id) override;
  std::string user_type() const override;

  void record_error_event(std::string message, std::optional<std::string> name) override;
  void record_log_event(std::string message, std::string name) override;
  void record_app_start_event() override;
  void record_app_login_event() override;
  void record_event(std::string_view type, std::string details);

  // Sends the shutdown marker and waits until the sender has reached it or `bound` has passed.
  void shutdown(ovx::base::Duration bound) override;
  bool shutdown_is_immediate() const override;

  // Records the C library's version (the first line of "ldd --version") as a log event of type
  // "glibc_version", or what went wrong running it.
  void detect_glibc_version();

  // The web engine's run-time version, once the window layer that holds the engine is loaded.
  void set_webview_version(std::string version) { m_metadata.webview_version = std::move(version); }

  const Metadata& metadata() const { return m_metadata; }
  size_t buffered() const { return m_buffer.size(); }

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  void flush_buffered_events();
  void send(QueuedEvent event, std::string_view what);
  ovx::runtime::Executor* runtime();
  void spawn_sender();

  TelemetryOptions m_options;
  std::deque<QueuedEvent> m_buffer;
  std::string m_user_id{nil_uuid};
  std::string m_endpoint;
  std::string m_app_session_id;
  std::string m_session_id{nil_uuid};
  AppDadudiv m_app_dadudiv;
  Metadata m_metadata;
  std::optional<ovx::runtime::Sender<QueuedEvent>> m_sender;
  // The sender task's end of the channel until the first event is handed over: the task is
  // spawned then, and a process that never sends one starts no thread for it.
  std::optional<ovx::runtime::Receiver<QueuedEvent>> m_unspawned_receiver;
  std::shared_ptr<Done> m_task_done;
  bool m_enabled = false;
  bool m_started = false;
  bool m_buffering = true;
};

}  // namespace zarn::telemetry
