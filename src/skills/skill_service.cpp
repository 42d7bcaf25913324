/*
 * Claims the busy flag with a single atomic compare-and-exchange, so only one of two racing
 * callers succeeds, and makes random hex names.
 */
#include "skills/skill_service.hpp"

namespace velmora::skills {

core::Result<BusyClaim> BusyClaim::claim(Service& service) {
  std::uint8_t expected = 0;
  if (!service.busy.compare_exchange_strong(expected, 1))
    return core::fail(std::string("另一个技能操作正在进行，请等待或取消"));
  return BusyClaim(service.busy);
}

std::string fresh_hex_name(core::Random& random) { return random.hex(24); }

}  // namespace velmora::skills
