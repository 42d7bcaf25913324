#pragma once
// Free rectangles, ellipses, lines and text boxes of a slide as DrawingML
// shapes; texts shrink to fit their box and end in "…" at 8 pt.
#include <string>
#include <vector>

#include "presentation/records.hpp"

namespace velmora::presentation {

std::string write_custom_elements(const std::vector<PresentationElement>& elements, bool typography);

}  // namespace velmora::presentation
