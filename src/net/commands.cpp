#include "net/commands.hpp"

#include <algorithm>

#include "net/clipboard_copy.hpp"
#include "net/item_source.hpp"
#include "net/media_download.hpp"
#include "net/network_environment.hpp"
#include "net/phone_server.hpp"
#include "net/proxy_setting.hpp"
#include "net/web_image_cache.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/runtime.hpp"
#include "storage/result_directories.hpp"

namespace velmora::net {
namespace {

constexpr std::uint64_t kDefaultCacheTimeoutSecs = 180;
constexpr std::uint64_t kMaxCacheTimeoutSecs = 300;

core::Result<core::Json> as_json(core::Result<std::string> text) {
  if (!text) return core::fail(std::move(text.error()));
  return core::Json(std::move(*text));
}

// Blocking work of a task command goes to the runtime's blocking pool.
template <class F>
auto on_blocking_pool(commands::Arm& arm, F&& work) {
  return arm.app().runtime().spawn_blocking(std::forward<F>(work)).get();
}

core::Result<core::Json> get_network_proxy(commands::Arm& arm) {
  return core::Json(read_network_proxy_setting(shell::resolve_app_data_dir(arm.app())));
}

core::Result<core::Json> set_network_proxy(commands::Arm& arm) {
  auto proxy = arm.arg<std::string>("proxy");
  if (!proxy) return core::fail(std::move(proxy.error()));
  return as_json(store_network_proxy_setting(shell::resolve_app_data_dir(arm.app()), *proxy));
}

core::Result<core::Json> get_web_image_cache_dir_command(commands::Arm& arm) {
  return as_json(get_web_image_cache_dir(shell::resolve_app_data_dir(arm.app())));
}

core::Result<core::Json> set_web_image_cache_dir_command(commands::Arm& arm) {
  auto dir = arm.arg<std::string>("dir");
  if (!dir) return core::fail(std::move(dir.error()));
  return as_json(set_web_image_cache_dir(shell::resolve_app_data_dir(arm.app()), *dir));
}

core::Result<core::Json> relocate_web_cache_file_command(commands::Arm& arm) {
  auto path = arm.arg<std::string>("path");
  if (!path) return core::fail(std::move(path.error()));
  auto dir = arm.arg<std::string>("dir");
  if (!dir) return core::fail(std::move(dir.error()));
  return as_json(relocate_web_cache_file(shell::resolve_app_data_dir(arm.app()), *path, *dir,
                                         arm.app().clock()));
}

// The arguments both cache commands share; `dir` is required by the one
// that names its folder.
core::Result<WebImageRequest> web_image_request(commands::Arm& arm, bool dir_required) {
  WebImageRequest request;
  auto url = arm.arg<std::string>("url");
  if (!url) return core::fail(std::move(url.error()));
  request.url = std::move(*url);
  for (auto [key, out] : {std::pair{"name", &request.name}, std::pair{"dir", &request.cache_dir},
                          std::pair{"proxy", &request.proxy}}) {
    auto value = arm.optional_arg<std::string>(key);
    if (!value) return core::fail(std::move(value.error()));
    *out = std::move(*value);
  }
  if (dir_required) {
    auto dir = arm.arg<std::string>("dir");
    if (!dir) return core::fail(std::move(dir.error()));
    request.cache_dir = std::move(*dir);
  }
  return request;
}

core::Result<core::Json> cache_web_image(commands::Arm& arm) {
  auto request = web_image_request(arm, false);
  if (!request) return core::fail(std::move(request.error()));
  auto timeout = arm.optional_arg<std::uint64_t>("timeoutSecs");
  if (!timeout) return core::fail(std::move(timeout.error()));
  auto generated = arm.optional_arg<bool>("generatedResult");
  if (!generated) return core::fail(std::move(generated.error()));
  const std::uint64_t seconds = std::clamp<std::uint64_t>(timeout->value_or(kDefaultCacheTimeoutSecs), 1, kMaxCacheTimeoutSecs);
  request->timeout = std::chrono::seconds(seconds);
  const shell::AppHandle app = arm.app();
  return on_blocking_pool(arm, [app, request = std::move(*request), generated = generated->value_or(false)]() mutable
                                   -> core::Result<core::Json> {
    if (generated) {
      auto current = storage::configured_result_dir(shell::resolve_app_data_dir(app));
      if (!current) return core::fail(std::move(current.error()));
      if (*current) request.target_dir = **current / "media";
    }
    return as_json(cache_web_image_file(app, request));
  });
}

core::Result<core::Json> cache_web_image_to_dir(commands::Arm& arm) {
  auto request = web_image_request(arm, true);
  if (!request) return core::fail(std::move(request.error()));
  request->timeout = std::chrono::seconds(kDefaultCacheTimeoutSecs);
  const shell::AppHandle app = arm.app();
  return on_blocking_pool(arm, [app, request = std::move(*request)] { return as_json(cache_web_image_file(app, request)); });
}

core::Result<core::Json> copy_image(commands::Arm& arm) {
  auto source = arm.arg<std::string>("dataUrl");
  if (!source) return core::fail(std::move(source.error()));
  const shell::AppHandle app = arm.app();
  return on_blocking_pool(arm, [app, source = std::move(*source)]() -> core::Result<core::Json> {
    if (auto copied = copy_image_source(app, source); !copied) return core::fail(std::move(copied.error()));
    return core::Json(nullptr);
  });
}

// Web sources are fetched with the downloader of the web image cache.
core::Result<core::Json> save_item_source_as_command(commands::Arm& arm) {
  SaveItemSourceRequest request;
  auto source = arm.arg<std::string>("source");
  if (!source) return core::fail(std::move(source.error()));
  auto dest = arm.arg<std::string>("dest");
  if (!dest) return core::fail(std::move(dest.error()));
  auto content = arm.optional_arg<std::string>("content");
  if (!content) return core::fail(std::move(content.error()));
  auto item_type = arm.optional_arg<std::string>("itemType");
  if (!item_type) return core::fail(std::move(item_type.error()));
  request = {std::move(*source), std::move(*dest), std::move(*content), std::move(*item_type)};
  const Downloader download = [app = arm.app()](const MediaDownload& wanted) { return download_media_file(app, wanted); };
  auto saved = on_blocking_pool(arm, [&] { return save_item_source_as(request, download); });
  if (!saved) return core::fail(std::move(saved.error()));
  return core::Json(nullptr);
}

core::Result<core::Json> get_local_ip(commands::Arm& arm) { return as_json(network_environment(arm.app()).local_address()); }

core::Result<core::Json> get_mobile_pair_url(commands::Arm& arm) {
  auto address = network_environment(arm.app()).local_address();
  if (!address) return core::fail(std::move(address.error()));
  std::uint16_t port = PhonePairing::kDefaultPort;
  std::string key;
  if (const auto* pairing = arm.app().try_state<PhonePairing>()) {
    if (const std::uint16_t bound = pairing->port.load()) port = bound;
    key = pairing->current_key();
  }
  return core::Json(phone_pairing_url(*address, port, key));
}

}  // namespace

core::Result<void> bind_network_commands(commands::CommandRegistry& registry) {
  const std::pair<std::string_view, commands::Handler> handlers[] = {
      {"get_network_proxy", get_network_proxy},
      {"set_network_proxy", set_network_proxy},
      {"get_web_image_cache_dir", get_web_image_cache_dir_command},
      {"set_web_image_cache_dir", set_web_image_cache_dir_command},
      {"relocate_web_cache_file", relocate_web_cache_file_command},
      {"cache_web_image", cache_web_image},
      {"cache_web_image_to_dir", cache_web_image_to_dir},
      {"copy_image", copy_image},
      {"save_item_source_as", save_item_source_as_command},
      {"get_local_ip", get_local_ip},
      {"get_mobile_pair_url", get_mobile_pair_url},
  };
  for (auto& [name, handler] : handlers) {
    if (auto bound = registry.bind(name, handler); !bound) return bound;
  }
  return {};
}

}  // namespace velmora::net
