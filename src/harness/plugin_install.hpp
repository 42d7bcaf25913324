#pragma once
// "plugin_install_chat_attachment": a plug-in archive attached to a chat is
// checked, copied into a private temporary folder, confirmed by the user
// (unless the conversation has full permission) and only then handed to the
// capabilities host by path. The folder is gone when the call returns.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::harness {

struct DispatchContext;

inline constexpr std::uint64_t kMaxPluginArchiveBytes = 8'000'000;
inline constexpr std::size_t kMaxAttachmentIdBytes = 256;
inline constexpr std::string_view kPluginInstallTitle = "安装 Zandel 插件";

// `key` is the checked conversation key; `send` forwards the outgoing
// request to the capabilities host and shapes its answer.
core::Result<core::Json> install_plugin_from_attachment(
    const DispatchContext& context, const std::string& key, const core::Json& request,
    const std::function<core::Result<core::Json>(core::Json outgoing)>& send);

}  // namespace velmora::harness
