// The HTTP clients the commands make for their own requests (studio validation, downloads): the
// platform client's defaults, that is TLS with the system's roots, the proxy the process
// environment names, redirects followed (at most 10) and no time limit. Thread-safe.
#pragma once

#include "platform/http/client.hpp"

namespace zarn::commands {

// The options of such a client. The TLS configuration is built once per process and shared.
ovx::http::ClientOptions default_http_client_options();

}  // namespace zarn::commands
