// The sandbox of each kind of child, seen from inside the child: a PID
// namespace of its own for every confined kind, a network namespace of its
// own exactly where the kind has no network, and the kind's memory bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/child_process.hpp"
#include "platform/sandbox.hpp"

namespace velmora::platform {
namespace {

std::string own_namespace(const char* kind) {
  return std::filesystem::read_symlink(std::string("/proc/self/ns/") + kind).string();
}

TEST(Sandbox, EveryKindRunsUnderItsPolicy) {
  if (const auto& reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const std::string pid_namespace = own_namespace("pid");
  const std::string net_namespace = own_namespace("net");
  for (int index = 0; index <= static_cast<int>(ChildKind::handed_to_user); ++index) {
    const auto kind = static_cast<ChildKind>(index);
    const SandboxPolicy& policy = sandbox_policy(kind);
    auto child = ChildProcess::start(kind, "/bin/sh",
                                     {"-c", "readlink /proc/self/ns/pid /proc/self/ns/net; ulimit -d; echo $$"});
    ASSERT_TRUE(child) << policy.name << ": " << child.error();
    const auto pid_line = (*child)->read_output_line();
    const auto net_line = (*child)->read_output_line();
    const auto data_line = (*child)->read_output_line();
    const auto self_line = (*child)->read_output_line();
    EXPECT_EQ((*child)->wait(), 0) << policy.name << ": " << (*child)->read_error_output();
    ASSERT_TRUE(pid_line && net_line && data_line && self_line) << policy.name;
    EXPECT_EQ(*pid_line != pid_namespace, policy.confined) << policy.name;
    EXPECT_EQ(*net_line != net_namespace, policy.confined && !policy.network) << policy.name;
    EXPECT_EQ(*data_line, policy.memory_limit ? std::to_string(policy.memory_limit / 1024) : "unlimited") << policy.name;
    // The namespace's first process is the sandbox's own; the command comes after it.
    if (policy.confined) {
      EXPECT_LE(std::stoi(*self_line), 3) << policy.name;
    }
  }
}

}  // namespace
}  // namespace velmora::platform
