#pragma once
// Asynchronous requests: the same client as HttpClient, run on the network
// transfer threads (a pool of its own, so that slow transfers never occupy
// the runtime's task or blocking workers) and answered through a future or a
// callback.
#include <functional>
#include <future>
#include <memory>

#include "net/http_client.hpp"

namespace velmora::net {

class AsyncHttpClient {
 public:
  static core::Result<std::shared_ptr<AsyncHttpClient>> create(ClientConfig config);

  std::future<HttpResult> send(HttpRequest request) const;
  // `done` runs on a transfer thread.
  void send(HttpRequest request, std::function<void(HttpResult)> done) const;

  const ClientConfig& config() const { return client_->config(); }

 private:
  explicit AsyncHttpClient(SharedHttpClient client) : client_(std::move(client)) {}
  SharedHttpClient client_;
};

using SharedAsyncClient = std::shared_ptr<AsyncHttpClient>;

}  // namespace velmora::net
