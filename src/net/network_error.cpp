/*
 * Turns a failed request into one line of user text. The stage gives the opening words; the causes
 * are cleaned one at a time, with blanks and neighbouring repeats dropped, and joined after it.
 * When no cause survives cleaning, a fixed notice takes their place.
 */
#include "net/network_error.hpp"

#include <vector>

#include "core/control_characters.hpp"
#include "core/text.hpp"
#include "core/utf8_units.hpp"

namespace velmora::net {
namespace {

constexpr std::size_t kMaxDetails = 4;
constexpr std::size_t kMaxCauseScalars = 240;
constexpr std::string_view kHiddenAddress = "[请求地址已隐藏]";

// The scalar value starting at `offset` and its length in bytes; a maximal
// invalid subpart comes out as one U+FFFD, as lossy repair reads it.
std::pair<char32_t, std::size_t> scalar_at(std::string_view text, std::size_t offset) {
  // Callers step through the text by the returned length, so it must be at least 1 or their loops
  // would not end.
  const core::Utf8Unit unit = core::decode_utf8_at(text, offset);
  return {unit.valid ? unit.scalar : U'\uFFFD', unit.length};
}


}  // namespace

std::string_view network_stage_text(NetworkStage stage) {
  switch (stage) {
    case NetworkStage::timeout: return "超时";
    case NetworkStage::connect: return "连接/DNS/TLS/代理";
    case NetworkStage::build_request: return "构造请求";
    case NetworkStage::send_request: return "发送请求";
    case NetworkStage::body: return "传输响应体";
    case NetworkStage::decode: return "解析响应";
    case NetworkStage::other: break;
  }
  return "网络";
}

std::string clean_network_cause(std::string_view cause) {
  // Repairing first means both passes below walk valid UTF-8.
  const std::string text = core::utf8_lossy(cause);
  // Split at runs of Unicode white space; hide every word with an address.
  std::vector<std::string> words;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    const std::string lowered = core::ascii_lower(word);
    const bool address = lowered.find("http://") != std::string::npos || lowered.find("https://") != std::string::npos;
    words.push_back(address ? std::string(kHiddenAddress) : word);
    word.clear();
  };
  for (std::size_t offset = 0; offset < text.size();) {
    const auto [c, length] = scalar_at(text, offset);
    if (core::is_unicode_whitespace(c)) flush();
    else word.append(text, offset, length);
    offset += length;
  }
  flush();

  std::string joined;
  for (const auto& w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  // Control characters go only after the split: a line break is white space too, so removing it
  // earlier would turn "a\nb" into "ab" instead of "a b".
  std::string cleaned;
  for (std::size_t offset = 0; offset < joined.size();) {
    const auto [c, length] = scalar_at(joined, offset);
    if (!core::is_control_character(c)) cleaned.append(joined, offset, length);
    offset += length;
  }
  // Counts scalars, not bytes, so no character is cut in half; 241 scalars become the first 240
  // plus the ellipsis.
  if (core::count_scalars(cleaned) > kMaxCauseScalars) {
    cleaned = std::string(core::take_scalars(cleaned, kMaxCauseScalars)) + "…";
  }
  return cleaned;
}

std::string classify_network_error(const HttpError& error) {
  std::vector<std::string> details;
  for (const auto& cause : error.causes) {
    std::string cleaned = clean_network_cause(cause);
    // Compares with the last kept cause only: a, a, b gives "a；b", while a, b, a keeps all three.
    if (cleaned.empty() || (!details.empty() && details.back() == cleaned)) continue;
    details.push_back(std::move(cleaned));
    if (details.size() == kMaxDetails) break;
  }
  std::string text(network_stage_text(error.stage));
  if (details.empty()) return text + "错误（请求地址、凭证和请求内容已隐藏）";
  text += "错误：";
  for (std::size_t i = 0; i < details.size(); ++i) {
    if (i > 0) text += "；";
    text += details[i];
  }
  return text;
}

}  // namespace velmora::net
