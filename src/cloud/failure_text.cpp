/*
 * Builds the "code: text" messages for error answers and transport failures.
 * cloud_error_from_answer parses the body, takes its code and message where present, falls back to
 * a redacted summary of the raw body, and ends in cloud_error_message, where known codes get a
 * fixed text. Redaction works word by word: split_words cuts the text, redact_log_secrets judges a
 * word alone, and redact_text adds the rules that need the sent token or the word before.
 */
#include "cloud/failure_text.hpp"

#include <array>
#include <utility>
#include <vector>

#include "cloud/json_fields.hpp"
#include "core/json/parse.hpp"
#include "core/utf8.hpp"
#include "core/text.hpp"

namespace velmora::cloud {
namespace {

constexpr std::size_t kSummaryScalars = 500;
constexpr std::string_view kHidden = "[已隐藏]";

struct CategoryWords {
  std::string_view name;
  std::string_view text;
};

// Rows are found by the enum's number, so their order must match CloudTransportCategory: dns is 5
// and therefore the sixth row. A new category needs a row here and a decision in
// category_allows_retry.
constexpr std::array<CategoryWords, 11> kCategories = {{
    {"timeout", "请求超时"},
    {"tls", "TLS 连接失败"},
    {"connection_reset", "连接被重置"},
    {"connection_closed", "连接提前关闭"},
    {"proxy_connect", "代理连接失败"},
    {"dns", "DNS 解析失败"},
    {"connect", "无法建立连接"},
    {"request", "请求发送失败"},
    {"builder", "请求构造失败"},
    {"response_body", "响应传输失败"},
    {"network", "网络错误"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kFixedServerTexts = {{
    {"account_disabled", "当前账户已被停用，请联系管理员"},
    {"email_code_reused", "验证码已经使用，请重新获取"},
    {"invalid_email_code", "验证码错误或已经过期"},
    {"rate_limit_exceeded", "请求过于频繁，请稍后再试"},
    {"display_name_required", "首次注册需要填写 2 到 32 个字符的用户名"},
    {"email_delivery_unavailable", "验证码邮件服务尚未配置，请联系管理员"},
}};

// The words of `text` split at Unicode white space (invalid bytes stay in words).
std::vector<std::string_view> split_words(std::string_view text) {
  // The words are views into `text`, so they may be used only while its storage lives.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (c >= 0x80) {
      length = core::decode_utf8(text, i, c);
      // An undecodable byte is stepped over alone and treated as U+FFFD, which is not white space;
      // a length of 0 would keep the loop from advancing.
      if (length == 0) length = 1, c = 0xFFFD;
    }
    if (core::is_unicode_whitespace(c)) {
      // The test skips empty words, so leading blanks and runs of blanks produce nothing.
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + length;
    }
    i += length;
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

}  // namespace

core::Result<CloudApiError> deserialize_cloud_api_error(std::string_view body) {
  auto parsed = core::parse_json(body);
  VELMORA_TRY(parsed);
  if (!parsed->is_object()) return core::fail("not an object");
  auto error = optional_text_member(*parsed, "error");
  VELMORA_TRY(error);
  auto message = optional_text_member(*parsed, "message");
  VELMORA_TRY(message);
  return CloudApiError{std::move(*error), std::move(*message)};
}

std::string_view category_name(CloudTransportCategory category) {
  return kCategories[static_cast<std::size_t>(category)].name;
}

std::string_view category_text(CloudTransportCategory category) {
  return kCategories[static_cast<std::size_t>(category)].text;
}

bool category_allows_retry(CloudTransportCategory category) {
  // 0x6FD: every category but tls (1) and builder (8).
  constexpr unsigned kRetryable = 0x6FD;
  // Bit n answers for category n. For dns (5), 0x6FD >> 5 is 0x37, whose lowest bit is 1, so a
  // retry is allowed; for builder (8) the shift gives 6, whose lowest bit is 0.
  return (kRetryable >> static_cast<unsigned>(category)) & 1U;
}

std::string cloud_error_message(std::string_view code, std::string_view message) {
  for (const auto& [known, text] : kFixedServerTexts) {
    if (code == known) return std::string(code) + ": " + std::string(text);
  }
  return std::string(code) + ": " + std::string(message);
}

std::string redact_log_secrets(std::string_view word) {
  const std::string lowered = core::ascii_lower(word);
  for (const std::string_view marker : {"token", "api_key", "authorization", "http://", "https://"}) {
    if (lowered.find(marker) != std::string::npos) return std::string(kHidden);
  }
  return std::string(word);
}

std::string redact_text(std::string_view text, std::string_view token_sent) {
  std::string out;
  bool hide_next = false;
  for (const std::string_view word : split_words(text)) {
    std::string shown = redact_log_secrets(word);
    // The empty check is needed because a search for an empty string matches in every word and
    // would hide the whole text.
    if (hide_next || (!token_sent.empty() && word.find(token_sent) != std::string_view::npos)) {
      shown = std::string(kHidden);
    }
    // Set after this word is shown and taken from the raw word, so it acts on the next one:
    // "Bearer abc def" becomes "Bearer [已隐藏] def".
    hide_next = core::equals_ignore_ascii_case(word, "bearer") || core::equals_ignore_ascii_case(word, "bearer:");
    if (!out.empty()) out += ' ';
    out += shown;
  }
  return out;
}

std::string describe_cloud_network_error(long status, std::string_view body, std::string_view token_sent) {
  // Splitting first lets a body of white space alone count as empty, and lets the '<' of an HTML
  // page be found behind leading blanks.
  const std::vector<std::string_view> raw_words = split_words(body);
  std::string summary;
  if (raw_words.empty()) {
    summary = "服务器没有返回错误正文";
  } else if (raw_words.front().starts_with('<')) {
    summary = "代理服务器返回了非 JSON 错误";
  } else {
    // Redaction must come before the cut: a token cut in half at the limit would no longer match
    // token_sent and its first part would be shown.
    summary = std::string(core::take_scalars(redact_text(body, token_sent), kSummaryScalars));
  }
  return "云端请求失败（HTTP " + std::to_string(status) + "）：" + summary;
}

std::string cloud_error_from_answer(long status, std::string_view body, std::string_view token_sent) {
  const auto error = deserialize_cloud_api_error(body);
  // The code and the message fall back independently, so a body with only "error" keeps its code
  // and gets the summary as its message.
  const std::string code = error && error->error ? *error->error : std::string("cloud_request_failed");
  std::string message =
      error && error->message ? *error->message : describe_cloud_network_error(status, body, token_sent);
  // The server's own message is shown as it is, except a copy of the credential.
  for (std::size_t at; !token_sent.empty() && (at = message.find(token_sent)) != std::string::npos;) {
    // The search restarts from the front, so repeated copies are replaced as well. An empty token
    // skips the loop, since it would match at 0 without end.
    message.replace(at, token_sent.size(), kHidden);
  }
  return cloud_error_message(code, message);
}

std::string transport_failure_message(bool music_unsent, std::string_view method, std::string_view text) {
  return std::string(music_unsent ? "music_not_submitted" : "cloud_unavailable") + ": " + std::string(method) + " " +
         std::string(text) + "；凭证和请求地址已隐藏";
}

}  // namespace velmora::cloud
