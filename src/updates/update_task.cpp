/*
 * Runs one application update from the check to the installer. run_app_update picks a manifest,
 * compares versions, demands a digest and sources, prepares the cache and then hands an Offer to
 * the source loop. Each source is downloaded through the updater component, which is pointed at a
 * manifest served on the loopback interface and naming only that source as its url. Network steps
 * go over the configured routes in order. RunFacts carries the members the events share, and its
 * endpoint, status and version are filled in only after a manifest is chosen. Cache failures are
 * logged and don't stop the update.
 */
#include "updates/update_task.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/deadline.hpp"
#include "core/hex.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/random.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "net/client_builders.hpp"
#include "net/json_responder.hpp"
#include "net/network_error.hpp"
#include "updates/update_cache_cleanup.hpp"
#include "updates/update_client.hpp"
#include "updates/update_package.hpp"
#include "updates/update_manifest.hpp"
#include "platform/process_tree.hpp"

namespace velmora::updates {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kDirectLabel = "直连";
// Given to the pacer that decides which received chunks send a "downloading" event.
constexpr milliseconds kDownloadEventInterval{350};
// Counted in characters, not bytes, by first_chars.
constexpr std::size_t kResponseHeadChars = 180;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : std::string(separator)) + parts[i];
  return text;
}

// Cuts between characters, so quoted text never ends inside one: two characters of "a版b" are "a版",
// four bytes.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    char32_t c = 0;
    i += core::decode_scalar_lossy(text, i, c);
  }
  return std::string(text.substr(0, i));
}

// The members every stage of the check and the attempts carry once known.
struct RunFacts {
  // Held by reference, so the environment has to outlive the run.
  const UpdateEnvironment& env;
  std::string progress_id;
  std::optional<std::string> endpoint;
  std::optional<std::uint16_t> status;
  std::optional<std::string> version;

  // Copies whatever is known so far. During the manifest search endpoint, status and version are
  // still unset, which is why that code fills them into each event itself.
  AppUpdateProgress stage(std::string name, std::string message) const {
    AppUpdateProgress p;
    p.progress_id = progress_id;
    p.stage = std::move(name);
    p.message = std::move(message);
    p.updater_kind = std::string(kUpdaterKind);
    p.manifest_endpoint = endpoint;
    p.status_code = status;
    p.version = version;
    p.current_version = env.current_version;
    return p;
  }
  void emit(const AppUpdateProgress& p) const {
    // The callback may be unset; the run then goes on without reporting.
    if (env.emit) env.emit(p);
  }
};

// A manifest that parsed and has a version, with the endpoint and status it came from; it need not
// be newer than the running version.
struct ManifestSelection {
  std::string endpoint;
  core::Json manifest;
  std::uint16_t status = 0;
};

core::Result<net::SharedHttpClient> route_client(const UpdateEnvironment& env, const UpdateRoute& route,
                                                 milliseconds timeout) {
  // The direct route takes no proxy settings at all, while a proxy route also carries the no-proxy
  // list.
  if (!route.proxy) {
    net::NetworkEnvironment network;
    network.ca_file = env.ca_file;
    return net::build_direct_http_client(timeout, network);
  }
  net::ClientConfig config;
  config.total_timeout = timeout;
  config.proxy = route.proxy;
  config.no_proxy = env.no_proxy_variable;
  config.ca_file = env.ca_file;
  auto client = net::HttpClient::create(std::move(config));
  if (!client) return core::fail("更新代理地址无效");
  return client;
}

