#pragma once
// build_presentation_deck: validation, then one pass that plans every input
// slide into one or more output slides (at most 60), with the warnings of
// every automatic change. Pure: no files, no fonts, no shared state.
#include "core/result.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

core::Result<PresentationDeckPlan> build_presentation_deck(const ChatPresentation& presentation,
                                                           const TrustedImages& trusted_images);

}  // namespace velmora::presentation
