/*
 * Downloads images and videos into files and builds the web image cache on top of that.
 * cache_web_image_file reduces what it was given to a direct address or a data URL, settles the
 * folder and file name, and hands over to store_data_url or store_download. store_download goes
 * through download_media_file, which decides between proxied and direct clients and runs
 * download_to_path once per attempt. An attempt writes under a temporary name and moves the result
 * to its final name after the whole body has arrived. The media cache lock is taken for the search
 * for identical files, not during a download.
 */
#include "net/media_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/bytes.hpp"
#include "core/clock.hpp"
#include "core/json/parse.hpp"
#include "core/percent.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "net/phone_request.hpp"
#include "net/web_image_cache.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "platform/secret_guard.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "storage/atomic_write.hpp"
#include "storage/data_url.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/image_url_rules.hpp"
#include "storage/local_paths.hpp"
#include "storage/media_cache.hpp"
#include "storage/mime_types.hpp"

namespace velmora::net {
namespace {

namespace fs = std::filesystem;

// Bounds the extra request that resolves a pin; the download after it uses the caller's own
// timeout.
constexpr Timeout kPinLookupTimeout{std::chrono::seconds(45)};
constexpr std::string_view kDefaultWebImageName = "网页图片";

// Host and path of an absolute URL, host lower-cased.
struct UrlParts {
  std::string host;
  std::string path;
};
// Parses with libcurl's URL API, told to accept schemes that libcurl itself cannot transfer. Text
// that does not parse gives nullopt; a part that cannot be read stays empty.
std::optional<UrlParts> url_parts(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_HOST, &parts.host}, std::pair{CURLUPART_PATH, &parts.path}}) {
    char* value = nullptr;
    // Flags of 0 leave percent-encoding in place, so callers compare the path as it is written in
    // the URL. The returned string is a copy owned by this code, hence the curl_free on each pass.
    if (curl_url_get(parsed.get(), part, &value, 0) == CURLUE_OK && value) *out = value;
    curl_free(value);
  }
  parts.host = core::ascii_lower(parts.host);
  return parts;
}