// Asks the endpoints in order and returns the first manifest newer than the running version. A
// network failure, a status outside 200 to 299, bad JSON or a missing version is noted and the
// next endpoint is asked. The noted failures are shown only if no manifest with a version was
// found.
core::Result<ManifestSelection> fetch_update_manifest(RunFacts& facts, milliseconds check_timeout, std::ostream& log) {
  const UpdateEnvironment& env = facts.env;
  auto endpoints = read_manifest_endpoints(env.config_text, "velmora.conf.json");
  VELMORA_TRY(endpoints);
  // Cut down to whole seconds, but at least one: 1500 ms and 400 ms both become 1 s.
  const milliseconds timeout = std::max(std::chrono::duration_cast<std::chrono::seconds>(check_timeout),
                                        std::chrono::seconds(1));
  std::vector<std::string> failures;
  std::optional<ManifestSelection> fallback;
  for (const core::Url& url : *endpoints) {
    const std::string endpoint = url.href();
    AppUpdateProgress request = facts.stage("manifest-request", "请求 manifest: " + endpoint);
    request.manifest_endpoint = endpoint;
    // Status and version belong to an answer, which a request doesn't have yet.
    request.status_code.reset();
    request.version.reset();
    facts.emit(request);
    log << "[app-update] updater=" << kUpdaterKind << " manifest endpoint=" << endpoint << '\n';

    std::optional<net::HttpResponse> response;
    std::vector<std::string> route_failures;
    for (const UpdateRoute& route : env.routes) {
      auto client = route_client(env, route, timeout);
      if (!client) {
        // Replaces the failures of earlier routes, so only the unusable proxy is reported for this
        // endpoint.
        route_failures = {client.error()};
        break;
      }
      net::HttpRequest get = net::get_request(endpoint);
      // Limits the manifest body to 1 MiB.
      get.max_body_bytes = std::uint64_t{1} << 20;
      net::HttpResult sent = (*client)->send(std::move(get));
      if (sent) {
        // Any HTTP answer, a 404 too, shows that the route works, so no other route is tried for
        // this endpoint.
        response = std::move(*sent);
        break;
      }
      route_failures.push_back("线路=" + route.label + "；" + net::classify_network_error(sent.error()));
      const auto stage = sent.error().stage;
      // Only a timeout or a failed connection leads to the next route; other failures end the
      // attempts at this endpoint.
      if (stage != net::NetworkStage::timeout && stage != net::NetworkStage::connect) break;
    }
    if (!response) {
      const std::string failure = "manifest 请求失败：" + endpoint + "；" + join(route_failures, "；");
      log << "[app-update] " << failure << '\n';
      failures.push_back(failure);
      continue;
    }
    // Brought into the range of the 16-bit event member before the conversion.
    const auto status = static_cast<std::uint16_t>(std::clamp<long>(response->status, 0, 65535));
    AppUpdateProgress answered = facts.stage("manifest-response", "manifest HTTP 状态码: " + std::to_string(status));
    answered.manifest_endpoint = endpoint;
    answered.status_code = status;
    answered.version.reset();
    facts.emit(answered);
    log << "[app-update] manifest endpoint=" << endpoint << " http_status=" << status << '\n';
    if (status < 200 || status > 299) {
      failures.push_back("manifest 请求失败：" + endpoint + "；HTTP 状态码: " + std::to_string(status));
      continue;
    }
    auto manifest = core::parse_json(response->body);
    if (!manifest) {
      // The start of the body shows what came in place of JSON, such as an HTML page.
      failures.push_back("manifest 不是合法 JSON：" + endpoint + "；原始错误: " + manifest.error() +
                         "；响应开头: " + first_chars(response->body, kResponseHeadChars));
      continue;
    }
    const auto version = manifest_version(*manifest);
    AppUpdateProgress parsed = facts.stage("manifest-json-ok", "manifest JSON 解析成功");
    parsed.manifest_endpoint = endpoint;
    parsed.status_code = status;
    // May still be unset here; the event then carries null and the check below turns it into a
    // failure.
    parsed.version = version;
    facts.emit(parsed);
    log << "[app-update] manifest json parse ok endpoint=" << endpoint << '\n';
    if (!version) {
      failures.push_back("manifest 格式不符合预期：缺少 version 字段 " + endpoint);
      continue;
    }
    auto order = compare_versions(*version, env.current_version);
    VELMORA_TRY(order);
    ManifestSelection selection{endpoint, std::move(*manifest), status};
    // The first newer manifest wins, and later endpoints aren't asked even if they might offer a
    // higher version.
    if (*order == std::strong_ordering::greater) return selection;
    // Keeps the highest version among those that aren't newer, the earlier one on a tie. With 1.5
    // running and endpoints offering 1.3, 1.5 and 1.4, the fallback goes from 1.3 to 1.5 and stays
    // there.
    bool replace = !fallback;
    if (fallback) {
      const auto old_version = manifest_version(fallback->manifest);
      auto newer = compare_versions(*version, old_version.value_or(""));
      replace = newer && *newer == std::strong_ordering::greater;
    }
    if (replace) fallback = std::move(selection);
    log << "[app-update] manifest version " << *version << " from " << endpoint << " is not newer than current "
        << env.current_version << "; trying next endpoint\n";
  }
  // One readable manifest is enough for an "up to date" answer, even if other endpoints failed.
  if (fallback) return std::move(*fallback);
  return core::fail("manifest 请求失败：所有 endpoint 均不可用或不是合法 JSON。\n" + join(failures, "\n"));
}

