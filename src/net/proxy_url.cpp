/*
 * Reduces free-form proxy text to one URL. Reset words give nothing, text whose first key is a
 * known protocol is read as a list, and other text is taken as a single address; a missing scheme
 * is filled in last. Only the shape of the text is examined, so whether host and port make sense
 * is left to the caller.
 */
#include "net/proxy_url.hpp"

#include "core/text.hpp"

namespace velmora::net {
namespace {

bool is_list_key(std::string_view key) {
  return key == "http" || key == "https" || key == "socks" || key == "socks5";
}

// The per-protocol list form: https first, then http, then socks, then the
// first value of any entry.
std::optional<std::string> choose_from_list(std::string_view text) {
  std::optional<std::string> first, http, https, socks;
  std::size_t start = 0;
  // With no ';' left, end is the text's size and start moves one past it, which ends the loop; a
  // trailing ';' merely yields one empty entry, skipped below.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string_view entry = core::trim_unicode(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    std::string key;
    std::string_view value = entry;
    if (const auto eq = entry.find('='); eq != std::string_view::npos) {
      key = core::ascii_lower(core::trim_unicode(entry.substr(0, eq)));
      value = core::trim_unicode(entry.substr(eq + 1));
    }
    if (value.empty()) continue;
    // Entries with an unknown key or none count only here, so "ftp=" after a known first key still
    // supplies a fallback: "http=;ftp=h:1" gives h:1.
    if (!first) first = std::string(value);
    // A repeated key overwrites the earlier value: "http=a:1;http=b:2" gives b:2.
    if (key == "http") http = std::string(value);
    if (key == "https") https = std::string(value);
    if (key == "socks" || key == "socks5") socks = std::string(value);
  }
  if (https) return https;
  if (http) return http;
  if (socks) return socks->find("://") != std::string::npos ? *socks : "socks5h://" + *socks;
  return first;
}

}  // namespace

bool is_proxy_reset_word(std::string_view trimmed) {
  return trimmed.empty() || core::equals_ignore_ascii_case(trimmed, "auto") ||
         core::equals_ignore_ascii_case(trimmed, "system");
}

std::optional<std::string> normalize_proxy_url(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  if (is_proxy_reset_word(trimmed)) return std::nullopt;

  std::optional<std::string> choice;
  const auto eq = trimmed.find('=');
  if (eq != std::string_view::npos && is_list_key(core::ascii_lower(core::trim_unicode(trimmed.substr(0, eq))))) {
    choice = choose_from_list(trimmed);
  } else {
    choice = std::string(trimmed);
  }
  if (!choice) return std::nullopt;
  const std::string_view chosen = core::trim_unicode(*choice);
  if (chosen.empty()) return std::nullopt;
  // The choice itself is kept as it stands, untrimmed, once it has a scheme.
  if (choice->find("://") != std::string::npos) return choice;
  return "http://" + *choice;
}

}  // namespace velmora::net
