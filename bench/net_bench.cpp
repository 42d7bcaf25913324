// A compression bomb read through the HTTP client: one answer that decodes to
// range(0) MiB of text from about a thousandth of that on the wire, fetched
// into memory by a request that names no bound, as most callers make them.
// Reports the growth of the peak resident size against the transport's
// default decoded bound (target: at most twice the bound, the most a string
// growing up to it can hold while it moves), whether the answer was refused,
// and how much of the stream the server managed to send before the client
// stopped reading.
#include <benchmark/benchmark.h>

#include <chrono>

#include "net/http_client.hpp"
#include "support/peak_resident.hpp"
#include "support_net/gzip_bomb.hpp"

namespace {

using velmora::bench::clear_peak_resident;
using velmora::bench::peak_resident_mib;

void BM_GzipBombPeakMemory(benchmark::State& state) {
  const velmora::test::GzipBombShape shape{
      .prefix = "", .filler_mib = static_cast<std::uint64_t>(state.range(0)), .suffix = ""};
  velmora::test::GzipBombServer server(shape, "text/plain");
  velmora::net::ClientConfig config;
  config.total_timeout = std::chrono::minutes(5);
  auto client = velmora::net::HttpClient::create(config);
  if (!client) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  double growth = 0;
  bool refused = false;
  for (auto _ : state) {
    clear_peak_resident();
    const double before = peak_resident_mib();
    const auto answer = (*client)->send(velmora::net::get_request(server.url("/bomb")));
    growth = peak_resident_mib() - before;
    refused = !answer && answer.error().stage == velmora::net::NetworkStage::body;
  }
  server.wait_until_done();
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["decoded_mib"] = static_cast<double>(shape.filler_mib);
  state.counters["peak_growth_mib"] = growth;
  state.counters["bound_mib"] = static_cast<double>(velmora::net::kDefaultMaxBodyBytes) / kMiB;
  state.counters["refused"] = refused ? 1 : 0;
  state.counters["wire_sent_mib"] = static_cast<double>(server.body_bytes_sent()) / kMiB;
  state.counters["wire_total_mib"] = static_cast<double>(velmora::test::GzipBomb(shape).compressed_size()) / kMiB;
}
// 1 GiB and 16 GiB decoded: the peak is the bound's, not the bomb's.
BENCHMARK(BM_GzipBombPeakMemory)->Arg(1024)->Arg(16 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
