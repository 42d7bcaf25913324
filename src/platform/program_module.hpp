#pragma once
// Shared objects the program ships beside itself and opens on first use
// (the PDF reader, the GTK desktop), so that runs which never need them do
// not load them or the libraries they link.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::platform {

// Opens `file_name` from the program's own library folder: <program
// folder>/lib/velmora in the build tree, ../lib/velmora from the installed
// program, wherever the tree was moved; else by its bare name through the
// loader's search path (the test programs' run path names the build tree's
// folder). The handle is never closed. `what` names the module in the error
// texts ("the PDF reader").
core::Result<void*> open_program_module(std::string_view file_name, std::string_view what);

}  // namespace velmora::platform