// A loopback listener on a free port, non-blocking, and its manifest URL.
struct LoopbackListener {
  // The struct has no destructor, so the descriptor stays open until the code that receives it
  // deals with it.
  int fd = -1;
  std::string url;
};

core::Result<LoopbackListener> open_loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads which one it was.
  address.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    // The reason is saved first because close may change errno.
    const std::string reason = std::strerror(errno);
    // The socket call itself may have failed, and then there is nothing to close.
    if (fd >= 0) ::close(fd);
    return core::fail("启动本地更新配置服务失败: " + reason);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return core::fail("读取本地更新配置服务地址失败: " + reason);
  }
  return LoopbackListener{fd, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json"};
}

// The updater's handle and the bytes belong together: install_update needs both.
struct Downloaded {
  UpdateHandle handle;
  std::vector<std::uint8_t> bytes;
};

// One source through the updater component, over each route in turn.
core::Result<Downloaded> download_update_from_source(const RunFacts& facts, UpdateTimeouts timeouts,
                                                     const core::Json& manifest, const UpdateSource& source,
                                                     const MinisignPublicKey& key, std::ostream& log) {
  // For each route this serves the local manifest, lets the updater check it and then downloads.
  // Only a network failure during the download moves on to the next route; every other failure
  // ends the work on this source.
  const UpdateEnvironment& env = facts.env;
  // These events leave out the updater kind, endpoint, status and current version, so those
  // members are null in the payload.
  const auto source_stage = [&](std::string name, std::string message, std::uint64_t loaded, std::uint64_t total) {
    AppUpdateProgress p;
    p.progress_id = facts.progress_id;
    p.stage = std::move(name);
    p.message = std::move(message);
    p.version = facts.version;
    p.set_source(source);
    p.loaded = loaded;
    p.total = total;
    facts.emit(p);
  };
  // Written once and served again for each route, since only the connection differs between them.
  const std::string manifest_text = core::write_json(local_manifest(manifest, source.href()));
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < env.routes.size(); ++i) {
    const UpdateRoute& route = env.routes[i];
    if (route.proxy) {
      net::ClientConfig probe;
      probe.proxy = route.proxy;
      // The client is built only to see whether the proxy address is usable and is then dropped. A
      // bad address fails the source before a listener or thread exists.
      if (!net::HttpClient::create(std::move(probe))) return core::fail(route.label + "地址无效");
    }
    auto listener = open_loopback_listener();
    VELMORA_TRY(listener);
    std::thread service = net::start_json_responder(*env.tree, listener->fd, manifest_text);
    log << "[app-update] local_manifest=" << listener->url << " selected_download_url=" << source.href() << '\n';

    UpdaterOptions options;
    // The updater component asks the loopback address, so it sees the rewritten manifest and not
    // the remote one.
    options.endpoint = listener->url;
    options.timeout = timeouts.check;
    options.settings = updater_client_settings(route.proxy, env.no_proxy_variable);
    options.ca_file = env.ca_file;
    auto checked = check_for_update(options, env.current_version);
    // Joined before the result is looked at, because the returns below would otherwise destroy a
    // running std::thread and end the program.
    service.join();
    if (!checked) return core::fail("检查更新源 " + source.label + " 失败: " + checked.error());
    // The check worked but offered nothing to install, which counts as a failure of this source.
    if (!*checked) return core::fail("更新源 " + source.label + " 未返回可安装版本");
    UpdateHandle handle = std::move(**checked);
    // The check ran under its own shorter limit; the handle now gets the one for the download.
    handle.timeout = timeouts.download;

    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> total{0};
    core::Pacer progress(kDownloadEventInterval);
    const auto on_chunk = [&](std::uint64_t chunk, std::optional<std::uint64_t> announced) {
      const std::uint64_t before = received.load();
      // The sum stops at the maximum instead of wrapping: with 5 left to the maximum, a chunk of
      // 10 gives UINT64_MAX.
      const std::uint64_t now_received = before > UINT64_MAX - chunk ? UINT64_MAX : before + chunk;
      received = now_received;
      // A chunk without an announced length leaves the last known total; 0 means unknown.
      if (announced) total = *announced;
      // With no total known the end can't be recognised, so the comparison counts only above 0.
      const bool reached = total.load() > 0 && now_received >= total.load();
      if (progress.due(reached)) {
        source_stage("downloading", "正在从 " + source.label + " 下载更新包", now_received, total.load());
      }
    };
    const auto on_finish = [&] {
      source_stage("download-finished", source.label + " 下载完成，正在校验", received.load(), total.load());
    };
    auto bytes = download_update(handle, key, on_chunk, on_finish, env.ca_file);
    if (bytes) return Downloaded{std::move(handle), std::move(*bytes)};
    failures.push_back("下载更新源 " + source.label + " 失败（" + route.label + "）: " + bytes.error().reason);
    // A failure that isn't a network one, or the last route, ends the loop with the failures
    // gathered so far.
    if (!bytes.error().network || i + 1 == env.routes.size()) break;
    // Zero counts set the page's progress back to 0 before the next route starts over.
    source_stage("source-started", route.label + "连接中断，正在切换线路重试 " + source.label, 0, 0);
  }
  return core::fail(join(failures, "；"));
}

