/*
 * Ties the workbench's command ids to the functions that carry them out.
 */
#include "workbench/workbench_commands.hpp"

#include "commands/bind.hpp"
#include "workbench/browser_tabs.hpp"
#include "workbench/page_structure.hpp"
#include "workbench/preview_file.hpp"

namespace velmora::workbench {

core::Result<void> bind_workbench_commands(commands::CommandRegistry& registry) {
  using commands::bind;
  using commands::CommandId;
  // The list is built in full before the loop starts, so a failed bind does not stop the later
  // ones; the loop then returns the first failure in list order.
  for (const core::Result<void>& bound : {
           bind<CommandId::workbench_browser_tab>(registry, workbench_browser_tab, "tab", "request"),
           bind<CommandId::workbench_browser_page_structure>(registry, workbench_browser_page_structure, "tab", "url"),
           bind<CommandId::workbench_pick_preview_file>(registry, workbench_pick_preview_file),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::workbench
