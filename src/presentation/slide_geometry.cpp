/*
 * Converts percent frames to EMU boxes and fits pictures into them without distortion. Percentages
 * pass through saturating_round on the way to EMU, contain_image does the fitting in whole EMU,
 * and fit_images_to_frames converts the result back to percent. The functions keep no state.
 */
#include "presentation/slide_geometry.hpp"

#include <cmath>
#include <limits>

namespace velmora::presentation {

// Converting a double outside the int64 range is undefined behaviour, so NaN and both ends are
// handled before the cast.
std::int64_t saturating_round(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The literal becomes 2^63 as a double, one above the largest int64, so the test needs >= to
  // catch that value.
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

std::int64_t percent_to_emu_x(double percent) {
  return saturating_round(percent * static_cast<double>(kSlideWidth) / 100.0);
}

std::int64_t percent_to_emu_y(double percent) {
  return saturating_round(percent * static_cast<double>(kSlideHeight) / 100.0);
}

Box frame_to_emu(const PresentationImageFrame& frame) {
  return Box{percent_to_emu_x(frame.x), percent_to_emu_y(frame.y), percent_to_emu_x(frame.width),
             percent_to_emu_y(frame.height)};
}

// Cross-multiplying compares the aspects without fractions. For a 400 by 300 frame and a square
// 100 by 100 picture, 300*100 < 400*100, so the height stays 300, the width becomes 300 and x
// moves by 50. Pixel sizes of 0 count as 1, which avoids a division by zero, and the computed side
// is at least 1.
Box contain_image(const Box& frame, std::uint32_t pixel_width, std::uint32_t pixel_height) {
  const std::int64_t iw = std::max<std::uint32_t>(pixel_width, 1);
  const std::int64_t ih = std::max<std::uint32_t>(pixel_height, 1);
  std::int64_t w = frame.w;
  std::int64_t h = frame.h;
  if (frame.h * iw < frame.w * ih)
    w = std::max<std::int64_t>(frame.h * iw / ih, 1);
  else
    h = std::max<std::int64_t>(frame.w * ih / iw, 1);
  return Box{frame.x + (frame.w - w) / 2, frame.y + (frame.h - h) / 2, w, h};
}

Box takeaway_frame(LayoutKind layout, bool has_main_image) {
  switch (layout) {
    case LayoutKind::Cover:
    case LayoutKind::Section: return {822960, 5504688, 5669280, 658368};
    case LayoutKind::ImageLeft:
      return has_main_image ? Box{6355080, 5468112, 5166360, 658368} : Box{768096, 5394960, 10652760, 621792};
    case LayoutKind::ImageRight:
      return has_main_image ? Box{749808, 5468112, 5166360, 658368} : Box{768096, 5394960, 10652760, 621792};
    case LayoutKind::Statement:
    case LayoutKind::Insight: return {822960, 5559552, 10195560, 621792};
    case LayoutKind::Metrics:
    case LayoutKind::Process:
    case LayoutKind::Comparison:
    case LayoutKind::Grid: return {768096, 5925312, 9326880, 292608};
    default: return {768096, 5394960, 10652760, 621792};
  }
}

// Frames pair with ids by position, so the order of ids matters; the shorter list ends the loop. A
// picture missing from the trusted images keeps its frame unfitted.
std::vector<PresentationImageFrame> fit_images_to_frames(const std::vector<PresentationImageFrame>& frames,
                                                         const TrustedImages& trusted,
                                                         const ChatPresentationSlide& slide) {
  std::vector<const std::string*> ids;
  if (slide.imageAttachmentId) ids.push_back(&*slide.imageAttachmentId);
  if (slide.canvasImages)
    for (const auto& image : *slide.canvasImages) ids.push_back(&image.imageAttachmentId);
  std::vector<PresentationImageFrame> out;
  for (std::size_t i = 0; i < frames.size() && i < ids.size(); ++i) {
    const bool cropped_main = i == 0 && slide.imageAttachmentId && slide.cropMainPhoto;
    const auto found = trusted.find(*ids[i]);
    if (cropped_main || found == trusted.end()) {
      out.push_back(frames[i]);
      continue;
    }
    const Box fitted = contain_image(frame_to_emu(frames[i]), found->second.width, found->second.height);
    out.push_back(PresentationImageFrame{static_cast<double>(fitted.x) * 100.0 / kSlideWidth,
                                         static_cast<double>(fitted.y) * 100.0 / kSlideHeight,
                                         static_cast<double>(fitted.w) * 100.0 / kSlideWidth,
                                         static_cast<double>(fitted.h) * 100.0 / kSlideHeight});
  }
  return out;
}

// The top edge decides: an element at y 60 with height 30 is left out. The pointers refer into the
// given vector, which must outlive them and stay unchanged.
std::vector<const PresentationElement*> elements_in_lower_band(const std::vector<PresentationElement>& elements) {
  std::vector<const PresentationElement*> out;
  for (const auto& element : elements)
    if (element.y >= 65) out.push_back(&element);
  return out;
}

}  // namespace velmora::presentation
