/*
 * Finds, fetches and installs an update in three steps joined by UpdateHandle. check_for_update
 * turns the manifest into a handle; download_update follows the handle's address and returns the
 * bytes only once the signature and the signed version have passed; install_update writes bytes to
 * disk and runs the installer on them. No state is kept between the calls, and install_update
 * verifies nothing itself, so its caller must pass the bytes download_update returned, with the
 * same handle.
 */
#include "updates/update_client.hpp"

#include "net/updater_client_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "net/http_status_text.hpp"
#include "platform/durable_files.hpp"
#include "platform/captured_run.hpp"
#include "updates/update_manifest.hpp"
#include "updates/update_package.hpp"

namespace velmora::updates {
namespace {

// The package is held in memory whole; a larger answer is refused.
constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;
// 1,048,576 bytes; the manifest is read whole before it is parsed.
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
// The closing comma lets the NO_PROXY value be appended directly, so loopback hosts stay exempt
// whatever that variable holds.
constexpr std::string_view kLoopbackExemptions = "127.0.0.1,localhost,::1,";

net::ClientConfig client_config(const UpdaterClientSettings& settings, std::chrono::milliseconds total,
                                const std::optional<std::filesystem::path>& ca_file) {
  net::ClientConfig config;
  config.total_timeout = total;
  config.max_redirects = 10;
  config.ca_file = ca_file;
  return apply_updater_client_settings(settings, std::move(config));
}

std::optional<std::string> entry_text(const core::Json& entry, const char* key) {
  const auto found = entry.find(key);
  // A missing key and a value of another type look alike to the caller: "url": 5 is reported as no
  // url.
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool is_network_failure(const net::HttpError& error) {
  // Tested before the stage: a refusal by body_sink is this code's own decision, and an oversized
  // package must not pass for a broken connection that another route could cure.
  if (error.sink_failed) return false;
  return error.stage == net::NetworkStage::timeout || error.stage == net::NetworkStage::connect ||
         error.stage == net::NetworkStage::body;
}

core::Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // O_EXCL makes the open fail when the name already exists, even as a link, so the package goes
  // only into a file created here. A leftover package of the same name therefore fails the install
  // instead of being overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail(std::string(std::strerror(errno)) + ": " + path.string());
  if (auto written = platform::write_all(fd, bytes); !written) {
    ::close(fd);
    return core::fail(written.error() + ": " + path.string());
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return core::fail(std::string(std::strerror(errno)));
  return {};
}

std::string size_bound_text(const std::optional<std::uint64_t>& size, std::uint64_t limit) {
  const std::string bytes = std::to_string(limit) + " bytes";
  // Names the bound that applied. A manifest size of 5000000 gives that same limit and is named as
  // the manifest's; with no size, or one above 1 GiB, the limit is kMaxPackageBytes and the text
  // speaks of the largest package.
  return size && *size == limit ? "the manifest's size of " + bytes : "the largest package of " + bytes;
}

// The signature binds the package to a version: a validly signed older
// package offered under a newer manifest version is refused.
core::Result<void> check_signed_version(std::string_view trusted_comment, const UpdateHandle& handle) {
  // The trusted comment means something only after verify_minisign has accepted it, so this check
  // must follow that call.
  const auto signed_version = trusted_comment_field(trusted_comment, "version");
  if (!signed_version) return core::fail("the package's signature names no version");
  if (*signed_version != handle.version) {
    return core::fail("the package is signed for version " + std::string(*signed_version) +
                      ", not for the offered version " + handle.version);
  }
  // Measured again on the signed version, so the result does not depend on how the handle was
  // filled. A version that cannot be compared is refused like an older one.
  const auto order = compare_versions(*signed_version, handle.installed_version);
  if (!order || *order != std::strong_ordering::greater) {
    return core::fail("the package is signed for version " + std::string(*signed_version) +
                      ", which is not newer than the installed version " + handle.installed_version);
  }
  return {};
}

}  // namespace

UpdaterClientSettings updater_client_settings(std::optional<std::string> proxy, std::string_view no_proxy_variable) {
  return UpdaterClientSettings{std::move(proxy), std::string(kLoopbackExemptions) + std::string(no_proxy_variable)};
}

net::ClientConfig apply_updater_client_settings(const UpdaterClientSettings& settings, net::ClientConfig config) {
  // The time-outs and the proxy rule are the network layer's, shared with
  // every other client the updater's settings apply to.
  net::UpdaterClientSettings route;
  // The exemptions travel only with a proxy; the direct route leaves route.proxy empty and needs
  // none.
  if (settings.proxy) route.proxy = net::UpdaterProxy{*settings.proxy, settings.no_proxy};
  return net::apply_updater_client_settings(route, std::move(config));
}

core::Result<std::optional<UpdateHandle>> check_for_update(const UpdaterOptions& options,
                                                           std::string_view current_version) {
  auto client = net::HttpClient::create(client_config(options.settings, options.timeout, options.ca_file));
  VELMORA_TRY(client);
  net::HttpRequest request = net::get_request(options.endpoint);
  request.max_body_bytes = kMaxManifestBytes;
  const net::HttpResult answer = (*client)->send(std::move(request));
  if (!answer) return core::fail(answer.error().message);
  if (answer->status < 200 || answer->status > 299) {
    return core::fail("Could not fetch a valid release JSON from the remote: " + net::http_status_text(answer->status));
  }
  auto manifest = core::parse_json(answer->body);
  if (!manifest) return core::fail("the update manifest is not JSON: " + manifest.error());
  const auto version = manifest_version(*manifest);
  if (!version) return core::fail("the update manifest has no version");
  auto order = compare_versions(*version, current_version);
  VELMORA_TRY(order);
  // Not newer is a success with an empty optional. It returns before the platform entry is looked
  // at, so a manifest without a package for this platform is an error only when it offers a newer
  // version.
  if (*order != std::strong_ordering::greater) return std::optional<UpdateHandle>();

  const auto platforms = manifest->find("platforms");
  // The order matters: each test makes the next one valid, from the key being found to the target
  // entry being an object itself.
  const bool has_entry = platforms != manifest->end() && platforms->is_object() &&
                         platforms->contains(std::string(kUpdateTarget)) &&
                         (*platforms)[std::string(kUpdateTarget)].is_object();
  if (!has_entry) return core::fail("the update manifest has no package for " + std::string(kUpdateTarget));
  const core::Json& entry = (*platforms)[std::string(kUpdateTarget)];
  const auto url = entry_text(entry, "url");
  const auto signature = entry_text(entry, "signature");
  if (!url) return core::fail("the update manifest has no url for " + std::string(kUpdateTarget));
  if (!signature) return core::fail("the update manifest has no signature for " + std::string(kUpdateTarget));
  // The route settings and the timeout travel with the handle, so the download uses the route that
  // answered the check. The ca_file does not; the caller passes it to download_update again.
  return UpdateHandle{*version, std::string(current_version), manifest_asset_size(*manifest), *url, *signature,
                      options.settings, options.timeout};
}

std::expected<std::vector<std::uint8_t>, DownloadFailure> download_update(
    const UpdateHandle& handle, const MinisignPublicKey& key, const ChunkCallback& on_chunk,
    const FinishCallback& on_finish, const std::optional<std::filesystem::path>& ca_file) {
  auto client = net::HttpClient::create(client_config(handle.settings, handle.timeout, ca_file));
  if (!client) return std::unexpected(DownloadFailure{client.error(), false});

  // The manifest's size bounds what is read (the length check after the
  // download gives the exact comparison); without one, kMaxPackageBytes.
  const std::uint64_t limit = std::min(handle.size.value_or(kMaxPackageBytes), kMaxPackageBytes);
  std::vector<std::uint8_t> package;
  std::optional<std::uint64_t> announced;
  net::HttpRequest request = net::get_request(handle.download_url);
  // Above every limit: the body sink refuses the first byte past it.
  request.max_body_bytes = kMaxPackageBytes + 1;
  request.on_head = [&](long status, const net::HttpHeaders& headers) -> core::Result<void> {
    if (status < 200 || status > 299) {
      return core::fail("Download request failed with status: " + net::http_status_text(status));
    }
    if (const std::string* length = net::find_header(headers, "Content-Length")) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
      // Only a header that is a number to its last character counts. "123abc" or a value too large
      // for 64 bits leaves the length unknown, and body_sink still enforces the limit.
      if (error == std::errc() && end == length->data() + length->size()) announced = value;
    }
    if (announced && *announced > limit) {
      return core::fail("the download announces " + std::to_string(*announced) + " bytes, more than " +
                        size_bound_text(handle.size, limit));
    }
    return {};
  };
  request.body_sink = [&](std::string_view chunk) -> core::Result<void> {
    // The subtraction cannot wrap, because each earlier chunk passed this test and package.size()
    // stays at or below the limit. With a limit of 100 and 90 bytes held, a chunk of 10 is taken
    // and one of 11 refused.
    if (chunk.size() > limit - package.size()) {
      return core::fail("the download sent more than " + size_bound_text(handle.size, limit));
    }
    package.insert(package.end(), chunk.begin(), chunk.end());
    on_chunk(chunk.size(), announced);
    return {};
  };
  const net::HttpResult answer = (*client)->send(std::move(request));
  if (!answer) return std::unexpected(DownloadFailure{answer.error().message, is_network_failure(answer.error())});
  // Marks the end of the transfer, not success: the signature and version checks below can still
  // fail. Those failures carry network = false, since the transfer itself was complete.
  on_finish();
  auto comment = verify_minisign(package, handle.signature, key);
  if (!comment) return std::unexpected(DownloadFailure{"signature verification failed: " + comment.error(), false});
  if (auto bound = check_signed_version(*comment, handle); !bound) {
    return std::unexpected(DownloadFailure{bound.error(), false});
  }
  return package;
}

core::Result<void> install_update(platform::ProcessTree& tree, const UpdateHandle& handle,
                                  std::span<const std::uint8_t> package,
                                  const std::filesystem::path& installer, const std::filesystem::path& work_dir,
                                  const std::optional<std::filesystem::path>& temp_dir) {
  const std::filesystem::path package_path =
      work_dir / ("velmora-" + sanitize_update_log_field(handle.version) + ".tar.gz");
  auto written = write_file(package_path, package);
  if (!written) return core::fail("写入安装包失败: " + written.error());

  platform::CapturedRunRequest request;
  request.program = installer;
  // The installer gets the version as the handle holds it; the sanitized form serves only the file
  // name.
  request.arguments = {package_path.string(), handle.version};
  request.kind = platform::ChildKind::update_installer;
  // It applies the package to the tree it lies in (<prefix>/bin/velmora and
  // <prefix>/share/velmora, through a copy beside the latter:
  // <prefix>/share/velmora/updater/install-update is its place) and works in its
  // own folder; nothing else of the user's may change.
  const auto prefix = installer.parent_path().parent_path().parent_path().parent_path();
  // For /opt/v/share/velmora/updater/install-update the four parent steps end at /opt/v. The other
  // place bundled_update_installer returns, bin/resources/updater/install-update, lies equally
  // deep and gives the same prefix. Moving either one means changing the number of steps.
  request.writable = {work_dir, prefix / "bin", prefix / "share"};
  if (temp_dir) request.writable.push_back(*temp_dir);
  if (temp_dir) {
    // All three are set, so a tool the installer starts finds the same folder whichever name it
    // reads.
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) request.environment.emplace_back(name, temp_dir->string());
  }
  auto ran = platform::run_captured(tree, request);
  if (!ran) return core::fail("启动安装程序失败: " + ran.error());
  if (ran->status.success()) return {};
  std::string reason = ran->status.by_signal ? "安装程序 " + ran->status.text()
                                             : "安装程序退出码 " + std::to_string(ran->status.code);
  // The installer's own first line says why.
  const std::string_view said = core::trim_unicode(std::string_view(ran->errors).substr(0, ran->errors.find('\n')));
  // Exit code 1 with "disk full\nmore" on standard error ends in "1: disk full"; with a blank
  // first line the reason stays the code or the signal alone.
  if (!said.empty()) reason += ": " + std::string(said);
  return core::fail(reason);
}

}  // namespace velmora::updates
