#pragma once
// The record of one knowledge file (`metadata.json`, also the import answer),
// the limits of the store, and the small checks on names and ids that every
// knowledge operation shares.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record_table.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::knowledge {

inline constexpr std::string_view kKnowledgeBaseFolder = "agent-knowledge-v1";

inline constexpr std::uint64_t kMaxSourceBytes = 25'165'824;     // 24 MiB
inline constexpr std::uint64_t kMaxTextBytes = 8'388'608;        // 8 MiB
inline constexpr std::uint64_t kMaxMetadataBytes = 32'768;
inline constexpr std::size_t kKeptWarnings = 15;
inline constexpr std::size_t kMaxWarningChars = 256;
inline constexpr std::size_t kMaxIdsPerCommand = 24;

// Texts the front end shows.
inline constexpr std::string_view kBaseUnavailableText = "无法访问本机知识库";
inline constexpr std::string_view kDamagedText = "知识库文件缺失、损坏或不是应用管理的文件";
inline constexpr std::string_view kInvalidIdText = "无效的知识文件 ID";
inline constexpr std::string_view kInvalidNameText = "无效的知识文件名称";
inline constexpr std::string_view kUnsupportedKindText = "不支持此知识文件格式";
inline constexpr std::string_view kRemoveFailedText = "无法删除本机知识文件，文件可能正在使用";
inline constexpr std::string_view kTextTooLargeText = "知识文件的提取文本超过 8 MiB，请拆分后重新导入";

struct KnowledgeFile {
  std::string id;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::uint64_t text_bytes = 0;
  std::vector<std::string> warnings;
};

// 32 lower-case hex digits; capitals are refused.
bool is_valid_knowledge_file_id(std::string_view id);
// A fresh id drawn from `random` (the app's).
std::string new_knowledge_file_id(core::Random& random);

// The lower-case extension of the final component of `name` when it is one
// of the twelve accepted kinds; "不支持此知识文件格式" otherwise.
core::Result<std::string> knowledge_file_extension(std::string_view name);

// True for a name that may be shown and stored: no '/', '\', ':' and no
// control character (U+0000-U+001F, U+007F-U+009F).
bool is_safe_knowledge_name(std::string_view name);

// The ids without repeats, first occurrences in order; more than 24 distinct
// ids fail with "每次最多处理 24 个知识文件".
core::Result<std::vector<std::string>> dedupe_knowledge_file_ids(std::span<const std::string> ids);

// The compact JSON of `metadata.json`; `warnings` left out when empty.
std::string knowledge_file_json(const KnowledgeFile& file);
// Reads `metadata.json`: the four keys required, `warnings` optional, other
// keys ignored, a repeated key refused.
core::Result<KnowledgeFile> parse_knowledge_file(std::string_view text);

}  // namespace velmora::knowledge

namespace velmora::core {

template <>
struct JsonRecord<knowledge::KnowledgeFile> {
  using R = knowledge::KnowledgeFile;
  static constexpr std::string_view name = "KnowledgeFile";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("sizeBytes", &R::size_bytes),
      field("textBytes", &R::text_bytes),
      field("warnings", &R::warnings, default_if_missing | skip_if_empty)};
};

}  // namespace velmora::core
