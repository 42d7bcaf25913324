#pragma once
// One run of the Vuzer engine on Node.js under its permission model: it may
// read only the package and the source, and write only the named outputs.
// The strict report on standard output decides success.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "vuzer/cancellation.hpp"

namespace velmora::platform {
class ProcessTree;
}

namespace velmora::vuzer {

inline constexpr std::string_view kNoPermissionModelText =
    "当前 Node 不支持文件权限隔离，请修复客户端自带的 Node，或安装 Node.js 24 LTS。";
inline constexpr std::string_view kWildcardPathText = "Vuzer 安装或存储路径含通配符";
inline constexpr std::string_view kOutputTooLargeText = "Vuzer 输出超出限制";
inline constexpr std::string_view kMissingPartsText = "Vuzer 缺少零件报告";
inline constexpr std::string_view kInvalidSolidText = "Vuzer 未生成有效的封闭实体";

struct EngineRunLimits {
  std::chrono::milliseconds time_limit{45'000};
  std::size_t max_stream_bytes = 2'097'152;
  std::size_t max_detail_scalars = 1'200;
};

struct EngineRun {
  std::filesystem::path node;
  std::filesystem::path entry_script;  // bin/vuzer.mjs; its grandparent is the package root
  std::filesystem::path work_dir;      // holds scene.vuzer
  std::string verb;                    // "eval" or "draw"
  std::vector<std::pair<std::string, std::string>> outputs;  // (flag, file name in work_dir)
  const TurnSubscription* cancel = nullptr;
};

// The command line after the program, or the wildcard / install-hint failure.
core::Result<std::vector<std::string>> engine_arguments(const EngineRun& run);

// The reported part names in ascending byte order, or the message. The
// engine is started on `tree`.
core::Result<std::vector<std::string>> run_vuzer_engine(platform::ProcessTree& tree, const EngineRun& run,
                                                        const EngineRunLimits& limits = {});

// The verdict on a finished run: exit code, standard output and error.
core::Result<std::vector<std::string>> interpret_engine_report(int exit_code, std::string_view exit_text,
                                                               std::string_view output, std::string_view errors,
                                                               std::size_t max_detail_scalars = 1'200);

}  // namespace velmora::vuzer
