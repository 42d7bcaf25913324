/*
 * Keeps a single proxy address in a secret file. Storing normalises the text, has libcurl's URL
 * parser check it and only then replaces the file; reading returns the trimmed content without
 * checking it again, and an unreadable file counts as no setting. Nothing is cached in memory, so
 * the file is the only state.
 */
#include "net/proxy_setting.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/bytes.hpp"
#include "core/text.hpp"
#include "net/proxy_url.hpp"
#include "net/setting_file.hpp"
#include "storage/atomic_write.hpp"

namespace velmora::net {

std::string read_network_proxy_setting(const std::filesystem::path& app_data_dir) {
  return read_own_secret_setting_file(storage::secret_file_path(app_data_dir, storage::SecretFile::network_proxy))
      .value_or(std::string());
}

bool is_usable_proxy_address(const std::string& url) {
  struct Deleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  };
  std::unique_ptr<CURLU, Deleter> parsed(curl_url());
  if (!parsed) return false;
  // The flag accepts schemes this libcurl cannot transfer with, so a proxy scheme such as socks5h
  // is not refused here.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* host = nullptr;
  const bool has_host = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  curl_free(host);
  return has_host;
}

core::Result<std::string> store_network_proxy_setting(const std::filesystem::path& app_data_dir,
                                                      std::string_view text, core::Random& random) {
  const std::filesystem::path target = storage::secret_file_path(app_data_dir, storage::SecretFile::network_proxy);
  const auto normalised = normalize_proxy_url(text);
  if (!normalised) {
    // A missing result means either a reset word or a list without a usable entry. Only the former
    // clears the setting: "http=" fails and leaves the stored file alone.
    if (!is_proxy_reset_word(core::trim_unicode(text))) return core::fail("代理地址无效");
    std::error_code ec;
    // Removing a file that does not exist sets no error, so clearing twice succeeds.
    std::filesystem::remove(target, ec);
    if (ec) return core::fail(ec.message());
    return std::string();
  }
  if (!is_usable_proxy_address(*normalised)) return core::fail("代理地址无效");
  if (auto written =
          storage::replace_own_secret_durably(target, core::byte_span(*normalised), "代理设置目录无效", random);
      !written) {
    return core::fail(written.error());
  }
  return *normalised;
}

}  // namespace velmora::net
