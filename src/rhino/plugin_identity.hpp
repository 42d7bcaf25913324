#pragma once
// What names the plug-in wherever Rhino or its package folders hold it: the
// GUID its registry keys are made of and the file name of its assembly.
// Registration, detection and the search for old package copies all match
// against these, so they live once, below all of them; they never change
// between versions, or older registrations would no longer be found.
#include <string_view>

namespace velmora::rhino {

inline constexpr std::string_view kPluginGuid = "b55c8d32-2c2f-4da2-84ca-b7c88c1a8de5";
inline constexpr std::string_view kPluginFileName = "Velmora.Rhino.rhp";

}  // namespace velmora::rhino
