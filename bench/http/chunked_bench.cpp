// What a chunked body costs the HTTP/1.1 response parser: 4 MiB of body in chunks of 1 byte
// ("1\r\nx\r\n", six wire bytes a body byte), 7 bytes and 16 KiB, fed in 16 KiB reads as the
// client reads them, each data event appended to one piece as the client's body loop joins the
// chunks in hand. Reported as body and wire bytes per second: a server that sends endless small
// chunks costs the client the first rows' time for each byte it sends.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "../bench_main.hpp"
#include "platform/http/h1_parser.hpp"

namespace {

using ovx::http::h1::ResponseParser;

std::string chunked_response(size_t body, size_t chunk) {
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[24];
  for (size_t at = 0; at < body; at += chunk) {
    const size_t n = std::min(chunk, body - at);
    wire += std::string_view(size, static_cast<size_t>(std::snprintf(size, sizeof size, "%zx\r\n", n)));
    wire.append(n, 'x');
    wire += "\r\n";
  }
  return wire + "0\r\n\r\n";
}

void BM_chunked_body(benchmark::State& state) {
  constexpr size_t body = 4 << 20, read = 16 * 1024;
  const std::string wire = chunked_response(body, static_cast<size_t>(state.range(0)));
  ResponseParser parser;
  std::string piece;
  for (auto _ : state) {
    parser.start();
    piece.clear();
    bool done = false;
    for (size_t at = 0; at < wire.size() && !done; at += read) {
      std::string_view in = std::string_view(wire).substr(at, read);
      for (;;) {
        const ResponseParser::Event e = parser.next(in);
        if (e == ResponseParser::Event::data) {
          piece += parser.body();
          continue;
        }
        if (e == ResponseParser::Event::head) continue;
        done = e != ResponseParser::Event::need_more;
        break;
      }
    }
    if (piece.size() != body) state.SkipWithError("the body came out wrong");
    benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body));
  state.counters["wire_bytes_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * wire.size()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_chunked_body)->Arg(1)->Arg(7)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return ovx_bench::run_benchmarks(argc, argv, "the parser's portable code (no kernels)");
}
