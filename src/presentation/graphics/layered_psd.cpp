/*
 * Takes a PSD sent as a raw body and stores it under the conversation named in a request header.
 * The command runs save_layered_psd on the blocking pool, which reads the header, sanitizes the
 * name, finds the folder and has store_layered_psd check and write the bytes. Each step returns
 * its error at once, and the command puts one common prefix before it.
 */
#include "presentation/graphics/layered_psd.hpp"

#include <algorithm>
#include <system_error>

#include "commands/blocking_steps.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "presentation/graphics/graphics_env.hpp"
#include "conversations/output_folders.hpp"
#include "storage/file_names.hpp"

namespace velmora::presentation::graphics {
namespace {

constexpr std::string_view kChatOutputHeader = "x-chat-output";

// Other bytes are refused, so a Chinese file name has to arrive percent-encoded in the header.
bool is_header_text_byte(char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

}  // namespace

bool has_psd_version1_header(std::span<const std::uint8_t> document) {
  // The size test comes first because it makes the six index reads valid. Version 2, the
  // large-document format, is refused.
  return document.size() >= kPsdHeaderBytes && document[0] == '8' && document[1] == 'B' && document[2] == 'P' &&
         document[3] == 'S' && document[4] == 0x00 && document[5] == 0x01;
}

// "a/cover.v2.psd" gives "cover.v2.psd", ".psd" gives ".psd.psd", and "a/" has an empty last
// component and gives the fallback name.
std::string layered_psd_display_name(std::string_view requested) {
  std::string_view component = requested;
  if (const std::size_t slash = requested.find_last_of('/'); slash != std::string_view::npos) {
    component = requested.substr(slash + 1);
  }
  std::string_view stem = component;
  // Without this exception the last dot of ".." would be cut off, leaving ".".
  if (component != "..") {
    const std::size_t dot = component.rfind('.');
    if (dot != std::string_view::npos && dot != 0) stem = component.substr(0, dot);
  }
  if (stem.empty() || !core::is_valid_utf8(stem)) stem = kLayeredPsdFallbackName;
  return std::string(stem) + ".psd";
}

core::Result<CreatedFile> store_layered_psd(const std::filesystem::path& folder, std::string_view requested_name,
                                            std::span<const std::uint8_t> document, const GeneratedFileEnv& env) {
  // Checked before the folder is made, so a refused document leaves no empty folder behind.
  if (!has_psd_version1_header(document)) return core::fail("无效的 PSD 文件");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return core::fail(error.message());
  const std::string name = layered_psd_display_name(requested_name);
  const std::string id = generated_file_id("file-", env);
  const std::string_view bytes(reinterpret_cast<const char*>(document.data()), document.size());
  // The id goes into the name on disk, while the answer shows the plain name; its path comes from
  // the writer's result because a taken name may have been changed.
  auto written = write_new_generated_file(
      folder / (id + "-" + name), [&](int fd) { return write_all_to_fd(fd, bytes); }, env.kept, env.random);
  if (!written) {
    if (written.error().while_filling) return core::fail("写入 PSD 失败：" + written.error().text);
    return core::fail(written.error().text);
  }
  return CreatedFile{id, name, storage::display_path_string(*written), "psd", "image/vnd.adobe.photoshop",
                     document.size(), std::nullopt, std::nullopt};
}

core::Result<ChatOutputTarget> read_chat_output_header(const shell::Headers& headers) {
  // Header names are compared without regard to case, and the first match is used.
  const auto header = std::ranges::find_if(
      headers, [](const auto& entry) { return core::equals_ignore_ascii_case(entry.first, kChatOutputHeader); });
  if (header == headers.end() || !std::ranges::all_of(header->second, is_header_text_byte)) {
    return core::fail("缺少对话文件信息");
  }
  std::optional<std::string> conversation;
  std::optional<std::string> name;
  for (auto& [key, value] : core::form_urldecode(header->second)) {
    // Assigning again for a repeated key lets the last one win: conversation=a&conversation=b
    // gives b.
    if (key == "conversation") conversation = std::move(value);
    if (key == "name") name = std::move(value);
  }
  if (!conversation) return core::fail("缺少对话 ID");
  if (!name) return core::fail("缺少 PSD 文件名");
  return ChatOutputTarget{std::move(*conversation), std::move(*name)};
}

core::Result<core::Json> save_layered_psd(const GeneratedFileEnv& env, const shell::Payload& payload,
                                          const shell::Headers& headers) {
  const auto* body = std::get_if<shell::RawBody>(&payload);
  if (!body) return core::fail("未收到 PSD 文件数据");
  auto target = read_chat_output_header(headers);
  VELMORA_TRY(target);
  // The length limit applies here, before store_layered_psd replaces the extension and puts the id
  // in front, so the name on disk can be longer than 96 characters.
  const std::string safe_name =
      conversations::sanitize_output_file_name(target->name, kLayeredPsdFallbackName, kMaxPsdNameChars);
  auto folder = conversation_folder(env, target->conversation);
  VELMORA_TRY(folder);
  auto stored = store_layered_psd(*folder, safe_name, *body, env);
  VELMORA_TRY(stored);
  core::Json files = core::Json::array();
  files.push_back(created_file_json(*stored));
  return core::Json{{"files", std::move(files)}};
}

core::Result<core::Json> chat_save_layered_psd(const shell::AppHandle& app, const commands::Arm& call) {
  // The call outlives the wait below, so the job reads the body where it is
  // instead of taking a copy of it.
  auto saved = commands::run_on_blocking_pool(
      app, [env = graphics_env(app), &payload = call.payload(), &headers = call.headers()] {
        return save_layered_psd(env, payload, headers);
      });
  // A failed write thus reads 保存 PSD 失败：写入 PSD 失败： and then the system's text.
  if (!saved) return core::fail("保存 PSD 失败：" + saved.error());
  return std::move(*saved);
}

}  // namespace velmora::presentation::graphics
