#pragma once
// One planned slide as the text of its slide part: background, the layout's
// decorations for the design style, text boxes, item shapes, pictures and the
// page number, in a fixed order with fixed names and ids.
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

// Fails only when the plan breaks a guarantee of the planner (an internal error).
core::Result<std::string> write_slide_xml(const PlannedSlide& slide, const PresentationDeckPlan& plan,
                                          const std::vector<ChatPresentationSlide>& sources,
                                          const TrustedImages& images, std::size_t position);

}  // namespace velmora::presentation
