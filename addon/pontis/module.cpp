// The add-on's module: Node-API version 8, nine exports in a fixed order.
#include "pontis/exports.hpp"

namespace {

Napi::Object init(Napi::Env env, Napi::Object exports) {
  zandel_pontis::node::register_receiver(env, exports);
  zandel_pontis::node::register_producer(env, exports);
  return exports;
}

}  // namespace

NODE_API_MODULE(pontis, init)
