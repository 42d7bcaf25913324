#include "harness/local_computer/local_path_rules.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/control_characters.hpp"
#include "core/text.hpp"
#include "core/utf8_units.hpp"
#include "platform/os_error.hpp"

namespace velmora::harness::local_computer {
namespace {


// Device names that cannot be file names on other systems' disks, as the
// stem of a name (before its first "."), upper-cased for ASCII letters only.
bool is_reserved_stem(std::string_view stem) {
  constexpr std::array kWhole = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view whole : kWhole) {
    if (stem == whole) return true;
  }
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  const auto rest = stem.substr(3);
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

// The path's names without empty and "." ones; false when it is not absolute.
bool split_absolute(std::string_view path, std::vector<std::string_view>& names) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t at = 0;
  while (at < path.size()) {
    const auto end = std::min(path.find('/', at), path.size());
    const auto name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names.push_back(name);
    at = end + 1;
  }
  return true;
}

// Looks at `start` and every folder above it without following links.
core::Result<void> refuse_links_on_the_way(const std::filesystem::path& start) {
  for (auto at = start;; at = at.parent_path()) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return core::fail(platform::os_error_text(errno));
    if (S_ISLNK(info.st_mode)) return core::fail(std::string(kLinkOnTheWayText));
    if (at == at.root_path()) return {};
  }
}

// Whether a name breaks the character, ending or reserved-name rule (invalid
// UTF-8 is read with U+FFFD in its place).
bool is_refused_name(std::string_view name) {
  const auto text = core::utf8_lossy(name);  // never empty: empty names are dropped
  if (text.back() == ' ' || text.back() == '.') return true;
  for (std::size_t at = 0; at < text.size();) {
    const auto unit = core::decode_utf8_at(text, at);
    at += unit.length;
    if (core::is_control_character(unit.scalar)) return true;
    // "\" separates names on other systems' disks, so no name there holds it.
    if (unit.scalar < 0x80 &&
        std::string_view("\"*:<>?|\\").find(static_cast<char>(unit.scalar)) != std::string_view::npos) {
      return true;
    }
  }
  return is_reserved_stem(core::ascii_upper(std::string_view(text).substr(0, text.find('.'))));
}

}  // namespace

core::Result<std::filesystem::path> resolve_local_path(std::string_view path, bool for_write,
                                                       const std::vector<MountEntry>& mounts) {
  std::vector<std::string_view> names;
  if (!split_absolute(path, names)) return core::fail(std::string(kNotAbsoluteText));
  std::filesystem::path lexical = "/";
  for (const auto name : names) {
    if (name == "..") return core::fail(std::string(kParentNameText));
    if (is_refused_name(name)) return core::fail(std::string(kBadNameText));
    lexical /= std::string(name);
  }
  const auto* mount = mount_of(mounts, lexical);
  if (!mount || !is_local_disk_type(mount->type)) return core::fail(std::string(kNotLocalDiskText));
  if (for_write && names.empty()) return core::fail(std::string(kNoTargetNameText));

  const auto start = for_write ? lexical.parent_path() : lexical;
  VELMORA_TRY(refuse_links_on_the_way(start));
  const std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(start.c_str(), nullptr), &std::free);
  if (!canonical) return core::fail(platform::os_error_text(errno));
  std::filesystem::path resolved(canonical.get());
  if (for_write) resolved /= std::string(names.back());
  return resolved;
}

}  // namespace velmora::harness::local_computer
