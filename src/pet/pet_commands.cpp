/*
 * Registers the pet's commands with their handlers from the window, relay and activity headers.
 * Each handler checks its calling window itself; registering one here adds no such check.
 */
#include "pet/pet_commands.hpp"

#include "commands/bind.hpp"
#include "pet/pet_activity.hpp"
#include "pet/pet_relay.hpp"
#include "pet/pet_window.hpp"

namespace velmora::pet {

core::Result<void> bind_pet_commands(commands::CommandRegistry& registry) {
  using commands::bind;
  using commands::CommandId;
  // The braced list is built before the loop starts, so every bind is tried, in this order: if the
  // second fails, the nine after it have run too by the time its error is returned. With several
  // failures, the earliest in the list is the answer.
  for (const core::Result<void>& bound : {
           bind<CommandId::desktop_pet_show>(registry, desktop_pet_show, "pet"),
           bind<CommandId::desktop_pet_hide>(registry, desktop_pet_hide, "expectedProvider"),
           bind<CommandId::desktop_pet_get>(registry, desktop_pet_get),
           bind<CommandId::desktop_pet_status>(registry, desktop_pet_status),
           bind<CommandId::desktop_pet_send>(registry, desktop_pet_send, "text"),
           bind<CommandId::desktop_pet_take_prompt>(registry, desktop_pet_take_prompt),
           bind<CommandId::desktop_pet_answer>(registry, desktop_pet_answer, "id", "text"),
           bind<CommandId::desktop_pet_open_chat>(registry, desktop_pet_open_chat),
           bind<CommandId::desktop_pet_activity>(registry, desktop_pet_activity, "activity"),
           bind<CommandId::desktop_pet_panel>(registry, desktop_pet_panel, "expanded"),
           bind<CommandId::desktop_pet_drag>(registry, desktop_pet_drag),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::pet
