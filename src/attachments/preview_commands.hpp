#pragma once
// The preview commands: a conversation's document (text, or a PDF in the
// preview cache, converted first for Office files), an attachment as PDF,
// and a Rhino model's picture.
#include <optional>
#include <string>

#include "agent/agent_runtime_state.hpp"
#include "commands/bind.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::attachments {

inline constexpr std::string_view kGateBusyText = "正在打开其他文档，请稍后再试";
inline constexpr std::string_view kNoProjectBoundText = "请先为当前会话绑定项目文件夹";
inline constexpr std::string_view kMissingOfficeConverterText = "当前安装包缺少 Office 转换组件。";
inline constexpr std::string_view kPdfChannelFormatText = "当前附件无法转换为 PDF。";

core::Result<core::Json> preview_document(const shell::AppHandle& app, const shell::Window& window,
                                          commands::Managed<agent::AgentRuntimeState> agent,
                                          const std::string& conversation_id, const std::string& source,
                                          const std::string& path);

core::Result<core::Json> prepare_attachment_pdf(const shell::AppHandle& app, const shell::Window& window,
                                                const std::string& conversation_id, const std::string& attachment_id);

core::Result<core::Json> rhino_model_preview(const shell::AppHandle& app, const shell::Window& window,
                                             commands::Managed<agent::AgentRuntimeState> agent,
                                             const std::string& conversation_id, const std::string& path);

}  // namespace velmora::attachments
