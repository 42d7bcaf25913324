#include "context/application_context.hpp"

#include <gtest/gtest.h>

#include "context/fixture_assets.hpp"
#include "context/test_files.hpp"

namespace velmora::context {
namespace {

TEST(ApplicationContext, BuildsTheSameRecordEveryTime) {
  const auto first = build_application_context(fixture_frontend_assets());
  const auto second = build_application_context(fixture_frontend_assets());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(*first == *second);
  EXPECT_EQ(first->frontend_assets, &fixture_frontend_assets());
  EXPECT_EQ(first->access().allowed.size(), 438U);  // 434 of the web-view host's table, and the drop plug-in's four page operations
  EXPECT_EQ(first->config.windows.size(), 4U);
  // Built on first use, once: every context shares the one table, which is the table the builder makes.
  EXPECT_EQ(&first->access(), &second->access());
  EXPECT_TRUE(first->access() == build_command_access_table().value());
}

TEST(ApplicationContext, PackageInformation) {
  const auto context = build_application_context(fixture_frontend_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->package.name, "Velmora");
  EXPECT_EQ(context->package.internal_name, "velmora");
  EXPECT_EQ(context->package.version, SemVer::parse("10.1.8").value());
  EXPECT_EQ(context->package.version.to_string(), "10.1.8");
  EXPECT_LT(context->package.version, SemVer::parse("10.1.9").value());
  EXPECT_EQ(context->config.identity.identifier, identifier::normal);
  EXPECT_NE(identifier::normal, identifier::rhino_beta);
}

TEST(ApplicationContext, DefaultWindowIconIsTheCommittedImage) {
  const auto context = build_application_context(fixture_frontend_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  ASSERT_TRUE(context->default_window_icon.has_value());
  const WindowIcon& icon = *context->default_window_icon;
  EXPECT_EQ(icon.width, 32U);
  EXPECT_EQ(icon.height, 32U);
  ASSERT_EQ(icon.rgba.size(), 4096U);
  const std::string file = testing::read_whole_file(VELMORA_ICON_FILE);
  EXPECT_EQ(std::string(icon.rgba.begin(), icon.rgba.end()), file);
  // Corners are transparent and the middle is opaque: a drawn mark, not a filled square.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace velmora::context