// Everything the source loop needs. sha256 is always filled, sources isn't empty by the time the
// loop starts, and size is optional. reserved is set only if cache is, because registering without
// a cache gives no path.
struct Offer {
  ManifestSelection selection;
  std::string version;
  std::string sha256;
  std::optional<std::uint64_t> size;
  std::vector<UpdateSource> sources;
  std::optional<UpdateCache> cache;
  std::optional<std::filesystem::path> reserved;  // the package's place in the cache
};

// A cache step that may fail: the failure is one line and the run goes on.
void cache_step(std::ostream& log, std::string_view failure_line, const core::Result<void>& done) {
  if (!done) log << "[update-cache] " << failure_line << done.error() << '\n';
}

// The installer's own working folder: the cache's, else a fresh one in the
// system temporary folder that is removed afterwards.
struct InstallerFolder {
  std::filesystem::path path;
  // When false, the caller removes the folder after the installer call.
  bool managed = false;
  // True only when the original variables were saved, so redirection never happens without a
  // record to go back to.
  bool redirect_temp = false;
};

core::Result<InstallerFolder> installer_folder(Offer& offer, core::Random& random, std::ostream& log) {
  // Both are needed: a cache without a reserved package also leads to the temporary folder below.
  if (offer.cache && offer.reserved) {
    cache_step(log, "mark install-ready package for cleanup failed: ",
               mark_package_install_ready(*offer.cache, *offer.reserved, offer.version));
    auto prepared = prepare_installer_directory(*offer.cache, offer.version, random);
    if (prepared) {
      // Saved for an instance the installer starts with its environment.
      const ProcessEnvironment environment;
      // Taken before the installer runs, while this process still has its own TEMP, TMP and
      // TMPDIR.
      const auto recorded = record_installer_temp_environment(*offer.cache, environment);
      cache_step(log, "record installer temp environment failed; continuing without temp redirect: ", recorded);
      return InstallerFolder{*prepared, true, recorded.has_value()};
    }
    log << "[update-cache] prepare managed installer directory failed; continuing with velmora default temp "
           "directory: "
        << prepared.error() << '\n';
  }
  std::error_code no_temp;
  // mkdtemp replaces the six X in place, so the text must be writable and afterwards holds the
  // path of the new folder.
  std::string pattern = (std::filesystem::temp_directory_path(no_temp) / "velmora-update-XXXXXX").string();
  if (no_temp || !::mkdtemp(pattern.data())) {
    return core::fail(std::string("create installer folder failed: ") + std::strerror(errno));
  }
  return InstallerFolder{pattern, false, false};
}

