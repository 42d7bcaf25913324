#pragma once
// What a page is told when the process is out of descriptors and its request
// needs one the bridge cannot spare (an events socket).

namespace velmora::shell::bridge {

inline constexpr const char* kOutOfDescriptorsText =
    "the application has run out of open files; try again in a moment";

}  // namespace velmora::shell::bridge
