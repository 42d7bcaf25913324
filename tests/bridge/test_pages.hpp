#pragma once
// The small front end packed from tests/bridge/pages for the server tests.
#include "context/frontend_asset_table.hpp"

namespace velmora::test {
const context::FrontendAssetTable& bridge_test_pages();
}  // namespace velmora::test
