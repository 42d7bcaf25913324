/*
 * Asks a running Rhino to save a copy of an open document into a fresh private folder, checks the
 * answer and passes the copy on to export storage. One random slot name ties the steps together:
 * it names the staging folder, is the request's id and is what the receipt must repeat. Each step
 * runs after the one before it has succeeded, and a guard object removes the staging folder on
 * every way out once it exists.
 */
#include "rhino/live_export.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "attachments/preview_paths.hpp"
#include "core/random.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "rhino/beta_connections.hpp"
#include "rhino/export_storage.hpp"
#include "rhino/kernel_binding.hpp"

namespace velmora::rhino {

namespace {

constexpr std::string_view kMismatchText = "Rhino 返回了不匹配的文档或文件。";

// Removes the staging folder and everything in it when the call ends.
struct StagingRemoval {
  std::filesystem::path folder;
  ~StagingRemoval() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// A null pointer, which stands for a missing key, counts as not positive.
bool is_positive_integer(const core::Json* value) {
  return value && value->is_number_integer() && value->get<std::int64_t>() > 0;
}

// The receipt's `result` when it answers this slot and document.
core::Result<core::Json> accepted_receipt(const core::Json& answer, const std::string& slot, std::uint32_t document_id) {
  if (!answer.is_object()) return core::fail(std::string(kMismatchText));
  // The presence of "error" decides, before id or result is looked at. Without a string message
  // the text falls back to advice to update the plug-in and restart Rhino.
  if (const auto* error = core::json_find(answer, "error")) {
    const auto* message = error->is_object() ? core::json_find(*error, "message") : nullptr;
    return core::fail("无法交付绑定文档的副本：" +
                      (message && message->is_string() ? message->get<std::string>()
                                                       : std::string("请更新 Rhino 插件并重启 Rhino。")));
  }
  const auto* id = core::json_find(answer, "id");
  const auto* result = core::json_find(answer, "result");
  if (!id || *id != slot || !result || !result->is_object()) return core::fail(std::string(kMismatchText));
  const auto* document = core::json_find(*result, "documentId");
  const auto* source = core::json_find(*result, "source");
  const auto* readback = core::json_find(*result, "readback");
  const auto* files = core::json_find(*result, "files");
  // The sign is tested before the unsigned read, since -1 would turn into a huge number. Comparing
  // in 64 bits keeps 4294967297 from passing as document 1. A copy without objects, or with other
  // than one file, is refused.
  const bool matches = document && document->is_number_integer() && document->get<std::int64_t>() >= 0 &&
                       document->get<std::uint64_t>() == document_id && source && *source == "rhino" && readback &&
                       readback->is_object() && is_positive_integer(core::json_find(*readback, "objectCount")) &&
                       files && files->is_array() && files->size() == 1;
  if (!matches) return core::fail(std::string(kMismatchText));
  return *result;
}

}  // namespace

core::Result<core::Json> export_live_document(const LiveExportPlaces& places, std::string_view conversation_id,
                                              std::string_view instance_id, std::uint32_t document_id) {
  // The conversation id becomes a folder name just below, so its shape is checked before any path
  // is built.
  if (document_id == 0 || !is_rhino_workspace_key(conversation_id)) {
    return core::fail(std::string("Rhino 文档或会话标识无效。"));
  }
  const auto live_folder = places.output_chat_root / conversation_id / "rhino" / "live";
  // random_temp_name gives ".tmp" and the letters; only the letters are used.
  const std::string slot = std::string(kLiveStagingPrefix) + platform::random_temp_name(places.random, 16).substr(4);
  const auto staging = places.staging_parent / slot;
  // mkdir fails on an existing name, so a folder already there is not taken over; mode 0700 keeps
  // other users out.
  if (::mkdir(staging.c_str(), 0700) != 0) return core::fail("无法创建 Rhino 暂存目录：" + platform::os_error_text(errno));
  // Created after mkdir has succeeded, or a failed mkdir would delete a folder this call didn't
  // make.
  const StagingRemoval removal{staging};
  {
    auto checked = attachments::resolve_preview_file(staging.native(), false);
    VELMORA_TRY(checked);
  }
  const core::Json request{{"jsonrpc", "2.0"},
                           {"id", slot},
                           {"method", "velmora/exportLiveDocument"},
                           {"params", {{"documentId", document_id}, {"slot", slot}}}};
  auto answer = send_rhino_beta_request(places.beta_folder, instance_id, "/mcp", request);
  VELMORA_TRY(answer);
  auto receipt = accepted_receipt(*answer, slot, document_id);
  VELMORA_TRY(receipt);
  // The result is built before `removal` is destroyed, so storage still finds the staged copy.
  return store_rhino_export(*receipt, staging, live_folder, false, places.random);
}

}  // namespace velmora::rhino