core::Result<AppUpdateOutcome> install_app_update_from_sources(RunFacts& facts, UpdateTimeouts timeouts,
                                                               Offer& offer, std::ostream& log) {
  // Tries the sources in order until one passes the size and digest checks. That source is
  // installed, and the run ends with the installer's result, good or bad. A failure before that
  // point only leads on to the next source.
  const UpdateEnvironment& env = facts.env;
  // Built on facts.stage, so unlike the events during the download these also carry endpoint,
  // status and current version.
  const auto source_stage = [&](const UpdateSource& source, std::string name, std::string message) {
    AppUpdateProgress p = facts.stage(std::move(name), std::move(message));
    p.available = true;
    p.set_source(source);
    p.selected_url = source.href();
    p.total = offer.size.value_or(0);
    return p;
  };
  // A key that can't be read isn't fatal here; the loop reports it as the failure of each source,
  // so the page gets the usual events.
  auto key = parse_minisign_public_key([&]() -> std::string {
    auto document = core::parse_json(env.config_text);
    if (!document) return {};
    const core::Json* pubkey = nullptr;
    if (auto plugins = document->find("plugins"); plugins != document->end() && plugins->is_object()) {
      if (auto updater = plugins->find("updater"); updater != plugins->end() && updater->is_object()) {
        if (auto found = updater->find("pubkey"); found != updater->end()) pubkey = &*found;
      }
    }
    return pubkey && pubkey->is_string() ? pubkey->get<std::string>() : std::string();
  }());

  std::vector<std::string> failures;
  const std::size_t n = offer.sources.size();
  for (std::size_t i = 0; i < n; ++i) {
    const UpdateSource& source = offer.sources[i];
    const std::string position = std::to_string(i + 1) + "/" + std::to_string(n);
    facts.emit(source_stage(source, "source-started", "尝试更新源 " + position + "：" + source.label));
    log << "[app-update] selected download url source " << position << ": " << source.label << " <" << source.href()
        << ">\n";
    // Logs the failure, sends the event and remembers the message for the summary. The message is
    // moved only in the last step, after the log and the event have used it.
    const auto fail_source = [&](std::string message, std::string reason, std::uint64_t total) {
      log << "[app-update] " << message << '\n';
      AppUpdateProgress p = source_stage(source, "source-failed", message);
      p.error_message = std::move(reason);
      p.total = total;
      facts.emit(p);
      failures.push_back(std::move(message));
    };
    if (!key) {
      fail_source("更新源 " + source.label + " 失败: 更新公钥不可用: " + key.error(), key.error(),
                  offer.size.value_or(0));
      continue;
    }
    auto downloaded = download_update_from_source(facts, timeouts, offer.selection.manifest, source, *key, log);
    if (!downloaded) {
      fail_source("更新源 " + source.label + " 失败: " + downloaded.error(), downloaded.error(),
                  offer.size.value_or(0));
      continue;
    }
    if (offer.cache && offer.reserved) {
      // The cached file is a copy: the checks and the installer below work on the bytes in memory,
      // so a failed store changes nothing for them.
      cache_step(log, "store downloaded update package failed; continuing with verified in-memory package: ",
                 store_update_package(*offer.cache, *offer.reserved, downloaded->bytes));
    }
    const std::uint64_t length = downloaded->bytes.size();
    // Compared only when the manifest gives a size; the digest below is compared in every case.
    if (offer.size && *offer.size != length) {
      const std::string message = "更新源 " + source.label + " 文件大小不匹配，期望 " + std::to_string(*offer.size) +
                                  " 字节，实际 " + std::to_string(length) + " 字节";
      fail_source(message, message, *offer.size);
      continue;
    }
    const std::string actual = core::to_hex_lower(core::sha256(downloaded->bytes));
    // Both sides are lower-case hex, as the manifest reader has already lowered and stripped its
    // text. An expected digest of the wrong length simply never matches.
    if (actual != offer.sha256) {
      const std::string message =
          "更新源 " + source.label + " SHA256 校验失败，期望 " + offer.sha256 + "，实际 " + actual;
      // Without a size in the manifest the event shows the received length as the total.
      fail_source(message, message, offer.size.value_or(length));
      continue;
    }
    AppUpdateProgress verified = source_stage(source, "sha256-verified", source.label + " SHA256 校验通过");
    // With no size, or a matching one, loaded equals total and the payload's progress is 1.
    verified.loaded = length;
    verified.total = offer.size.value_or(length);
    facts.emit(verified);

    AppUpdateProgress installing = verified;
    installing.stage = "installing";
    installing.message = "更新包校验通过，正在安装";
    facts.emit(installing);
    log << "[app-update] installing update " << offer.version << " from " << source.label << '\n';

    // The installer's own working folder; its TEMP, TMP and TMPDIR name it.
    auto folder = installer_folder(offer, *env.random, log);
    // A folder that couldn't be made becomes an installation error, so both cases share the
    // handling below. The folder is passed a second time, as the redirected temporary path, only
    // if the original variables were saved.
    core::Result<void> installed =
        folder ? install_update(*env.tree, downloaded->handle, downloaded->bytes, env.installer, folder->path,
                                folder->redirect_temp ? std::optional(folder->path) : std::nullopt)
               : std::unexpected(folder.error());
    // A managed folder is recorded in the cache and left to its clean-up; the other kind is
    // removed here whether or not the installation worked.
    if (folder && !folder->managed) {
      std::error_code ignored;
      std::filesystem::remove_all(folder->path, ignored);
    }
    // A failed installation ends the run, and the remaining sources aren't tried.
    if (!installed) {
      const std::string message = "安装更新失败: " + installed.error();
      log << "[app-update] " << message << '\n';
      AppUpdateProgress failed = source_stage(source, "install-failed", message);
      failed.error_message = installed.error();
      facts.emit(failed);
      if (offer.cache) {
        // The three marks are cleared before the clean-up, so it works on a state without an
        // active package, folder or environment record.
        cache_step(log, "clear failed install active package failed: ", clear_active_package(*offer.cache));
        cache_step(log, "clear failed installer directory failed: ", clear_active_installer_dir(*offer.cache));
        cache_step(log, "clear failed installer environment record failed: ",
                   clear_installer_temp_environment(*offer.cache));
        clean_update_cache(*offer.cache, log);
      }
      return core::fail(message);
    }
    // After success only the marks are cleared. No clean-up runs here, and the package remains
    // listed for a later one.
    if (offer.cache) {
      cache_step(log, "clear installed active package failed: ", clear_active_package(*offer.cache));
      cache_step(log, "clear installed active installer directory failed: ", clear_active_installer_dir(*offer.cache));
      cache_step(log, "clear installed environment record failed: ", clear_installer_temp_environment(*offer.cache));
    }
    return AppUpdateOutcome{true, offer.version, true};
  }
  // Reached only when every source has failed before installation.
  if (offer.cache) {
    cache_step(log, "clear abandoned active package failed: ", clear_active_package(*offer.cache));
    clean_update_cache(*offer.cache, log);
  }
  std::string message = "所有更新源均下载失败，已取消安装。";
  // One line for each failed source, in the order they were tried.
  for (const std::string& failure : failures) message += "\n- " + failure;
  return core::fail(message);
}

}  // namespace

