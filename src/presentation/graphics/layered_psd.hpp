#pragma once
// Layered Photoshop documents that the front end hands over for a chat: the
// bytes arrive complete as a raw request body and are stored unchanged among
// the conversation's generated files once their header says PSD version 1.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "commands/arm.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "presentation/graphics/generated_file.hpp"

namespace velmora::presentation::graphics {

// The fixed PSD file header.
inline constexpr std::size_t kPsdHeaderBytes = 26;
inline constexpr std::string_view kLayeredPsdFallbackName = "图层组";
inline constexpr std::size_t kMaxPsdNameChars = 96;

// "8BPS" and the big-endian version 1 in at least 26 bytes; the rest is not
// inspected.
bool has_psd_version1_header(std::span<const std::uint8_t> document);

// The stem of the final component of `requested` (the part before its last
// dot; a name without a dot, or whose only dot comes first, and ".." are
// their own stems; "图层组" when there is no usable stem) with ".psd".
std::string layered_psd_display_name(std::string_view requested);

// Checks and stores the document in `folder` (created with its parents) as
// file-<ms>-<8 hex>-<display name>. Errors: "无效的 PSD 文件", the system's
// text for folders and files, "写入 PSD 失败：" + the system's text when the
// bytes cannot be written (nothing is left behind then).
core::Result<CreatedFile> store_layered_psd(const std::filesystem::path& folder, std::string_view requested_name,
                                            std::span<const std::uint8_t> document, const GeneratedFileEnv& env);

// The header "x-chat-output" read as a form: "conversation" and "name" (the
// last value of a repeated key counts).
struct ChatOutputTarget {
  std::string conversation;
  std::string name;
};
core::Result<ChatOutputTarget> read_chat_output_header(const shell::Headers& headers);

// The command body: the raw body is the PSD, the header names the
// conversation and the file. Answers {"files":[entry]}.
core::Result<core::Json> save_layered_psd(const GeneratedFileEnv& env, const shell::Payload& payload,
                                          const shell::Headers& headers);

// chat_save_layered_psd as bound: the file work on the blocking pool.
core::Result<core::Json> chat_save_layered_psd(const shell::AppHandle& app, const commands::Arm& call);

}  // namespace velmora::presentation::graphics
