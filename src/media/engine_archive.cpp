/*
 * Downloads an engine's zip archive and unpacks it. The download goes through the sources and, for
 * each of them, the network routes; a try streams into a temporary file beside the target and
 * moves it into place only after size and SHA-256 digest match the spec. The errors of failed
 * tries are gathered into one message. Unpacking is a separate call that checks no digest, so it
 * relies on being given an archive that the download accepted.
 */
#include "media/engine_archive.hpp"

#include "core/deadline.hpp"
#include "platform/durable_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <vector>

#include "archive/zip_reader.hpp"
#include "net/client_builders.hpp"
#include "net/effective_proxy.hpp"
#include "net/http_client.hpp"
#include "net/http_status_text.hpp"
#include "net/media_download.hpp"
#include "net/network_environment.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app_handle.hpp"
#include "storage/file_digest.hpp"
#include "storage/file_io.hpp"
#include "platform/process_tree.hpp"

namespace velmora::media {
namespace fs = std::filesystem;

namespace {

// The route names are both identifiers and text shown to the user: route_client compares against
// kDirectRoute, and progress and error messages print them.
constexpr std::string_view kDirectRoute = "直连";
constexpr std::string_view kProxyRoute = "代理";
// At most 1 MiB is written at a time, so even a huge chunk gives several chances to report
// progress.
constexpr std::size_t kChunkBytes = 1u << 20;
constexpr std::size_t kCopyBlock = 8192;

// Accepts digits only. A sign, a space or a list of values makes the length unknown, which callers
// must not confuse with zero.
std::optional<std::uint64_t> stated_length(const net::HttpHeaders& headers) {
  const std::string* value = net::find_header(headers, "content-length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : *value) {
    // The limit leaves room for one more digit up to 9. A length of 1844674407370955160 may still
    // grow to 18446744073709551609, which fits in 64 bits, while 1844674407370955161 is refused.
    if (c < '0' || c > '9' || length > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

core::Result<net::SharedHttpClient> route_client(const shell::AppHandle& app, std::string_view route) {
  if (route == kDirectRoute) return net::build_direct_http_client(kEngineDownloadTimeout, net::network_environment(app));
  net::ClientConfig config;
  config.connect_timeout = kEngineProxyConnectTimeout;
  config.total_timeout = kEngineDownloadTimeout;
  config.max_redirects = 10;
  config.ca_file = net::network_environment(app).ca_file;
  // The proxy is looked up anew for each try. If none is found by now, the client is built from
  // the remaining settings alone.
  if (auto proxy = net::resolve_effective_proxy(app)) config.proxy = proxy->url;
  auto client = net::HttpClient::create(std::move(config));
  if (!client) {
    // Picks the wording: with a proxy in effect the message points to its settings, otherwise to
    // the client's set-up.
    const bool proxied = net::resolve_effective_proxy(app).has_value();
    return core::fail((proxied ? "代理配置无效：" : "初始化引擎下载客户端失败：") + client.error());
  }
  return client;
}

// One try of one source over one route. On success the checked file is at archive; a failure can
// leave the temporary file behind, which the caller removes.
core::Result<void> attempt(const shell::AppHandle& app, const fs::path& archive, const ProgressId& id,
                           const EngineArchiveSpec& spec, const EngineDownloadSource& source, std::string_view route) {
  // Lies in the archive's own folder, so the final rename normally stays within one file system.
  // The name is fixed, so a leftover from an earlier try has to go first.
  const fs::path temporary = archive.parent_path() / kDownloadTemporaryName;
  std::error_code ignored;
  fs::remove(temporary, ignored);
  emit_rife_engine_progress(app, id, spec.connecting_stage,
                            "连接 " + spec.label + " 下载源（" + source.label + " / " + std::string(route) + "）", 0,
                            spec.expected_size);
  auto client = route_client(app, route);
  VELMORA_TRY(client);

  // These locals are captured by reference in the callbacks below, so they have to outlive the
  // send call.
  std::ofstream file;
  std::uint64_t loaded = 0;
  std::uint64_t total = spec.expected_size;
  core::Pacer progress(kDownloadProgressInterval);
  std::string write_failure;
  net::HttpRequest request = net::get_request(source.url);
  // A body longer than this could not pass the size check anyway.
  request.max_body_bytes = spec.expected_size;
  // Checks status and stated length before the temporary file is opened, so a wrong reply is
  // refused without writing anything. An unknown length is let through, since the size on disk is
  // compared later.
  request.on_head = [&](long status, const net::HttpHeaders& headers) -> core::Result<void> {
    if (status < 200 || status > 299) return core::fail("HTTP " + net::http_status_text(status));
    const auto length = stated_length(headers);
    if (length && *length != spec.expected_size) {
      return core::fail("文件大小不符：期望 " + std::to_string(spec.expected_size) + "，服务器返回 " +
                        std::to_string(*length));
    }
    file.open(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return core::fail("创建临时下载文件失败：" + platform::os_error_text(errno));
    total = length.value_or(spec.expected_size);
    emit_rife_engine_progress(app, id, spec.downloading_stage, "下载 " + spec.label + "（" + source.label + "）", 0,
                              total);
    return {};
  };
  request.body_sink = [&](std::string_view chunk) -> core::Result<void> {
    while (!chunk.empty()) {
      const std::string_view piece = chunk.substr(0, kChunkBytes);
      chunk.remove_prefix(piece.size());
      if (!file.write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
        return core::fail("写入下载文件失败: " + platform::os_error_text(errno));
      }
      // Stops at the maximum instead of wrapping round, so the reported progress cannot fall back
      // to a small number.
      loaded = piece.size() > std::numeric_limits<std::uint64_t>::max() - loaded ? std::numeric_limits<std::uint64_t>::max()
                                                                                  : loaded + piece.size();
      // The argument turns true once the full size is reached; the test for total > 0 keeps a zero
      // total from counting as complete.
      if (progress.due(total > 0 && loaded >= total)) {
        emit_rife_engine_progress(app, id, spec.downloading_stage, "下载 " + spec.label + "（" + source.label + "）",
                                  loaded, total);
      }
    }
    return {};
  };
  auto response = (*client)->send(std::move(request));
  if (!response) {
    // A failed sink has already worded its message, so it gets no prefix. Other errors are split
    // into those met while reading the body and those from before it.
    if (response.error().sink_failed) return core::fail(response.error().message);
    if (response.error().stage == net::NetworkStage::body) {
      return core::fail("读取下载内容失败: " + response.error().message);
    }
    return core::fail("连接失败：" + response.error().message);
  }
  emit_rife_engine_progress(app, id, spec.downloading_stage, "下载 " + spec.label + "（" + source.label + "）", loaded,
                            total);
  // Closing flushes the stream's buffer; without it the size and the digest could be taken from a
  // file that lacks its last bytes.
  file.close();
  std::error_code size_ec;
  const std::uint64_t size = fs::file_size(temporary, size_ec);
  if (size_ec) return core::fail("读取临时下载文件失败：" + platform::os_error_text(size_ec));
  if (size != spec.expected_size) {
    return core::fail("下载不完整：期望 " + std::to_string(spec.expected_size) + " 字节，实际 " + std::to_string(size) +
                      " 字节");
  }
  // Comes after the size check because it reads the whole file. The digests are compared as text,
  // so the spec must use the same letter case as sha256_file_hex.
  auto digest = storage::sha256_file_hex(temporary, app.process_tree().kept());
  VELMORA_TRY(digest);
  if (*digest != spec.expected_digest) {
    return core::fail("SHA-256 校验失败：期望 " + spec.expected_digest + "，实际 " + *digest);
  }
  std::error_code move_ec;
  // A rename replaces an old archive in one step but cannot cross file systems, hence the copy as
  // a second way. The temporary file is removed whether or not the copy worked.
  fs::rename(temporary, archive, move_ec);
  if (move_ec) {
    std::error_code copy_ec;
    fs::copy_file(temporary, archive, fs::copy_options::overwrite_existing, copy_ec);
    fs::remove(temporary, ignored);
    if (copy_ec) return core::fail("保存 " + spec.label + " 失败：" + platform::os_error_text(copy_ec));
  }
  return {};
}

// The entry's name as a relative path that stays inside the archive's top
// level, or nothing for an absolute, drive-qualified or climbing name.
std::optional<fs::path> safe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.empty()) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  fs::path relative;
  int depth = 0;
  std::size_t start = 0;
  // With <= the empty part after a trailing slash is still visited, harmlessly; start then passes
  // the size and the loop ends.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    // depth counts the folders below the top level: a/../b gives 1, 0, 1 and passes, while
    // a/../../b reaches -1 and is refused. The dots stay in the result, and the caller's
    // lexically_normal resolves them.
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
      relative /= "..";
    } else if (!part.empty() && part != ".") {
      ++depth;
      relative /= std::string(part);
    }
    start = end + 1;
  }
  return relative;
}

}  // namespace

core::Result<void> download_engine_archive(const shell::AppHandle& app, const fs::path& archive, const ProgressId& id,
                                           const EngineArchiveSpec& spec) {
  std::error_code ec;
  fs::create_directories(archive.parent_path(), ec);
  if (ec) return core::fail("创建 " + spec.label + " 下载目录失败：" + platform::os_error_text(ec));
  const bool proxied = net::resolve_effective_proxy(app).has_value();
  std::vector<std::string> lines;
  for (const EngineDownloadSource& source : spec.sources) {
    // Without a proxy only the direct route is tried. With one, both are: direct first for hosts
    // on the allowed list, the proxy first for others. Two sources then mean up to four tries.
    std::vector<std::string_view> routes{kDirectRoute};
    if (proxied) {
      routes = net::is_allowed_download_host(source.url, net::network_environment(app).hosts)
                   ? std::vector<std::string_view>{kDirectRoute, kProxyRoute}
                   : std::vector<std::string_view>{kProxyRoute, kDirectRoute};
    }
    for (const std::string_view route : routes) {
      auto done = attempt(app, archive, id, spec, source, route);
      if (done) return {};
      std::error_code ignored;
      // attempt clears the file at its start as well, but after the last try no other attempt
      // follows to do so.
      fs::remove(archive.parent_path() / kDownloadTemporaryName, ignored);
      lines.push_back("- " + source.label + " / " + std::string(route) + ": " + done.error());
    }
  }
  std::string text = spec.label + " 下载失败，已尝试主源和备用源：";
  for (const std::string& line : lines) text += "\n" + line;
  return core::fail(std::move(text));
}

// Files already written stay in place when a later entry fails, so after an error the destination
// has to be treated as incomplete.
core::Result<void> extract_engine_archive(const fs::path& archive, const fs::path& destination) {
  // Keeps ownership of the descriptor and is declared first, so it is closed only after zip and
  // source are gone.
  platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail("打开 RIFE 压缩包失败: " + platform::os_error_text(errno));
  auto source = archive::FileSource::open(fd.get());
  if (!source) return core::fail("读取 RIFE 压缩包失败: " + source.error().message);
  auto zip = archive::ZipReader::open(*source);
  if (!zip) return core::fail("读取 RIFE 压缩包失败: " + zip.error().message);
  for (const auto& entry : zip->entries()) {
    // Opened before the name is looked at, so an entry that cannot be opened ends the extraction
    // even if its name would have been skipped.
    auto stream = zip->open_entry(entry);
    if (!stream) return core::fail("读取 RIFE 压缩包条目失败: " + stream.error().message);
    const auto name = safe_entry_name(entry.name);
    if (!name) continue;
    const fs::path out = (destination / *name).lexically_normal();
    const fs::path base = destination.lexically_normal();
    // Compares whole path components, not characters, so /opt/engine2 does not pass for something
    // inside /opt/engine. An entry whose path does not begin with the full destination is skipped.
    auto [end, _] = std::mismatch(base.begin(), base.end(), out.begin(), out.end());
    if (end != base.end()) continue;
    std::error_code ec;
    if (entry.is_directory()) {
      fs::create_directories(out, ec);
      if (ec) return core::fail("创建引擎目录失败: " + platform::os_error_text(ec));
      continue;
    }
    if (entry.is_symlink()) continue;  // a link could point anywhere; the engines ship none
    fs::create_directories(out.parent_path(), ec);
    if (ec) return core::fail("创建引擎目录失败: " + platform::os_error_text(ec));
    // Unix permission bits travel in the high half of the external
    // attributes; an executable entry stays executable (no set-id bits).
    const bool executable = entry.host_system == archive::kZipHostUnix && ((entry.external_attributes >> 16) & 0111);
    // O_CREAT sets the mode only on a new file, so an old one has to go for the chosen permissions
    // to apply. Removing also deletes a link at this name, which O_NOFOLLOW would refuse to open.
    fs::remove(out, ec);
    platform::UniqueFd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                                   executable ? 0755 : 0644));
    if (!file) return core::fail("写入引擎文件失败: " + platform::os_error_text(errno));
    std::vector<std::uint8_t> block(kCopyBlock);
    for (;;) {
      // A read may fill only part of the block, so just the first *got bytes are written; zero
      // marks the end of the entry.
      auto got = (*stream)->read(block);
      if (!got) return core::fail("解压引擎文件失败: " + got.error().message);
      if (*got == 0) break;
      auto written = platform::write_all(file.get(), std::span(block).first(*got));
      if (!written) return core::fail("解压引擎文件失败: " + written.error());
    }
  }
  return {};
}

}  // namespace velmora::media
