/*
 * Holds packages, links and ids to fixed rules, and draws names, compatibility, search words and
 * URL parts out of text. The functions keep no state and need no order among themselves;
 * ensure_no_reparse_points also reads the file system, and check_cancelled a flag set elsewhere.
 * The checks answer with a core::Result whose error is a ready message, while the parsers and
 * classifiers cannot report failure and give a fallback or an empty result.
 * check_skill_compatibility counts files by is_searchable_resource, the same test by which search
 * picks its files, so the two agree.
 */
#include "skills/skill_checks.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/bytes.hpp"
#include "core/control_characters.hpp"
#include "core/hex.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "core/utf8_encode.hpp"

namespace velmora::skills {
namespace {

constexpr std::size_t kMaxPackagePathBytes = 240;

// Windows opens a device for these names whatever the case or extension, so only the part before
// the first dot counts: "con.txt" is refused, "console.txt" passes.
bool is_reserved_device_stem(std::string_view component) {
  const std::string stem = core::ascii_upper(component.substr(0, component.find('.')));
  for (const std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == name) return true;
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  const std::string_view rest = std::string_view(stem).substr(3);
  // COM or LPT is reserved only with exactly one digit after it: "COM1" is caught, while "COM10"
  // and "COMMON" are not.
  if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
  // Superscript one, two and three.
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

bool unsafe_component(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return true;
  // Windows drops trailing spaces and dots, so "a." would land on the same file as "a".
  if (component.back() == ' ' || component.back() == '.') return true;
  if (core::has_control_character(component)) return true;
  if (component.find_first_of("\"*<>?|") != std::string_view::npos) return true;
  return is_reserved_device_stem(component);
}

std::string_view extension_of(std::string_view path) {
  const auto dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// Runs of ASCII letters, digits and '-' in an already lower-cased text.
std::vector<std::string_view> ascii_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    // '-' joins words: "node-based" does not count as "node". Bytes outside ASCII separate, so
    // "使用python脚本" yields "python".
    const bool word_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (word_char) continue;
    if (i > start) words.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

std::string trim_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

core::Result<void> check_cancelled(const CancelFlag& cancelled) {
  if (cancelled.load()) return core::fail(std::string("已取消技能操作"));
  return {};
}

core::Result<void> require_pinned_commit(std::string_view text) {
  bool ok = text.size() == 40;
  for (const char c : text) ok = ok && core::hex_digit_value(c) >= 0;
  if (!ok) return core::fail(std::string("需要固定的 40 位 commit"));
  return {};
}

core::Result<void> check_package_path(std::string_view path) {
  auto refuse = [&] { return core::fail("不安全的包内路径：" + std::string(path)); };
  if (path.empty() || path.size() > kMaxPackagePathBytes) return refuse();
  // The length 4 is needed because the literal starts with a NUL; without it the view would be
  // empty and nothing would be found. ':' covers drive letters and NTFS streams, '\' a second
  // separator on Windows.
  if (path.find_first_of(std::string_view("\0%:\\", 4)) != std::string_view::npos) return refuse();
  // Joining an absolute path to a directory with the "/" of std::filesystem discards the
  // directory.
  if (path.starts_with('/')) return refuse();
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const std::string_view component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // The loop also checks what follows the last slash, so "a/" and "a//b" fail on an empty
    // component and "docs/../x" on "..".
    if (unsafe_component(component)) return refuse();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

core::Result<void> ensure_no_reparse_points(const std::filesystem::path& path) {
  // A platform without reparse points: every symbolic link on the way up is one.
  std::filesystem::path current = path;
  while (true) {
    std::error_code ec;
    // symlink_status looks at the entry itself and not at a link's target. A path that does not
    // exist is no link, so a directory can be checked before it is created.
    const auto status = std::filesystem::symlink_status(current, ec);
    if (!ec && std::filesystem::is_symlink(status)) return core::fail(std::string("技能目录中禁止符号链接"));
    if (!current.has_relative_path() || current.parent_path() == current) break;
    const auto parent = current.parent_path();
    if (parent.empty()) break;
    current = parent;
  }
  return {};
}

// GitHub ignores case in repository names, so the name is lowered and "Owner/Repo" and
// "owner/repo" share an id; directories keep their case. The newline keeps "o/r" with "x" apart
// from "o/rx" with nothing. Installed packages are stored under this id, so another formula would
// no longer find them.
std::string skill_package_id(std::string_view repository, std::string_view directory) {
  const std::string text = core::unicode_lower(repository) + "\n" + std::string(directory);
  return "github-" + core::to_hex_lower(core::sha256(core::byte_span(text))).substr(0, 32);
}

core::Result<void> validate_skill_package_id(std::string_view id) {
  // 39 is the 7 characters of the prefix plus 32 digits. The size comes first, so begin() + 7
  // stays in range. An accepted id holds no separator or dot and can serve as a folder name.
  const bool ok = id.size() == 39 && id.starts_with("github-") &&
                  std::all_of(id.begin() + 7, id.end(), [](char c) { return core::hex_digit_value(c) >= 0; });
  if (!ok) return core::fail(std::string("无效技能 ID"));
  return {};
}

// Reads just the two keys it needs, line by line, not as full YAML. Without a closed "---" block
// the fallback name and an empty description remain.
FrontMatter parse_skill_front_matter(std::string_view input, std::string_view fallback_name) {
  FrontMatter out{std::string(fallback_name), {}};
  while (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text.push_back(input[i]);
  }
  if (text.starts_with("---\n")) {
    const std::string_view after = std::string_view(text).substr(4);
    if (const auto close = after.find("\n---"); close != std::string_view::npos) {
      const std::string_view block = after.substr(0, close);
      bool block_mode = false;
      std::size_t start = 0;
      while (start <= block.size()) {
        const auto end = block.find('\n', start);
        std::string_view line = block.substr(start, end == std::string_view::npos ? block.npos : end - start);
        start = end == std::string_view::npos ? block.size() + 1 : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (block_mode) {
          // Indented lines are joined by single spaces for ">" and "|" alike: "  Draws" and "
          // charts" become "Draws charts".
          if (line.starts_with(' ') || line.starts_with('\t')) {
            const std::string_view piece = core::trim_unicode(line);
            if (!out.description.empty()) out.description += ' ';
            out.description += piece;
            continue;
          }
          // The line that ends the block is not consumed; it goes on below, so a "name:" right
          // after the description is still read.
          block_mode = false;
          if (line.empty()) continue;
        }
        if (line.starts_with("name:")) {
          out.name = trim_quotes(core::trim_unicode(line.substr(5)));
        } else if (line.starts_with("description:")) {
          const std::string_view rest = core::trim_unicode(line.substr(12));
          if (rest == ">" || rest == "|" || rest == ">-" || rest == "|-") {
            block_mode = true;
          } else {
            out.description = trim_quotes(rest);
          }
        }
      }
    }
  }
  out.name = std::string(core::take_scalars(out.name, 120));
  out.description = std::string(core::take_scalars(out.description, 1000));
  return out;
}

Compatibility check_skill_compatibility(std::string_view skill_text, const std::vector<FileEntry>& files) {
  static constexpr std::array<std::string_view, 8> kKeywords = {"mcp",    "python", "node",  "bash",
                                                               "terminal", "claude", "codex", "figma"};
  const std::string lowered = core::unicode_lower(skill_text);
  const auto words = ascii_words(lowered);
  Compatibility out;
  // Walks the keywords, not the words, so dependencies come in the table's order and without
  // repeats: "Python, python, mcp" gives mcp, python.
  for (const std::string_view keyword : kKeywords)
    if (std::find(words.begin(), words.end(), keyword) != words.end()) out.dependencies.emplace_back(keyword);
  auto mentioned = [&](std::string_view keyword) {
    return std::find(out.dependencies.begin(), out.dependencies.end(), keyword) != out.dependencies.end();
  };
  bool script_file = false;
  for (const FileEntry& file : files) {
    const std::string_view extension = extension_of(file.path);
    for (const std::string_view script : {"py", "sh", "js", "ts", "ps1", "bat", "cmd"})
      script_file = script_file || extension == script;
    if (is_searchable_resource(file.path)) ++out.searchable_resources;
  }
  out.script_required =
      script_file || mentioned("python") || mentioned("node") || mentioned("bash") || mentioned("terminal");
  out.mcp_mentioned = mentioned("mcp");
  // The first match wins: a text naming mcp and python gets "mcp_review", yet script_required
  // stays true and both notes are added. With no script file, claude, codex or figma alone give
  // "methodology_only".
  if (out.mcp_mentioned) {
    out.level = "mcp_review";
  } else if (out.script_required) {
    out.level = "scripts_not_executed";
  } else if (out.dependencies.empty()) {
    out.level = "chat_compatible";
  } else {
    out.level = "methodology_only";
  }
  out.notes = {"兼容性为尽力分析，不是安全审计；是否存在可调用工具仍以本轮工具与权限为准。",
               "原始脚本只保存不执行。提及 Claude/Codex 可能只是原使用环境，不等同于需要安装这些软件。"};
  if (out.script_required)
    out.notes.emplace_back(
        "检测到脚本或终端步骤；不表示缺少 MCP。可使用 search_skill_resources/read_skill_resource "
        "检索并阅读包内资料，但不等同于运行原脚本或其设计系统/持久化功能。");
  if (out.mcp_mentioned)
    out.notes.emplace_back("文本提及 MCP，需要进一步核实具体服务与工具；不能凭关键词判断它是必要依赖，也不会自动安装。");
  return out;
}

bool is_searchable_resource(std::string_view path) {
  const std::string extension = core::ascii_lower(extension_of(path));
  if (extension.empty()) return false;
  for (const std::string_view searchable : {"md", "txt", "csv", "json", "yaml", "yml"})
    if (extension == searchable) return true;
  return false;
}

std::optional<std::string> is_noassertion_spdx(std::optional<std::string> spdx) {
  if (spdx && *spdx == "NOASSERTION") return std::nullopt;
  return spdx;
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : segment) {
    // A byte from 0x80 up may be negative as char, and the shift below would then give an index
    // outside kHex. "é" is C3 A9 and becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(c);
    } else if (c == ' ') {
      out += "%20";
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

std::string encode_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    // Splitting first keeps the slashes, which encode_path_segment would turn into "%2F".
    out += encode_path_segment(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::vector<std::string> skill_directories_in_tree(const core::Json::array_t& entries, std::string_view requested) {
  std::vector<std::string> out;
  for (const core::Json& entry : entries) {
    if (!entry.is_object()) continue;
    const auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) continue;
    std::string_view text = path->get_ref<const std::string&>();
    std::string directory;
    if (text == kMainSkillFile) {
      directory.clear();
    } else if (text.ends_with("/SKILL.md")) {
      // Leaves the slash behind, which the loop below removes: "skills/pdf/SKILL.md" becomes
      // "skills/pdf". A SKILL.md at the root gives the empty string.
      text.remove_suffix(kMainSkillFile.size());
      while (text.ends_with('/')) text.remove_suffix(1);
      directory = std::string(text);
    } else {
      continue;
    }
    if (!requested.empty() && directory != requested) continue;
    out.push_back(std::move(directory));
  }
  return out;
}

// Finds only the one at the package root. The pointer leads into the caller's vector and is good
// until that vector changes.
const FileEntry* find_main_skill_file(const std::vector<FileEntry>& files) {
  for (const FileEntry& file : files)
    if (file.path == kMainSkillFile) return &file;
  return nullptr;
}

std::vector<std::string> search_terms(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = core::decode_scalar_lossy(text, i, c);
    // ICU counts Chinese characters as alphabetic, so an unspaced phrase becomes one term; the
    // pairs that search_skill_resources builds from cjk_ideographs make up for that.
    const bool word_char = c == U'-' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
                           u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GENERAL_CATEGORY_MASK) &
                               (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK);
    if (word_char) {
      word.append(text.substr(i, length));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
    i += length;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::vector<std::string> cjk_ideographs(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = core::decode_scalar_lossy(text, i, c);
    if (c >= 0x4E00 && c <= 0x9FFF) out.emplace_back(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace velmora::skills
