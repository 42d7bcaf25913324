/*
 * Splits Markdown text into a flat list of headings, paragraphs, list items and code lines. The
 * main loop goes line by line, carrying just the open code fence from one line to the next and
 * looking one line ahead for underlined headings. Inline markers are stripped from text outside
 * code, while code lines keep their exact content. An inline picture outside code or too many
 * blocks makes the whole parse fail.
 */
#include "chat_files/markdown_blocks.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace velmora::chat_files {
namespace {

constexpr std::string_view kInlineImageText =
    "正文中的 Markdown/HTML 图片或占位符不能代替实际配图；请改用 documentImages 和当前会话的 imageAttachmentId";

struct Fence {
  char marker = 0;
  std::size_t length = 0;
};

// Expects a trimmed line. A line made up of markers alone has no other character to find, so min
// turns npos into its full length. Two markers are not enough; "```cpp" gives length 3.
std::optional<Fence> fence_of(std::string_view trimmed) {
  if (trimmed.empty() || (trimmed.front() != '`' && trimmed.front() != '~')) return std::nullopt;
  const char marker = trimmed.front();
  const std::size_t length = std::min(trimmed.find_first_not_of(marker), trimmed.size());
  if (length < 3) return std::nullopt;
  return Fence{marker, length};
}

bool is_indented(std::string_view line) { return line.starts_with("    ") || line.starts_with('\t'); }

std::string replace_all(std::string text, std::string_view from) {
  // Searches again from the same place because an erasure joins the text around it: "****" loses
  // both pairs. `from` must not be empty, or the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.erase(at, from.size());
  return text;
}

// The lines are views into the content and must not outlive it. A final newline adds no empty
// line: "a\n" gives one line, "a\n\nb" gives three.
std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

// 1 for a line of "=", 2 for a line of "-", 0 otherwise.
std::uint8_t setext_level(std::string_view line) {
  const std::string_view trimmed = core::trim_unicode(line);
  if (trimmed.empty()) return 0;
  if (trimmed.find_first_not_of('=') == std::string_view::npos) return 1;
  if (trimmed.find_first_not_of('-') == std::string_view::npos) return 2;
  return 0;
}

}  // namespace

std::optional<std::pair<std::uint8_t, std::string>> parse_atx_heading(std::string_view line) {
  const std::string_view trimmed = core::trim_unicode(line);
  const std::size_t hashes = std::min(trimmed.find_first_not_of('#'), trimmed.size());
  // Seven or more hashes, or hashes with no text after them, do not make a heading.
  if (hashes < 1 || hashes > 6 || hashes == trimmed.size()) return std::nullopt;
  if (trimmed[hashes] != ' ' && trimmed[hashes] != '\t') return std::nullopt;
  std::string_view text = core::trim_unicode(trimmed.substr(hashes));
  const std::size_t run_start = text.find_last_not_of('#') + 1;  // npos + 1 == 0 for all '#'
  // A closing run of hashes is dropped only when a space or tab precedes it: "## Title ##" gives
  // "Title", but "# C#" keeps "C#".
  if (run_start < text.size() && run_start > 0 && (text[run_start - 1] == ' ' || text[run_start - 1] == '\t')) {
    text = core::trim_unicode_end(text.substr(0, run_start));
  }
  return std::pair{static_cast<std::uint8_t>(hashes), std::string(text)};
}

std::string strip_inline_markers(std::string_view text) {
  std::string out(text);
  // Removes the markers wherever they occur, paired or not, so "a__b" becomes "ab". A single
  // asterisk or underscore stays.
  for (std::string_view marker : {"**", "__", "`", "~~"}) out = replace_all(std::move(out), marker);
  return out;
}

bool line_has_inline_image(std::string_view line) {
  std::size_t open_run = 0;  // length of the backtick run that opened a code span, 0 outside
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '`') {
      const std::size_t run = std::min(line.find_first_not_of('`', i), line.size()) - i;
      if (open_run == 0) {
        open_run = run;
      } else if (run == open_run) {
        open_run = 0;
      }
      i += run;
      continue;
    }
    if (open_run != 0) {
      ++i;
      continue;
    }
    if (line[i] == '\\') {
      // Skips the escaped character too, so "\![" is not taken for a picture. The step may pass
      // the end of the line, which the loop condition catches.
      i += 2;
      continue;
    }
    if (line.substr(i).starts_with("![")) return true;
    if (line[i] == '<' && i + 4 < line.size() && core::equals_ignore_ascii_case(line.substr(i + 1, 3), "img")) {
      // The name must end here: "<img " and "<img/" count, "<imgx" does not.
      const char next = line[i + 4];
      if (next == '\t' || next == '\n' || next == '\f' || next == '\r' || next == ' ' || next == '/' || next == '>') {
        return true;
      }
    }
    ++i;
  }
  return false;
}

core::Result<std::vector<DocumentBlock>> parse_markdown_blocks(std::string_view content) {
  const std::vector<std::string_view> lines = split_lines(content);
  std::vector<DocumentBlock> blocks;
  // If the fence is still open at the end of the content, the remaining lines have all become code
  // lines; that is not an error.
  std::optional<Fence> open_fence;
  const auto push = [&](DocumentBlock block) -> core::Result<void> {
    if (blocks.size() >= kMaxDocumentBlocks) return core::fail("文档段落过多，请拆分文件");
    blocks.push_back(std::move(block));
    return {};
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view trimmed = core::trim_unicode(line);
    const auto fence = fence_of(trimmed);
    core::Result<void> pushed;
    if (open_fence) {
      // A closing fence uses the same marker, is at least as long and has nothing behind it: "```"
      // is closed by "````" but not by "~~~" or "```cpp".
      const bool closes = fence && !is_indented(line) && fence->marker == open_fence->marker &&
                          fence->length >= open_fence->length &&
                          trimmed.find_first_not_of(open_fence->marker) == std::string_view::npos;
      if (closes) {
        open_fence.reset();
        continue;
      }
      pushed = push({BlockKind::CodeLine, 0, std::string(line)});
    } else if (is_indented(line)) {
      pushed = push({BlockKind::CodeLine, 0, std::string(line)});
    } else if (fence) {
      // The fence line produces no block, and a language name on it is dropped.
      open_fence = fence;
      continue;
    } else if (line.empty()) {
      pushed = push({BlockKind::Paragraph, 0, {}});
    } else {
      // Runs after the code branches, so picture syntax shown as code is allowed.
      if (line_has_inline_image(line)) return core::fail(std::string(kInlineImageText));
      if (auto heading = parse_atx_heading(line)) {
        pushed = push({BlockKind::Heading, heading->first, strip_inline_markers(heading->second)});
      } else if (trimmed.starts_with("- ") || trimmed.starts_with("* ")) {
        pushed = push({BlockKind::ListItem, 0, "• " + strip_inline_markers(trimmed.substr(2))});
      } else if (const std::uint8_t level = i + 1 < lines.size() && !trimmed.empty() ? setext_level(lines[i + 1]) : std::uint8_t{0};
                 level != 0) {
        // Skips the underline, which has been used up: "Title" followed by "===" gives one level 1
        // heading. Since list items are tested earlier, "- a" above "---" remains a list item.
        ++i;
        pushed = push({BlockKind::Heading, level, strip_inline_markers(trimmed)});
      } else {
        pushed = push({BlockKind::Paragraph, 0, strip_inline_markers(line)});
      }
    }
    VELMORA_TRY(pushed);
  }
  return blocks;
}

}  // namespace velmora::chat_files