// True for the domain itself or a subdomain. The character before the suffix must be a dot:
// "img.example.com" is within "example.com", but "badexample.com" is not, because a "d" stands
// there. The comparison is case-sensitive, so callers lower-case both sides.
bool host_is_within(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// The Content-Type as received, when it is plain ASCII (tab and 0x20-0x7E).
std::optional<std::string> plain_content_type(const HttpHeaders& headers) {
  const std::string* value = find_header(headers, "content-type");
  if (!value) return std::nullopt;
  for (const char c : *value) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned, they fail the second. Either way the header counts as absent.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return *value;
}

// Decides from the header alone, before any body is taken. MediaKind::any accepts even a missing
// type; the other kinds need one.
core::Result<void> check_media_type(const std::optional<std::string>& content_type, MediaKind kind) {
  if (kind == MediaKind::any) return {};
  if (!content_type || core::trim_unicode(*content_type).empty()) return core::fail("download response is missing Content-Type");
  const std::string trimmed(core::trim_unicode(*content_type));
  // Parameters and letter case are dropped for the comparison: "Image/PNG; q=1" becomes
  // "image/png". Without a semicolon, find gives npos and the whole text is kept.
  const std::string essence = core::ascii_lower(core::trim_unicode(std::string_view(trimmed).substr(0, trimmed.find(';'))));
  const bool image = essence.starts_with("image/");
  const bool video = essence.starts_with("video/");
  const bool fits = kind == MediaKind::image ? image : kind == MediaKind::video ? video : image || video;
  if (!fits) return core::fail("download response is not the expected media type: " + trimmed);
  return {};
}

// The pin number of a pin page address on the pin site, if it is one.
std::optional<std::string> pin_number(std::string_view url, const MediaHosts& hosts) {
  const auto parts = url_parts(url);
  if (!parts || !host_is_within(parts->host, core::ascii_lower(hosts.pin_site_domain))) return std::nullopt;
  std::string_view path = parts->path;
  if (!path.starts_with("/pins/")) return std::nullopt;
  // Drops the six characters of "/pins/". What is left up to the next slash must be all digits, so
  // "/pins/123/zoom" gives "123", while "/pins/" and "/pins/12a" give nothing.
  path.remove_prefix(6);
  const std::string_view number = core::trim_unicode(path.substr(0, path.find('/')));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::string(number);
}

// Asks the pin API for the pin's JSON and takes the address from pin.file.url, provided
// pin.file.type starts with "image/". The page address goes along as the Referer. A failed
// request, a status outside 200 to 299, bad JSON and a missing address each get their own error
// text.
core::Result<std::string> resolve_pin(const ProxyLookup& lookup, const std::optional<std::string>& proxy,
                                      std::string_view pin, std::string_view page) {
  auto client = build_blocking_client(lookup, proxy ? std::optional<std::string_view>(*proxy) : std::nullopt,
                                      kPinLookupTimeout);
  VELMORA_TRY(client);
  const auto response = (*client)->send(get_request(lookup.environment.hosts.pin_api_origin + "/pins/" + std::string(pin),
                                                    {{"Accept", "application/json, text/plain, */*"},
                                                     {"Referer", std::string(page)}}));
  if (!response) return core::fail("解析花瓣图片地址失败：" + response.error().message);
  if (response->status < 200 || response->status > 299) {
    return core::fail("解析花瓣图片地址失败：HTTP 状态码 " + std::to_string(response->status));
  }
  auto json = core::parse_json(response->body);
  if (!json) return core::fail("解析花瓣图片 JSON 失败：" + json.error());
  // Points into json and is valid only while json lives; it stays null when either nested object
  // is missing or is not an object.
  const core::Json* file = nullptr;
  if (const auto pin_object = json->find("pin"); pin_object != json->end() && pin_object->is_object()) {
    if (const auto found = pin_object->find("file"); found != pin_object->end() && found->is_object()) file = &*found;
  }
  if (file) {
    const auto type = file->find("type");
    const auto address = file->find("url");
    if (type != file->end() && type->is_string() && core::ascii_lower(type->get<std::string>()).starts_with("image/") &&
        address != file->end() && address->is_string()) {
      const std::string trimmed(core::trim_unicode(address->get<std::string>()));
      // An address without an explicit http or https scheme is not used and ends in the error
      // below.
      if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return trimmed;
    }
  }
  return core::fail("花瓣 pin 没有返回可用图片地址");
}

// The file name in the target folder for a new cache file: "<nanos>_<name>".
core::Result<fs::path> cache_file_path(const fs::path& target, std::string_view source,
                                       const std::optional<std::string>& display_name, const core::Clock& clock) {
  // An unset or blank display name is replaced by the default one. An extension found in the
  // sanitized name wins and is left as it is; otherwise one is derived from the source and
  // appended.
  const std::string name = display_name && !core::trim_unicode(*display_name).empty() ? *display_name
                                                                                      : std::string(kDefaultWebImageName);
  std::string sanitized = storage::sanitize_file_name(name);
  std::optional<std::string> extension = extension_from_url_path(sanitized);
  const bool named_extension = extension.has_value();
  if (!extension) {
    if (!source.starts_with("data:")) {
      // The address is tried before the unsanitized name, since it says more about the actual
      // file.
      extension = extension_from_url_path(source);
      if (!extension) extension = extension_from_url_path(name);
    } else {
      const auto comma = source.find(',');
      if (comma == std::string_view::npos) return core::fail("invalid data url");
      // The text before the comma is the data URL's header, such as "data:image/png;base64"; the
      // payload after it is not looked at here.
      extension = storage::extension_for_mime_type(source.substr(0, comma));
    }
  }
  // With no extension in the name and "webp" found in the address, "cat" becomes "cat.webp"; with
  // nothing found it becomes "cat.png".
  if (!named_extension) sanitized += "." + extension.value_or("png");
  if (clock.now_unix_millis() < 0) return core::fail("second time provided was later than self");
  // The time prefix keeps files of the same display name apart, for example
  // "1700000000000000000_cat.webp".
  return target / (std::to_string(core::stored_unix_nanos(clock)) + "_" + sanitized);
}

core::Result<std::string> store_data_url(std::string_view source, fs::path path, const fs::path& target,
                                         const platform::KeptFromChildren& kept) {
  auto decoded = storage::decode_data_url(source);
  VELMORA_TRY(decoded);
  // The path was named before the payload was decoded, so its extension is brought in line with
  // the decoded type here, ahead of the search below that uses it.
  path = ensure_extension(path, storage::extension_for_mime_type(decoded->mime).value_or("png"));
  // Held until the function returns, so that the search and the write form one step towards other
  // holders of the lock. Locking after the search would let two callers store the same bytes
  // twice.
  auto lock = storage::lock_local_media_cache();
  VELMORA_TRY(lock);
  const std::string_view bytes(reinterpret_cast<const char*>(decoded->bytes.data()), decoded->bytes.size());
  auto identical = storage::find_cached_web_bytes(core::byte_span(bytes), storage::lower_extension(path), target, kept);
  VELMORA_TRY(identical);
  // An identical file is already cached: its path is returned and the new path is never created.
  if (*identical) return storage::display_path_string(**identical);
  auto opened = storage::open_file_over(path, 0644, kept);
  VELMORA_TRY(opened);
  platform::UniqueFd file = std::move(*opened);
  if (::ftruncate(file.get(), 0) != 0) return core::fail(platform::os_error_text(errno));
  VELMORA_TRY(platform::write_all(file.get(), bytes));
  VELMORA_TRY(file.close());
  return storage::display_path_string(path);
}

// Downloads first and looks for a duplicate afterwards, because the bytes are not known earlier.
// The file already stands under its own name in the target folder by then, so the failures up to
// the rename remove it again.
core::Result<std::string> store_download(const ProxyLookup& lookup, const WebImageRequest& request,
                                         const std::string& source, fs::path path, const fs::path& target,
                                         const platform::KeptFromChildren& kept) {
  const auto downloaded = download_media_file(
      lookup, MediaDownload{source, path, request.proxy, request.timeout, true, MediaKind::image_or_video}, kept);
  if (!downloaded) {
    storage::remove_quietly(path);
    return core::fail("缓存网页图片失败：" + downloaded.error());
  }
  if (*downloaded) {
    if (is_non_media_content_type(**downloaded)) {
      storage::remove_quietly(path);
      return core::fail("下载结果不是图片或视频：" + **downloaded);
    }
    if (const auto extension = storage::extension_for_mime_type(**downloaded)) {
      // The server's type overrides the guessed extension: a file named ".png" that arrives as
      // image/webp should end in the extension for webp. The rename is skipped when the name
      // already fits.
      const fs::path corrected = ensure_extension(path, *extension);
      if (corrected != path) {
        std::error_code ec;
        fs::rename(path, corrected, ec);
        if (ec) {
          storage::remove_quietly(path);
          return core::fail(platform::os_error_text(ec));
        }
        path = corrected;
      }
    }
  }
  // Taken only now, so a slow transfer does not keep other cache users waiting.
  auto lock = storage::lock_local_media_cache();
  VELMORA_TRY(lock);
  auto identical = storage::find_cached_web_file(path, target, kept, path);
  VELMORA_TRY(identical);
  if (*identical) {
    // The older copy wins; the file just downloaded is dropped, and the caller gets the existing
    // path.
    storage::remove_quietly(path);
    return storage::display_path_string(**identical);
  }
  return storage::display_path_string(path);
}

}  // namespace

