#pragma once
// The check every model source passes before it is stored or handed to the
// engine: bounded text made only of the tokens and calls a pure geometry
// model needs, with one unit declaration first. The language itself is not
// parsed; the rules work on the token sequence.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::vuzer {

inline constexpr std::size_t kMaxSourceBytes = 65'536;
inline constexpr std::string_view kUnitsPrefix = "units(\"mm\")\n";
inline constexpr std::string_view kSourceSizeText = "请提供 64 KiB 以内的 Vuzer-Pipe 几何代码";
inline constexpr std::string_view kStringText = "Vuzer 字符串须直接闭合，不支持转义或换行。";
inline constexpr std::string_view kCharacterText = "不支持的 Vuzer-Pipe 字符 ";
inline constexpr std::string_view kUnitsText =
    "请在第一条语句用 units(\"mm\") 声明单位（m/cm/mm/um/in/ft），整份模型使用同一单位。";
inline constexpr std::string_view kPrefixedTooLongText = "补全毫米单位声明后，Vuzer-Pipe 源码超过 64 KiB。";

// The accepted source (unchanged, or with units("mm") and a line feed in
// front when it declares no unit at all), or the first rule it breaks.
core::Result<std::string> check_vuzer_source(std::string_view source);

}  // namespace velmora::vuzer
