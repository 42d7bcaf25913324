/*
 * Uploads reference media to one of two temporary hosts and collects a public link per source.
 * Both uploads run through one shared loop that loads, names and posts the sources in order over a
 * single HTTP client; a host supplies only its texts, time limit, address, form layout and a
 * reader for its kind of answer. The first failure ends the call and drops the links gathered so
 * far, so success means a link for each source up to the limit of 13.
 */
#include "cloud_uploads/temporary_hosts.hpp"

#include "cloud/api_base.hpp"
#include "cloud_uploads/multipart_form.hpp"
#include "cloud_uploads/reference_media.hpp"
#include "cloud_uploads/upload_settings.hpp"
#include "core/json/parse.hpp"
#include "core/text.hpp"
#include "net/client_builders.hpp"
#include "net/http_status_text.hpp"
#include "platform/process_tree.hpp"

namespace velmora::cloud_uploads {
namespace {

// The texts of one host: "<Host> 上传失败：" and its kin.
struct HostTexts {
  // Only a view, so the text must outlive this object; the two constants below use literals.
  std::string_view name;  // "Tmpfiles", "Litterbox"
  std::string empty_list() const { return "没有需要上传到 " + std::string(name) + " 的本地参考图"; }
  std::string mime_failed() const { return std::string(name) + " MIME 设置失败："; }
  std::string send_failed() const { return std::string(name) + " 上传失败："; }
  std::string read_failed() const { return "读取 " + std::string(name) + " 响应失败："; }
  std::string status_failed(long status) const {
    return std::string(name) + " 上传失败，HTTP " + net::http_status_text(status) + "：";
  }
  std::string no_link() const { return std::string(name) + " 没有返回公网 URL："; }
};

constexpr HostTexts kTmpfiles{"Tmpfiles"};
constexpr HostTexts kLitterbox{"Litterbox"};

// Lets a link be read whether or not it comes in quotes: "abc" followed by a line break gives abc.
// Blanks go first, because a trailing line break would hide the closing quote.
std::string_view unwrap_link(std::string_view value) {
  value = core::trim_unicode(value);
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  return value;
}

bool is_web_link(std::string_view link) { return link.starts_with("http://") || link.starts_with("https://"); }

// One form POST; the body text of a 2xx answer or the host's failure text.
core::Result<std::string> post_form(const net::HttpClient& client, const HostTexts& texts, std::string url,
                                    const MultipartForm& form) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", form.content_type()});
  request.body = form.finish();
  auto answer = client.send(std::move(request));
  if (!answer) {
    // A status beside the error means the host had begun to answer, so the failure is told as one
    // of reading; zero is told as a failure to send.
    if (answer.error().response_status != 0) return core::fail(texts.read_failed() + answer.error().message);
    return core::fail(texts.send_failed() + answer.error().message);
  }
  // Converted before the status is judged, because the body is also appended to the failure text.
  std::string body = core::utf8_lossy(answer->body);
  if (answer->status < 200 || answer->status > 299) return core::fail(texts.status_failed(answer->status) + body);
  return body;
}

// The loop both hosts share: load, name, build the form, post, read a link.
template <class MakeForm, class ReadLink>
core::Result<PublishedImageUrls> publish_on_host(const shell::AppHandle& app, const HostTexts& texts,
                                                 const std::vector<std::string>& sources,
                                                 std::chrono::seconds limit, std::string_view share_prefix,
                                                 const std::string& url, MakeForm make_form, ReadLink read_link) {
  // Tested before the client is built, so an empty list fails without any network setup.
  if (sources.empty()) return core::fail(texts.empty_list());
  auto client = net::build_blocking_client(app, std::nullopt, limit);
  VELMORA_TRY(client);
  // One tag serves the whole call: it ends the share id and starts the file names. With the tag
  // "k3x9a" a Tmpfiles share is "tmpfiles_k3x9a" and its first JPEG "k3x9aa.jpg".
  const std::string tag = random_object_name(app.random());
  PublishedImageUrls published{std::string(share_prefix) + tag, {}};
  // Sources past the thirteenth are left out without an error, so the list of links can be shorter
  // than the list of sources.
  for (std::size_t position = 0; position < sources.size() && position < kMaxPublishedSources; ++position) {
    auto media = load_reference_media_bytes(sources[position], app.process_tree().kept());
    VELMORA_TRY(media);
    const std::string file_name = reference_upload_file_name(tag, position, media->extension);
    // The random part makes it unlikely that the file's own bytes contain the boundary, which
    // would end the part early.
    MultipartForm form("velmora-" + app.random().hex(12));
    auto filled = make_form(form, file_name, *media);
    // Both form builders fail only when add_file refuses the media type, hence the MIME text.
    if (!filled) return core::fail(texts.mime_failed() + filled.error());
    auto body = post_form(**client, texts, url, form);
    VELMORA_TRY(body);
    auto link = read_link(*body);
    VELMORA_TRY(link);
    // No source is skipped on the way here, so urls[i] belongs to sources[i].
    published.urls.push_back(std::move(*link));
  }
  return published;
}

}  // namespace

