#pragma once
// Binds each command of the table to its handler. Subsystems bind their own
// commands at start-up; a command nobody bound answers that it is not
// available in this build, so the table is complete from the first day.
#include <array>
#include <string_view>

#include "app/arm.hpp"
#include "app/command_table.hpp"
#include "core/result.hpp"

namespace velmora::app {

class CommandRegistry {
 public:
  // Fails for a name that is not in the command table or that is bound twice.
  core::Result<void> bind(std::string_view name, Handler handler);

  // The handler of the command at `index` of command_infos(), or null.
  const Handler* handler(std::size_t index) const;
  bool available(std::size_t index) const { return handler(index) != nullptr; }

 private:
  std::array<Handler, kCommandCount> handlers_{};
};

// The text a command without a handler answers with.
std::string not_available_text(std::string_view name);

}  // namespace velmora::app
