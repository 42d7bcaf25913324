#pragma once
// The asset table packed from tests/context/fixture_dist plus the generated
// large file (see CMakeLists.txt).
#include "context/frontend_asset_table.hpp"

namespace velmora::context {

const FrontendAssetTable& fixture_frontend_assets();

}  // namespace velmora::context
