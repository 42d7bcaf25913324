/*
 * Registers the two graphics commands, so that a call reaches the prototype or the PSD handler.
 */
#include "presentation/graphics/commands.hpp"

#include "commands/bind.hpp"
#include "presentation/graphics/layered_psd.hpp"
#include "presentation/graphics/prototype_package.hpp"

namespace velmora::presentation::graphics {

core::Result<void> bind_presentation_graphics_commands(commands::CommandRegistry& registry) {
  using commands::bind;
  using commands::CommandId;
  // Both bindings run while the list is built, before the loop looks at either; if both fail, the
  // first error is returned.
  for (const core::Result<void>& bound : {
           bind<CommandId::chat_create_prototype>(registry, chat_create_prototype, "request"),
           bind<CommandId::chat_save_layered_psd>(registry, chat_save_layered_psd),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::presentation::graphics