// Holds given values within 1 to 120 seconds for the check and 5 to 900 seconds for the download:
// a check of 500 ms becomes 1000 ms. A missing value keeps the default of UpdateTimeouts.
UpdateTimeouts bounded_timeouts(std::optional<std::uint64_t> check_ms, std::optional<std::uint64_t> download_ms) {
  UpdateTimeouts timeouts;
  if (check_ms) timeouts.check = milliseconds(std::clamp<std::uint64_t>(*check_ms, 1'000, 120'000));
  if (download_ms) timeouts.download = milliseconds(std::clamp<std::uint64_t>(*download_ms, 5'000, 900'000));
  return timeouts;
}

// The order is the order of attempts: the effective proxy, then perhaps the system proxy, and the
// direct connection last. The list is therefore never empty.
std::vector<UpdateRoute> update_request_routes(const std::optional<net::EffectiveProxy>& proxy,
                                               const std::optional<std::string>& system_proxy) {
  std::vector<UpdateRoute> routes;
  if (proxy) {
    const std::string_view label = proxy->source == net::ProxySource::setting   ? "应用手动代理"
                                   : proxy->source == net::ProxySource::system  ? "Windows 系统代理"
                                   : proxy->source == net::ProxySource::environment ? "环境变量代理"
                                                                                    : "请求指定代理";
    routes.push_back({std::string(label), proxy->url});
    // The system proxy is a second chance only behind a manually set one, and only if its address
    // differs; otherwise the same route would be tried twice.
    if (proxy->source == net::ProxySource::setting && system_proxy && *system_proxy != proxy->url) {
      routes.push_back({"Windows 系统代理", *system_proxy});
    }
  }
  routes.push_back({std::string(kDirectLabel), std::nullopt});
  return routes;
}

