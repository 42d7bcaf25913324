#pragma once
// Canvas slides keep the agent's free composition; the planner only repairs
// what would render badly, or hands the slide to the canvas re-layout.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

core::Result<void> plan_canvas_slide(const ChatPresentationSlide& slide, std::size_t index,
                                     std::optional<std::size_t> main_image, const TrustedImages& trusted,
                                     PresentationDeckPlan& plan);

struct CanvasTextFit {
  double size = 0;    // points
  double height = 0;  // percent of the slide height
};
// The largest size from start_size down to 12 at which the text fits; none when it never does.
std::optional<CanvasTextFit> fit_canvas_text(std::string_view text, double width, double max_height,
                                             double start_size);

struct CanvasRelayout {
  std::vector<PresentationElement> elements;
  std::vector<PresentationImageFrame> frames;
  std::optional<std::string> notes;
  std::string warning;
};
CanvasRelayout relayout_canvas_slide(const ChatPresentationSlide& slide,
                                     const std::vector<PresentationImageFrame>& picture_frames,
                                     const std::vector<PresentationImageFrame>& image_boxes,
                                     std::string_view text_color);

}  // namespace velmora::presentation
