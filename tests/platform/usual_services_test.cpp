// The host's loopback services a kind reaches without its environment
// naming them: the local model server's port, and the loopback ports that
// npm's and git's configuration name (the user's files and each
// project's), for the kinds that run such tools only.
#include "platform/usual_services.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

TEST(UsualServices, TheLocalModelServersPortIsItsVariablesElseTheDefault) {
  const struct {
    std::optional<std::string_view> value;
    std::uint16_t port;
  } cases[] = {{std::nullopt, 11434}, {"11500", 11500}, {"", 11434}, {"0", 11434},
               {"70000", 11434},      {"12ab", 11434},  {" 80", 11434}};
  for (const auto& row : cases) EXPECT_EQ(ollama_port(row.value), row.port) << row.value.value_or("(unset)");
}

TEST(UsualServices, ToolsConfigurationNamesTheLoopbackPortsOfTheKindsThatRunThem) {
  const test::TempDir home;
  const test::TempDir project;
  test::write_file_text(home / ".npmrc", "registry=http://localhost:4873/\n//127.0.0.1:4874/:_authToken=x\n");
  test::write_file_text(home / ".gitconfig", "[url \"http://127.0.0.1:3000/\"]\n\tinsteadOf = https://example.test/\n");
  test::write_file_text(home / "config" / "git" / "config", "[remote \"mirror\"]\n\turl = ssh://git@[::1]:2222/x\n");
  test::write_file_text(project / ".git" / "config", "[remote \"origin\"]\n\turl = http://127.0.0.1:3001/roof.git\n");
  test::write_file_text(project / ".npmrc", "registry = \"http://127.0.0.1:4875/\"\n@scope:registry=https://npm.example.test:8443/\n");
  // A configuration file that is no regular file is not read (a FIFO
  // would hold the start for good).
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  const std::vector<std::string> environment{"HOME=" + home.path().string(),
                                             "XDG_CONFIG_HOME=" + (home / "config").string()};
  const std::vector<std::filesystem::path> projects{project.path()};
  auto ports = usual_service_ports(ChildKind::workspace_command, environment, projects, test::process_tree().kept());
  std::ranges::sort(ports);
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{2222, 3000, 3001, 4873, 4874, 4875, 11434}));
  for (const ChildKind kind : {ChildKind::harness_worker, ChildKind::capabilities_host}) {
    EXPECT_EQ(usual_service_ports(kind, environment, projects, test::process_tree().kept()).size(), ports.size());
  }
  // npm's user file where the environment moves it; the model server's port
  // where its variable does.
  const std::vector<std::string> moved{"HOME=" + home.path().string(), "NPM_CONFIG_USERCONFIG=" + (home / "fifo").string(),
                                       "VELMORA_OLLAMA_PORT=11500", "XDG_CONFIG_HOME=/nonexistent"};
  ports = usual_service_ports(ChildKind::workspace_command, moved, {}, test::process_tree().kept());
  std::ranges::sort(ports);
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{3000, 11500}));
  // The kinds that run no such tools get nothing of it.
  for (const ChildKind kind : {ChildKind::features_host, ChildKind::media_tool, ChildKind::desktop_helper,
                               ChildKind::office_tool}) {
    EXPECT_TRUE(usual_service_ports(kind, environment, projects, test::process_tree().kept()).empty())
        << sandbox_policy(kind).name;
  }
}

}  // namespace
}  // namespace velmora::platform