// Works on a copy, so the selected manifest keeps its own URLs for the next source. The top-level
// url and that of every platform entry become the given one, and all other members stay as they
// were.
core::Json local_manifest(const core::Json& manifest, const std::string& source_url) {
  core::Json local = manifest;
  if (!local.is_object()) return local;
  local["url"] = source_url;
  if (auto platforms = local.find("platforms"); platforms != local.end() && platforms->is_object()) {
    for (auto& [key, entry] : platforms->items()) {
      if (entry.is_object()) entry["url"] = source_url;
    }
  }
  return local;
}

// The steps build on each other: the manifest gives the version, the comparison decides whether to
// go on, and the digest and sources are read before the cache is opened. An early return therefore
// leaves the cache untouched.
core::Result<AppUpdateOutcome> run_app_update(const UpdateEnvironment& env, std::string progress_id,
                                              UpdateTimeouts timeouts, std::ostream& log) {
  const std::string_view trimmed = core::trim_unicode(progress_id);
  // A blank id becomes "app-update", so every event has an id the page can match.
  RunFacts facts{env, trimmed.empty() ? std::string("app-update") : std::string(trimmed), {}, {}, {}};
  facts.emit(facts.stage("checking", "正在检查更新（自定义多源 updater）"));
  log << "[app-update] updater=" << kUpdaterKind << " current_version=" << env.current_version << '\n';

  auto selection = fetch_update_manifest(facts, timeouts.check, log);
  VELMORA_TRY(selection);
  // From here on every event made by facts.stage carries the endpoint and status of the chosen
  // manifest.
  facts.endpoint = selection->endpoint;
  facts.status = selection->status;
  // Sends the event and returns the same text as the error. available is unset while the versions
  // are still uncompared and true afterwards.
  const auto format_failed = [&](const std::string& message, std::optional<bool> available) {
    AppUpdateProgress p = facts.stage("manifest-format-failed", message);
    p.error_message = message;
    p.available = available;
    facts.emit(p);
    return core::fail(message);
  };

  const auto version = manifest_version(selection->manifest);
  if (!version) return format_failed("manifest 格式不符合预期：缺少 version 字段", std::nullopt);
  facts.version = version;
  // Compared again because the search may return a fallback that isn't newer and doesn't say which
  // kind it returned.
  auto order = compare_versions(*version, env.current_version);
  if (!order) {
    AppUpdateProgress p = facts.stage("version-compare-failed", order.error());
    p.error_message = order.error();
    facts.emit(p);
    return std::unexpected(order.error());
  }
  const bool newer = *order == std::strong_ordering::greater;
  AppUpdateProgress compared = facts.stage("version-compared", "版本比较完成：远端 " + *version + " / 本地 " +
                                                                   env.current_version + " / 有新版本: " +
                                                                   (newer ? "是" : "否"));
  compared.available = newer;
  facts.emit(compared);
  log << "[app-update] manifest endpoint=" << selection->endpoint << " parsed_version=" << *version
      << " current_version=" << env.current_version << " has_update=" << (newer ? "true" : "false") << '\n';
  if (!newer) {
    AppUpdateProgress p = facts.stage("up-to-date", "当前已是最新版本");
    p.available = false;
    facts.emit(p);
    return AppUpdateOutcome{false, *version, false};
  }

  // The digest is required before anything is downloaded, since it is what the package is checked
  // against.
  const auto sha256 = manifest_asset_sha256(selection->manifest);
  if (!sha256) {
    return format_failed(
        "manifest 格式不符合预期：更新配置缺少 sha256，已拒绝安装。自定义多源 updater 不能用 signature 替代 sha256。",
        true);
  }
  // The selection is moved into the offer, so later code reads the manifest from there. version
  // and sha256 are copies and remain usable.
  Offer offer{std::move(*selection), *version, *sha256, {}, {}, {}, {}};
  offer.size = manifest_asset_size(offer.selection.manifest);
  offer.sources = manifest_platform_urls(offer.selection.manifest, log);
  if (offer.sources.empty()) {
    return format_failed(
        "manifest 格式不符合预期：更新配置没有可用下载地址 urls / platforms.windows-x86_64.url / url", true);
  }
  std::vector<std::string> urls;
  for (const UpdateSource& source : offer.sources) urls.push_back(source.href());
  log << "[app-update] manifest fields ok endpoint=" << offer.selection.endpoint << " version=" << *version
      << " sha256=" << *sha256 << " size=" << (offer.size ? std::to_string(*offer.size) : "none")
      << " urls=" << join(urls, ", ") << '\n';
  AppUpdateProgress found = facts.stage("found", "发现新版本 " + *version + "，准备下载");
  found.available = true;
  found.total = offer.size.value_or(0);
  facts.emit(found);

  auto opened = resolve_update_cache_dir(env.local_data_dir ? core::Result<std::filesystem::path>(*env.local_data_dir)
                                                            : core::fail("the local data folder is unknown"),
                                         log, env.tree->kept(), *env.random);
  // The cache is optional: without it there is no reserved path, the package stays in memory and
  // the installer gets a temporary folder.
  if (!opened) {
    log << "[update-cache] initialization before download failed: " << opened.error() << '\n';
  } else {
    offer.cache = std::move(*opened);
    // Marks left by an interrupted run are dropped before the clean-up, so the old package and
    // folder no longer count as active.
    cache_step(log, "clear stale active package before download failed: ", clear_active_package(*offer.cache));
    cache_step(log, "clear stale installer directory before download failed: ",
               clear_active_installer_dir(*offer.cache));
    clean_update_cache(*offer.cache, log);
  }
  // Registered after the clean-up, so this run's new entry isn't among those it looks at.
  offer.reserved =
      register_active_update_package(offer.cache ? &*offer.cache : nullptr, *version, *env.random, log);
  return install_app_update_from_sources(facts, timeouts, offer, log);
}

}  // namespace velmora::updates