// Replaces the last extension, so "cat.png" gives "cat.download.tmp" in the same folder. Sharing
// the folder is what lets the finished file be renamed into place.
fs::path download_temporary_path(const fs::path& destination) {
  fs::path temporary = destination;
  temporary.replace_extension("download.tmp");
  return temporary;
}

// Runs one transfer with one client. The head check opens the folder and creates the temporary
// file, the body sink fills it, and the code after send syncs, closes and moves it. The callbacks
// share the locals declared here by reference, which works because send returns only when the
// transfer is over.
DownloadResult download_to_path(const HttpClient& client, std::string_view url, const fs::path& destination,
                                bool rename_only, MediaKind kind, const platform::KeptFromChildren& kept) {
  const fs::path temporary = download_temporary_path(destination);
  const fs::path temporary_name = temporary.filename();
  std::optional<std::string> content_type;
  // The destination's folder, checked (never among the secrets): the
  // download is made and moved relative to it only.
  platform::UniqueFd folder;
  platform::UniqueFd file;
  // Set once the temporary file exists. Until then folder may hold no descriptor, and there is
  // nothing of this attempt to remove.
  bool created = false;

  HttpRequest request = get_request(std::string(url), {{"Accept", std::string(kMediaAccept)}});
  // Replaces the general default limit for response bodies with the one for media.
  request.max_body_bytes = kMaxMediaDownloadBytes;
  // A refused status or media type returns before the folder is opened, so an error page neither
  // creates a file nor disturbs one at the temporary name.
  request.on_head = [&](long status, const HttpHeaders& headers) -> core::Result<void> {
    if (status < 200 || status > 299) return core::fail("下载失败，HTTP 状态码：" + std::to_string(status));
    content_type = plain_content_type(headers);
    if (auto fits = check_media_type(content_type, kind); !fits) return fits;
    auto opened = platform::open_write_folder(destination.parent_path(), false, kept);
    VELMORA_TRY(opened);
    folder = std::move(*opened);
    // Whatever stands at the temporary name (a link too) goes first.
    (void)::unlinkat(folder.get(), temporary_name.c_str(), 0);
    // O_EXCL makes the call fail if something reappears at the name after the unlink, and it does
    // not follow a symbolic link there.
    const int fd = ::openat(folder.get(), temporary_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return core::fail(platform::os_error_text(errno));
    file = platform::UniqueFd(fd);
    created = true;
    return {};
  };
  request.body_sink = [&](std::string_view chunk) -> core::Result<void> {
    if (auto written = platform::write_all(file.get(), chunk); !written) {
      return core::fail("写入下载文件失败：" + written.error());
    }
    return {};
  };
  // Closes the file before unlinking it. The text is built by the caller before this body runs, so
  // an errno turned into text in the argument is read before the close and unlink can change it.
  const auto fail_after_create = [&](std::string text) -> DownloadResult {
    file = platform::UniqueFd();
    if (created) (void)::unlinkat(folder.get(), temporary_name.c_str(), 0);
    return core::fail(std::move(text));
  };

  const auto response = client.send(std::move(request));
  if (!response) {
    const auto& error = response.error();
    // A refusal by one of the two callbacks already carries its complete text; transfer errors get
    // the prefix here.
    return fail_after_create(error.sink_failed ? error.message : "下载请求失败：" + error.message);
  }
  // Synced before the rename, so that the final name does not come to stand for content the system
  // has yet to write out. The close is checked too, since it can report a late write error.
  if (auto synced = platform::sync_file(file.get()); !synced) return fail_after_create(std::move(synced.error()));
  if (auto closed = file.close(); !closed) return fail_after_create(std::move(closed.error()));
  const fs::path name = destination.filename();
  if (platform::is_kept_entry(kept, folder.get(), name))
    return fail_after_create(std::string(platform::kSecretPlaceRefusedText));
  // Both names are relative to the folder opened in the head check, so the move stays there even
  // if the path now leads elsewhere. An existing destination file is replaced in one step.
  if (::renameat(folder.get(), temporary_name.c_str(), folder.get(), name.c_str()) != 0) {
    const int moved = errno;
    // With rename_only the destination is never written in place; the temporary file is removed
    // and the rename's error returned.
    if (rename_only) return fail_after_create(platform::os_error_text(moved));
    // A destination the folder cannot rename onto (a file bound there):
    // copied over it instead, through the same checks.
    platform::UniqueFd from(::openat(folder.get(), temporary_name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) return fail_after_create(platform::os_error_text(errno));
    auto to = storage::open_file_over(destination, 0644, kept);
    if (!to) return fail_after_create(std::move(to.error()));
    // The old content goes only after both descriptors are open, so a failure to open either one
    // leaves the destination's content alone.
    if (::ftruncate(to->get(), 0) != 0) return fail_after_create(platform::os_error_text(errno));
    if (auto copied = storage::copy_file_contents(from.get(), to->get(), kept); !copied) {
      return fail_after_create(std::move(copied.error()));
    }
    if (auto closed = to->close(); !closed) return fail_after_create(std::move(closed.error()));
    (void)::unlinkat(folder.get(), temporary_name.c_str(), 0);
  }
  // nullopt here means that the header was missing or not plain ASCII, which only MediaKind::any
  // lets through.
  return content_type;
}

// Decides whether a proxied setup tries the direct connection first; it does not forbid other
// addresses. An address that cannot be parsed gives false.
bool is_allowed_download_host(std::string_view url, const MediaHosts& hosts) {
  const auto parts = url_parts(url);
  if (!parts) return false;
  if (parts->path.starts_with("/generated-images/") || parts->path.starts_with("/generated-videos/")) return true;
  for (const auto& host : hosts.direct_download_hosts) {
    if (parts->host == core::ascii_lower(host)) return true;
  }
  for (const auto& suffix : hosts.direct_download_host_suffixes) {
    // A plain suffix test without a check for a dot: an entry ".example.com" matches subdomains
    // only, so the dot belongs in the entry.
    if (parts->host.ends_with(core::ascii_lower(suffix))) return true;
  }
  return false;
}

// Compares prefixes, so parameters do not matter: "text/html; charset=utf-8" matches "text/html".
// Leading blanks are not trimmed.
bool is_non_media_content_type(std::string_view content_type) {
  const std::string lowered = core::ascii_lower(content_type);
  for (const std::string_view prefix : {"text/html", "text/plain", "application/json", "application/xml", "text/xml"}) {
    if (lowered.starts_with(prefix)) return true;
  }
  return false;
}

// Chooses the order of connections. With a proxy in effect, listed hosts are tried directly and
// then through the proxy; other addresses go through the proxy first and directly second, unless
// the request named the proxy itself. Without a proxy there is a single attempt. When both
// attempts ran, the error text joins both causes.
DownloadResult download_media_file(const ProxyLookup& lookup, const MediaDownload& download,
                                   const platform::KeptFromChildren& kept) {
  const std::optional<std::string_view> explicit_proxy =
      download.proxy ? std::optional<std::string_view>(*download.proxy) : std::nullopt;
  const bool proxied = resolve_effective_proxy(lookup, explicit_proxy).has_value();
  // Takes the client as a Result, so a client that could not be built counts as a failed attempt
  // and can still lead to the other route.
  const auto attempt = [&](core::Result<SharedHttpClient> client) -> DownloadResult {
    VELMORA_TRY(client);
    return download_to_path(**client, download.url, download.destination, download.rename_only, download.kind, kept);
  };
  // What a failed attempt left, removed in the checked folder only: a
  // destination among the secrets was never written, and is not removed.
  const auto clear = [&] {
    const auto folder = platform::open_write_folder(download.destination.parent_path(), false, kept);
    if (!folder) return;
    for (const fs::path& name : {download.destination.filename(), download_temporary_path(download.destination).filename()}) {
      if (!platform::is_kept_entry(kept, folder->get(), name)) (void)::unlinkat(folder->get(), name.c_str(), 0);
    }
  };

  if (proxied && is_allowed_download_host(download.url, lookup.environment.hosts)) {
    auto direct = attempt(build_direct_download_client(download.timeout, lookup.environment));
    if (direct) return direct;
    clear();
    auto through_proxy = attempt(build_download_client(lookup, explicit_proxy, download.timeout));
    if (through_proxy) return through_proxy;
    return core::fail("直连下载失败：" + direct.error() + "；代理下载也失败：" + through_proxy.error());
  }
  auto first = attempt(build_download_client(lookup, explicit_proxy, download.timeout));
  if (first) return first;
  // A proxy named by the request is binding: its failure is returned rather than retried around
  // it. A blank value does not count as named.
  if (download.proxy && !core::trim_unicode(*download.proxy).empty()) return first;
  // Without a proxy the first attempt was already direct, and a second would only repeat it.
  if (!proxied) return first;
  clear();
  auto direct_client = build_direct_download_client(download.timeout, lookup.environment);
  VELMORA_TRY(direct_client);
  auto direct = attempt(std::move(direct_client));
  if (direct) return direct;
  return core::fail(first.error() + "；无代理直连重试也失败：" + direct.error());
}

DownloadResult download_media_file(const shell::AppHandle& app, const MediaDownload& download) {
  return download_media_file(proxy_lookup(app), download, app.process_tree().kept());
}

// Finds an image address carried inside another address's query, as image search pages do.
// Parameters are tried in the order of the query, not of kNames, and the first acceptable one
// wins.
std::optional<std::string> unwrap_image_url(std::string_view url) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  static constexpr std::string_view kNames[] = {"src",       "objurl",    "imgurl",     "picurl",
                                                "imageurl",  "mediaurl",  "thumburl",   "hoverurl",
                                                "thumbnail", "middleurl", "replaceurl", "originalurl"};
  std::size_t start = 0;
  while (start <= query.size()) {
    // The last piece ends at the query's size, which moves start one past it and ends the loop:
    // for "a=1", end is 3 and start becomes 4.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string name = core::ascii_lower(decode_form_component(piece.substr(0, eq)));
    if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) continue;
    std::string value = decode_form_component(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // Undoes up to two more layers of percent-encoding after the form decoding. "http%253A" is
    // "http%3A" after the first decoding and "http:" after pass 1; pass 2 changes nothing and
    // stops.
    for (int pass = 1; pass < 3; ++pass) {
      std::string decoded = core::utf8_lossy(core::percent_decode(value));
      if (decoded == value) break;
      value = std::move(decoded);
    }
    const std::string candidate(core::trim_unicode(value));
    if (!candidate.starts_with("http://") && !candidate.starts_with("https://")) continue;
    // A web address that does not look like an image is passed over, and later parameters still
    // get their chance.
    if (storage::is_probable_image_url(candidate) || storage::image_extension_in_url(candidate)) return candidate;
  }
  return std::nullopt;
}

// Each step rewrites source for the next: trim, unwrap, then resolve a pin page. The file name and
// the choice of storage path are therefore based on the final address, not on the one requested.
core::Result<std::string> cache_web_image_file(const shell::AppHandle& app, const WebImageRequest& request) {
  const ProxyLookup lookup = proxy_lookup(app);
  const fs::path app_data_dir = shell::resolve_app_data_dir(app);
  std::string source(core::trim_unicode(request.url));
  if (source.empty()) return core::fail("empty web image url");
  if (auto unwrapped = unwrap_image_url(source)) source = std::move(*unwrapped);

  if (const auto pin = pin_number(source, lookup.environment.hosts)) {
    // A pin page is HTML, so its image address has to be looked up first. A failure here ends the
    // request, since the page itself cannot be cached as an image.
    auto resolved = resolve_pin(lookup, request.proxy, *pin, source);
    VELMORA_TRY(resolved);
    source = std::move(*resolved);
  }

  // The folder the user or the page chose, or the one the setting names.
  const platform::KeptFromChildren& kept = app.process_tree().kept();
  fs::path target;
  // An explicit target_dir has priority over cache_dir and is used for this request alone: it is
  // not written back to the setting below.
  if (request.target_dir) target = *request.target_dir;
  else if (request.cache_dir && !core::trim_unicode(*request.cache_dir).empty())
    target = resolve_web_image_cache_dir(app_data_dir, *request.cache_dir);
  else
    target = web_image_cache_dir(app_data_dir, kept);
  VELMORA_TRY(storage::create_folders(target, kept));
  target = storage::canonical_or_self(target);
  // The result is ignored on purpose: failing to remember the folder does not stop the image from
  // being cached.
  if (!request.target_dir) (void)store_web_image_cache_dir(app_data_dir, target, kept, app.random());

  auto path = cache_file_path(target, source, request.name, app.clock());
  VELMORA_TRY(path);
  if (source.starts_with("data:")) return store_data_url(source, std::move(*path), target, kept);
  if (source.starts_with("http://") || source.starts_with("https://")) {
    return store_download(lookup, request, source, std::move(*path), target, kept);
  }
  return core::fail("unsupported web image source: " + source);
}

}  // namespace velmora::net
