#pragma once
// The steps both engine callers (the model command and the export) take
// before a run: the data folders, Node.js of the harness runtime (else of
// PATH), and the engine found or installed on the blocking pool.
#include <filesystem>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "vuzer/cancellation.hpp"

namespace velmora::vuzer {

struct PreparedEngine {
  std::filesystem::path node;
  std::filesystem::path entry_script;
};

// A build passes its subscription: when it counts as cancelled before the
// engine lookup ends, the lookup's result is dropped and "建模已取消" returned
// (the lookup itself runs to its end on its worker).
core::Result<PreparedEngine> prepare_engine(const shell::AppHandle& app, const TurnSubscription* cancel);

}  // namespace velmora::vuzer
