#include "attachments/generated_preview.hpp"

#include <cctype>

#include "attachments/preview_paths.hpp"
#include "core/hex.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"

namespace velmora::attachments {

namespace {

constexpr std::size_t kConversationFolderScalars = 80;

bool all_of(std::string_view text, int (*test)(int)) {
  for (const char c : text) {
    if (!test(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string sha256_hex(std::string_view text) {
  return core::to_hex_lower(core::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

bool is_scope_name(std::string_view text) {
  if (text.empty() || text.size() > 80 || text == "vuzer" || text == "session-files" || text == "office") return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return is_valid_file_name(text);
}

bool is_single_generated_file(const std::vector<std::string>& components) {
  return components.size() == 1 && check_generated_file_id(components.front());
}

}  // namespace

bool check_generated_file_id(std::string_view name) {
  const std::size_t first = name.find('-');
  if (first == std::string_view::npos) return false;
  const std::size_t second = name.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  const auto digits = name.substr(0, first);
  const auto hex = name.substr(first + 1, second - first - 1);
  return !digits.empty() && digits.size() <= 20 && all_of(digits, ::isdigit) && hex.size() == 8 &&
         all_of(hex, ::isxdigit) && second + 1 < name.size();
}

bool matches_uuid_v4(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

bool is_artifact_folder_name(std::string_view name) {
  return name.size() == 15 && name.starts_with("artifact-") && all_of(name.substr(9), ::isalnum);
}

bool is_office_artifact_path(const std::vector<std::string>& components) {
  if (components.size() == 2) {
    const std::string& file = components[1];
    return is_artifact_folder_name(components[0]) && file.size() >= 37 &&
           matches_uuid_v4(std::string_view(file).substr(0, 36)) && file[36] == '-';
  }
  if (components.size() == 3) return is_artifact_folder_name(components[0]) && matches_uuid_v4(components[1]);
  return false;
}

std::vector<std::string> relative_component_texts(const std::filesystem::path& path, const std::filesystem::path& base) {
  std::vector<std::string> texts;
  if (!path_starts_with(path, base)) return texts;
  auto it = path.begin();
  for (std::size_t i = 0, n = static_cast<std::size_t>(std::distance(base.begin(), base.end())); i < n; ++i) ++it;
  for (; it != path.end(); ++it) {
    if (core::is_valid_utf8(it->native())) texts.push_back(it->native());
  }
  return texts;
}

std::string conversation_folder_name(std::string_view conversation_id) {
  std::string_view last = conversation_id;
  if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) last = last.substr(slash + 1);
  if (!core::is_valid_utf8(last)) return "conversation";
  std::string kept;
  for (std::size_t i = 0; i < last.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(last[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (byte == 0xC2 && i + 1 < last.size() && static_cast<std::uint8_t>(last[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    kept.push_back(std::string_view("\"*/:<>?\\|").find(last[i]) != std::string_view::npos ? '_' : last[i]);
  }
  std::string_view cut = core::take_scalars(kept, kConversationFolderScalars);
  cut = core::trim_unicode(cut);
  while (!cut.empty() && cut.front() == '.') cut.remove_prefix(1);
  while (!cut.empty() && cut.back() == '.') cut.remove_suffix(1);
  cut = core::trim_unicode(cut);
  return cut.empty() ? std::string("conversation") : std::string(cut);
}

std::filesystem::path conversation_scope_dir(std::string_view conversation_id) {
  if (is_scope_name(conversation_id)) return std::filesystem::path(std::string(conversation_id));
  return std::filesystem::path("session-files") / sha256_hex(conversation_id);
}

std::optional<std::filesystem::path> find_generated_preview_root(const std::vector<std::filesystem::path>& roots,
                                                                 std::string_view requested,
                                                                 std::string_view conversation_id,
                                                                 const std::filesystem::path& harness_office_dir) {
  const std::string office_name = sha256_hex(conversation_id);
  for (const auto& root : roots) {
    auto path = normalize_preview_path(requested);
    auto base = normalize_preview_path(root.native());
    auto office = normalize_preview_path(harness_office_dir.native());
    if (!path || !base || !office) continue;
    if (conversation_folder_name(conversation_id) == conversation_id &&
        is_single_generated_file(relative_component_texts(*path, *base / std::string(conversation_id)))) {
      return *path;
    }
    if (is_single_generated_file(relative_component_texts(*path, *base / conversation_scope_dir(conversation_id)))) {
      return *path;
    }
    if (is_office_artifact_path(relative_component_texts(*path, *office / office_name)) ||
        is_office_artifact_path(relative_component_texts(*path, *base / "office" / office_name))) {
      return *path;
    }
  }
  return std::nullopt;
}

}  // namespace velmora::attachments
