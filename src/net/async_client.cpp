/*
 * Runs the requests of a blocking client on one process-wide thread pool and answers through a
 * future or a callback. Both kinds of send copy client_ into the task and move the request there,
 * so a queued task does not refer back to the AsyncHttpClient, which may be destroyed meanwhile.
 */
#include "net/async_client.hpp"

#include "core/result.hpp"
#include "shell/blocking_pool.hpp"

namespace velmora::net {
namespace {

constexpr std::size_t kMaxTransferThreads = 64;
constexpr std::chrono::milliseconds kTransferThreadIdle{10'000};

shell::BlockingPool& transfer_threads() {
  static shell::BlockingPool pool(kMaxTransferThreads, kTransferThreadIdle);
  return pool;
}

}  // namespace

core::Result<std::shared_ptr<AsyncHttpClient>> AsyncHttpClient::create(ClientConfig config) {
  auto client = HttpClient::create(std::move(config));
  VELMORA_TRY(client);
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<AsyncHttpClient>(new AsyncHttpClient(std::move(*client)));
}

std::future<HttpResult> AsyncHttpClient::send(HttpRequest request) const {
  return transfer_threads().spawn_blocking(
      [client = client_, request = std::move(request)]() mutable { return client->send(std::move(request)); });
}

void AsyncHttpClient::send(HttpRequest request, std::function<void(HttpResult)> done) const {
  (void)transfer_threads().submit([client = client_, request = std::move(request), done = std::move(done)]() mutable {
    done(client->send(std::move(request)));
  });
}

}  // namespace velmora::net