// Rewrites a link on the given host to its download form: the path /12/a.png becomes /dl/12/a.png,
// with https whatever the scheme was.
std::string tmpfiles_download_link(std::string_view value, std::string_view host) {
  const std::string_view link = unwrap_link(value);
  // A link that already has the download path is kept with its scheme, so a second pass does not
  // insert "/dl/" again.
  if (link.find("://" + std::string(host) + "/dl/") != std::string_view::npos) return std::string(link);
  for (const std::string_view scheme : {"https://", "http://"}) {
    // The closing slash belongs to the prefix, so a longer host name that merely begins with this
    // one does not match.
    const std::string prefix = std::string(scheme) + std::string(host) + "/";
    if (link.starts_with(prefix)) {
      std::string_view rest = link.substr(prefix.size());
      while (rest.starts_with('/')) rest.remove_prefix(1);
      return "https://" + std::string(host) + "/dl/" + std::string(rest);
    }
  }
  // A link to another host, or text that is no link, comes back merely unwrapped; the upload
  // checks the scheme afterwards.
  return std::string(link);
}

// Values other than the three listed fall back instead of failing: " 24h " gives "24h", while
// "48h" gives "1h".
std::string litterbox_time_value(const std::optional<std::string>& time) {
  if (!time) return "1h";
  const std::string_view value = core::trim_unicode(*time);
  return value == "12h" || value == "24h" || value == "72h" ? std::string(value) : std::string("1h");
}

core::Result<PublishedImageUrls> upload_to_tmpfiles(const shell::AppHandle& app,
                                                    const std::vector<std::string>& sources) {
  const std::string origin = tmpfiles_origin(app);
  const std::string host = cloud::url_host(origin);
  const auto make_form = [](MultipartForm& form, const std::string& file_name, const PreparedReferenceMedia& media) {
    return form.add_file("file", file_name, media.mime_type, media.bytes);
  };
  // The host is captured by reference, so this reader must not outlive the function;
  // publish_on_host calls it only while it runs.
  const auto read_link = [&host](const std::string& body) -> core::Result<std::string> {
    auto parsed = core::parse_json(body);
    if (!parsed) return core::fail("解析 Tmpfiles 响应失败：" + parsed.error() + "：" + body);
    // Points into the parsed answer, so the text has to be copied out while `parsed` is alive. The
    // "url" inside "data" is preferred; the one at the top level is looked at only when that is
    // missing or no string.
    const core::Json* value = nullptr;
    if (parsed->is_object()) {
      if (const auto data = parsed->find("data"); data != parsed->end() && data->is_object()) {
        if (const auto url = data->find("url"); url != data->end() && url->is_string()) value = &*url;
      }
      if (value == nullptr) {
        if (const auto url = parsed->find("url"); url != parsed->end() && url->is_string()) value = &*url;
      }
    }
    if (value == nullptr) return core::fail(kTmpfiles.no_link() + body);
    const std::string raw = value->get<std::string>();
    std::string link = tmpfiles_download_link(raw, host);
    // The text shows the value as the host sent it, not the rewritten link.
    if (!is_web_link(link)) return core::fail("Tmpfiles 返回的 URL 无效：" + raw);
    return link;
  };
  return publish_on_host(app, kTmpfiles, sources, kTmpfilesLimit, "tmpfiles_",
                         origin + std::string(kTmpfilesUploadPath), make_form, read_link);
}

core::Result<PublishedImageUrls> upload_to_litterbox(const shell::AppHandle& app,
                                                     const std::vector<std::string>& sources,
                                                     const std::optional<std::string>& time) {
  const std::string time_value = litterbox_time_value(time);
  const auto make_form = [&time_value](MultipartForm& form, const std::string& file_name,
                                       const PreparedReferenceMedia& media) {
    form.add_text("reqtype", "fileupload");
    form.add_text("time", time_value);
    return form.add_file("fileToUpload", file_name, media.mime_type, media.bytes);
  };
  const auto read_link = [](const std::string& body) -> core::Result<std::string> {
    // The answer is read as plain text, not JSON. The link is a view into `body`, so the return
    // copies it into a string of its own.
    const std::string_view link = unwrap_link(body);
    if (link.empty() || !is_web_link(link)) return core::fail(kLitterbox.no_link() + body);
    return std::string(link);
  };
  return publish_on_host(app, kLitterbox, sources, kLitterboxLimit, "litterbox_",
                         litterbox_origin(app) + std::string(kLitterboxUploadPath), make_form, read_link);
}

}  // namespace velmora::cloud_uploads
