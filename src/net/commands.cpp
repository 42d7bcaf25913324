/*
 * Adapts the network commands to the functions that do the work. The handlers take the application
 * handle and the caller's arguments, fetch what the work needs from the handle, such as the data
 * directory, the process tree, the clock or the random source, and pass on the result or error.
 * They keep nothing between calls: folders are resolved again for each command, and pairing
 * details come from managed state. bind_network_commands ties command ids to handlers and argument
 * names.
 */
#include "net/commands.hpp"

#include <algorithm>

#include "commands/bind.hpp"
#include "core/result.hpp"
#include "net/clipboard_copy.hpp"
#include "net/item_source.hpp"
#include "net/media_download.hpp"
#include "net/network_environment.hpp"
#include "net/phone_server.hpp"
#include "net/proxy_setting.hpp"
#include "net/web_image_cache.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/result_directories.hpp"

namespace velmora::net {
namespace {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;
using OptionalText = std::optional<std::string>;

constexpr std::uint64_t kDefaultCacheTimeoutSecs = 180;
// The ceiling for a caller's time-out; the default must stay at or below it, as cache_web_image
// clamps the default too.
constexpr std::uint64_t kMaxCacheTimeoutSecs = 300;

std::string get_network_proxy(const shell::AppHandle& app) {
  return read_network_proxy_setting(shell::resolve_app_data_dir(app));
}

core::Result<std::string> set_network_proxy(const shell::AppHandle& app, const std::string& proxy) {
  return store_network_proxy_setting(shell::resolve_app_data_dir(app), proxy, app.random());
}

core::Result<std::string> get_web_image_cache_dir_command(const shell::AppHandle& app) {
  return get_web_image_cache_dir(shell::resolve_app_data_dir(app), app.process_tree().kept());
}

core::Result<std::string> set_web_image_cache_dir_command(const shell::AppHandle& app, const commands::PathArg& dir) {
  return set_web_image_cache_dir(shell::resolve_app_data_dir(app), dir, app.process_tree().kept(), app.random());
}

core::Result<std::string> relocate_web_cache_file_command(const shell::AppHandle& app, const commands::PathArg& path,
                                                          const commands::PathArg& dir) {
  return relocate_web_cache_file(shell::resolve_app_data_dir(app), path, dir, app.process_tree().kept(), app.clock());
}

// Shared by both caching commands. It leaves target_dir unset, which cache_web_image may fill in
// afterwards, and it does not check the time-out, so limits are the caller's task.
WebImageRequest web_image_request(std::string url, OptionalText name, OptionalText dir, OptionalText proxy,
                                  std::uint64_t timeout_secs) {
  WebImageRequest request;
  request.url = std::move(url);
  request.name = std::move(name);
  request.cache_dir = std::move(dir);
  request.proxy = std::move(proxy);
  request.timeout = std::chrono::seconds(timeout_secs);
  return request;
}

// A generated result is stored with the other results when a result folder
// is configured, and in the web image cache otherwise.
core::Result<std::string> cache_web_image(const shell::AppHandle& app, std::string url, OptionalText name,
                                          std::optional<commands::PathArg> dir, OptionalText proxy, std::optional<std::uint64_t> timeout_secs,
                                          std::optional<bool> generated_result) {
  // The time-out ends up between 1 and 300 seconds: a missing value becomes 180, 0 becomes 1 and
  // 900 becomes 300.
  WebImageRequest request =
      web_image_request(std::move(url), std::move(name), commands::path_text(std::move(dir)), std::move(proxy),
                        std::clamp<std::uint64_t>(timeout_secs.value_or(kDefaultCacheTimeoutSecs), 1, kMaxCacheTimeoutSecs));
  // An absent flag counts as false, so a caller that does not send it gets the plain cache
  // behaviour.
  if (generated_result.value_or(false)) {
    auto current =
        storage::configured_result_dir(shell::resolve_app_data_dir(app), app.process_tree().kept(), app.random());
    // Failing to determine the result folder ends the command; it does not fall back to the cache.
    // Having no folder configured is a different case, an empty optional inside a successful
    // result, and leaves target_dir unset.
    VELMORA_TRY(current);
    if (*current) request.target_dir = **current / "media";
  }
  return cache_web_image_file(app, request);
}

core::Result<std::string> cache_web_image_to_dir(const shell::AppHandle& app, std::string url, OptionalText name,
                                                 commands::PathArg dir, OptionalText proxy) {
  // The folder is required here and there is no time-out argument, so the default of 180 seconds
  // applies.
  return cache_web_image_file(app, web_image_request(std::move(url), std::move(name), std::move(dir.text), std::move(proxy),
                                                    kDefaultCacheTimeoutSecs));
}

// Despite the parameter's name, copy_image_source also accepts local paths, file or asset URLs and
// web addresses. It may sleep between attempts to open the clipboard and wait for a download, so
// the handler can hold its thread for many seconds.
core::Result<void> copy_image(const shell::AppHandle& app, const std::string& data_url) {
  return copy_image_source(app, data_url, *app.services().clipboard());
}

// Web sources are fetched with the downloader of the web image cache.
// The source is a path or an address: read as a path, so a NUL inside it is
// refused rather than naming the file before it.
core::Result<void> save_item_source_as_command(const shell::AppHandle& app, commands::PathArg source,
                                               commands::PathArg dest, OptionalText content, OptionalText item_type) {
  // Captures the handle by value, so the callable does not depend on the reference parameter.
  // Passing the downloader in keeps save_item_source_as free of the application handle.
  const Downloader download = [app](const MediaDownload& wanted) { return download_media_file(app, wanted); };
  return save_item_source_as({std::move(source.text), std::move(dest.text), std::move(content), std::move(item_type)},
                             download, app.process_tree().kept());
}

core::Result<std::string> get_local_ip(const shell::AppHandle& app) { return network_environment(app).local_address(); }

// Builds the address from the local IP, the port and the pairing key. Without a managed
// PhonePairing it still succeeds, with the default port and an empty key; a failure to find the
// local address is returned before the pairing state is looked at.
core::Result<std::string> get_mobile_pair_url(const shell::AppHandle& app) {
  auto address = network_environment(app).local_address();
  VELMORA_TRY(address);
  std::uint16_t port = PhonePairing::kDefaultPort;
  std::string key;
  if (const auto* pairing = app.try_state<PhonePairing>()) {
    // No address while the server failed: it would send the phone to
    // whatever else listens on the port.
    if (std::string failure = pairing->current_failure(); !failure.empty()) return core::fail(std::move(failure));
    // Port 0 means none is bound yet and keeps the default. The value is loaded once into a local,
    // so the port tested is the port used even if it changes in between.
    if (const std::uint16_t bound = pairing->port.load()) port = bound;
    key = pairing->current_key();
  }
  return phone_pairing_url(*address, port, key);
}

}  // namespace

core::Result<void> bind_network_commands(commands::CommandRegistry& registry) {
  // The names after each handler are its argument names, in the order of its parameters after the
  // application handle: six for cache_web_image, from "url" to "generatedResult". A new parameter
  // needs its name at the same position. The braced list is evaluated in full, in order, before
  // the loop starts, so a failed binding does not keep the later ones from being attempted.
  for (const core::Result<void>& bound : {
           bind<CommandId::get_network_proxy>(registry, get_network_proxy),
           bind<CommandId::set_network_proxy>(registry, set_network_proxy, "proxy"),
           bind<CommandId::get_web_image_cache_dir>(registry, get_web_image_cache_dir_command),
           bind<CommandId::set_web_image_cache_dir>(registry, set_web_image_cache_dir_command, "dir"),
           bind_blocking<CommandId::relocate_web_cache_file>(registry, relocate_web_cache_file_command, "path", "dir"),
           bind_blocking<CommandId::cache_web_image>(registry, cache_web_image, "url", "name", "dir", "proxy",
                                                     "timeoutSecs", "generatedResult"),
           bind_blocking<CommandId::cache_web_image_to_dir>(registry, cache_web_image_to_dir, "url", "name", "dir",
                                                            "proxy"),
           bind_blocking<CommandId::copy_image>(registry, copy_image, "dataUrl"),
           bind_blocking<CommandId::save_item_source_as>(registry, save_item_source_as_command, "source", "dest",
                                                         "content", "itemType"),
           bind<CommandId::get_local_ip>(registry, get_local_ip),
           bind<CommandId::get_mobile_pair_url>(registry, get_mobile_pair_url),
       }) {
    // Reports the first failure in list order; bindings that succeeded are not undone here.
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::net
