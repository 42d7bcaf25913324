#pragma once
// Office documents become PDF through the harness office script under the
// harness's own Node.js: the document goes in on standard input, the PDF
// comes back on standard output, within one time limit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::attachments {

inline constexpr std::string_view kOfficeScriptName = "zandel-office-product.mjs";
inline constexpr std::string_view kNotOfficeFileText = "不是有效的 Office 文件，或文件超过本地转换上限。";
inline constexpr std::string_view kNoOfficeConverterText = "本机暂未提供 Office 预览组件";
inline constexpr std::string_view kConversionTimeoutText = "Office 文档预览转换超时";
inline constexpr std::string_view kConversionFailedText = "此 Office 文件无法转换为 PDF";

inline constexpr std::uint64_t kMaxOfficeConversionInput = 16 * 1024 * 1024;

struct ConversionLimits {
  std::chrono::milliseconds time_limit{50'000};
  std::uint64_t max_output = 24 * 1024 * 1024;
};

// `format` is "doc", "ppt", "docx" or "pptx"; `environment` gives the
// variables the converter keeps. The converter is started on `tree`.
core::Result<std::vector<std::uint8_t>> convert_office_to_pdf(platform::ProcessTree& tree,
                                                              std::span<const std::uint8_t> document,
                                                              const std::filesystem::path& runtime_dir,
                                                              std::string_view format,
                                                              const platform::EnvLookup& environment,
                                                              const ConversionLimits& limits = {});

}  // namespace velmora::attachments
