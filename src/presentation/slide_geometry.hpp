#pragma once
// Fixed geometry shared by the planner and the slide writer: percent to EMU,
// the takeaway strip per layout, and pictures contained in their frames.
#include <cstdint>
#include <vector>

#include "presentation/deck_types.hpp"

namespace velmora::presentation {

// Nearest integer, halves away from zero; NaN gives 0, out of range saturates.
std::int64_t saturating_round(double value);
std::int64_t percent_to_emu_x(double percent);
std::int64_t percent_to_emu_y(double percent);
Box frame_to_emu(const PresentationImageFrame& frame);

// The largest box of the picture's aspect inside `frame`, centred in it.
Box contain_image(const Box& frame, std::uint32_t pixel_width, std::uint32_t pixel_height);

Box takeaway_frame(LayoutKind layout, bool has_main_image);

// One frame (percent) per picture: the main image first when the slide has
// one, then the canvas images; the cropped main image keeps its frame.
std::vector<PresentationImageFrame> fit_images_to_frames(const std::vector<PresentationImageFrame>& frames,
                                                         const TrustedImages& trusted,
                                                         const ChatPresentationSlide& slide);

std::vector<const PresentationElement*> elements_in_lower_band(const std::vector<PresentationElement>& elements);

}  // namespace velmora::presentation
