/*
 * Parses the body packet by packet into a map of branches and tags plus the default branch. Broken
 * framing fails the whole read, since the next packet could no longer be found, while a
 * well-framed line that is not a usable ref is skipped. A body without the symref capability is an
 * error even if it lists refs.
 */
#include "skills/ref_advertisement.hpp"

#include <optional>

#include "core/hex.hpp"
#include "core/text.hpp"

namespace velmora::skills {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The 4-digit hex length of a pkt-line; a leading '+' is tolerated.
std::optional<std::size_t> packet_length(std::string_view digits) {
  std::string_view rest = digits;
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : rest) {
    const int digit = core::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    // "003f" gives 3 * 16 + 15 = 63.
    value = value * 16 + static_cast<std::size_t>(digit);
  }
  return value;
}

}  // namespace

core::Result<RefAdvertisement> read_ref_advertisement(std::string_view body) {
  RefAdvertisement out;
  std::optional<std::string> default_branch;
  std::size_t p = 0;
  while (p < body.size()) {
    if (body.size() - p < 4) return core::fail(std::string("Git 引用格式无效"));
    const auto length = packet_length(body.substr(p, 4));
    if (!length) return core::fail(std::string("Git 引用格式无效"));
    // "0000" is a flush packet, which separates sections and has no payload.
    if (*length == 0) {
      p += 4;
      continue;
    }
    // The length counts its own four digits, so "0009" carries five payload bytes and 1 to 3
    // cannot occur. More than what remains means the body was cut off.
    if (*length < 4 || *length > body.size() - p) return core::fail(std::string("Git 引用数据不完整"));
    std::string_view payload = body.substr(p + 4, *length - 4);
    // Advanced before the payload is looked at, so each `continue` below lands on the next packet.
    p += *length;
    if (!core::is_valid_utf8(payload)) continue;
    while (payload.ends_with('\n')) payload.remove_suffix(1);

    std::string_view ref_line = payload;
    if (const auto nul = payload.find('\0'); nul != std::string_view::npos) {
      ref_line = payload.substr(0, nul);
      std::string_view capabilities = payload.substr(nul + 1);
      while (!capabilities.empty()) {
        while (!capabilities.empty() && is_ascii_space(capabilities.front())) capabilities.remove_prefix(1);
        std::size_t end = 0;
        while (end < capabilities.size() && !is_ascii_space(capabilities[end])) ++end;
        const std::string_view word = capabilities.substr(0, end);
        capabilities.remove_prefix(end);
        constexpr std::string_view kSymref = "symref=HEAD:refs/heads/";
        if (word.starts_with(kSymref)) {
          default_branch = std::string(word.substr(kSymref.size()));
          break;
        }
      }
    }
    const auto space = ref_line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view object = ref_line.substr(0, space);
    const std::string_view name = ref_line.substr(space + 1);
    // Drops lines such as "# service=git-upload-pack", whose first word is no object name.
    if (!require_pinned_commit(object)) continue;
    if (!name.starts_with("refs/heads/") && !name.starts_with("refs/tags/")) continue;
    out.refs.insert_or_assign(std::string(name), std::string(object));
  }
  if (!default_branch) return core::fail(std::string("GitHub 公开仓库缺少默认分支"));
  out.default_branch = std::move(*default_branch);
  return out;
}

}  // namespace velmora::skills
