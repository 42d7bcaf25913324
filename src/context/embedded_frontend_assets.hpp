#pragma once
// The application's front end (resources/dist), packed at build time into the
// library velmora_frontend_assets. Link that library to use it.
#include "context/frontend_asset_table.hpp"

namespace velmora::context {

const FrontendAssetTable& embedded_frontend_assets();

}  // namespace velmora::context
