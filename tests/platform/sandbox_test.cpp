// The sandbox of each kind of child, seen from inside the child: PID and
// network namespaces of its own for every confined kind, and the kind's
// memory bound;
// and a hostile child of each kind against the desktop session (a real X
// server and session bus), the program's instance socket, its secrets and
// the memory a bounded kind could hold outside its rlimits (unbounded kinds
// still hold it, so each check can fail).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "platform/child_process.hpp"
#include "platform/landlock.hpp"
#include "platform/process_tree.hpp"
#include "platform/sandbox.hpp"
#include "storage/secret_files.hpp"
#include "support/files.hpp"
#include "support/scoped_variables.hpp"
#include "support/session_bus.hpp"
#include "support/session_probe.hpp"
#include "support/subprocess.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

std::string own_namespace(const char* kind) {
  return std::filesystem::read_symlink(std::string("/proc/self/ns/") + kind).string();
}

TEST(Sandbox, EveryKindRunsUnderItsPolicy) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const std::string pid_namespace = own_namespace("pid");
  const std::string net_namespace = own_namespace("net");
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const auto own_files = files.rlim_cur;
  for (int index = 0; index <= static_cast<int>(ChildKind::handed_to_user); ++index) {
    const auto kind = static_cast<ChildKind>(index);
    const SandboxPolicy& policy = sandbox_policy(kind);
    auto child = ChildProcess::start(::velmora::test::process_tree(), kind, "/bin/sh",
                                     {"-c", "readlink /proc/self/ns/pid /proc/self/ns/net; ulimit -d; ulimit -n; echo $$"});
    ASSERT_TRUE(child) << policy.name << ": " << child.error();
    const auto pid_line = (*child)->read_output_line();
    const auto net_line = (*child)->read_output_line();
    const auto data_line = (*child)->read_output_line();
    const auto files_line = (*child)->read_output_line();
    const auto self_line = (*child)->read_output_line();
    EXPECT_EQ((*child)->wait(), 0) << policy.name << ": " << (*child)->read_error_output();
    ASSERT_TRUE(pid_line && net_line && data_line && files_line && self_line) << policy.name;
    // Socket buffers count in no memory bound: a bounded kind's descriptors are.
    EXPECT_EQ(*files_line, policy.memory_limit ? std::to_string(kBoundedDescriptorLimit) : std::to_string(own_files))
        << policy.name;
    EXPECT_EQ(*pid_line != pid_namespace, policy.confined) << policy.name;
    // Every confined kind has a network namespace of its own, network or not.
    EXPECT_EQ(*net_line != net_namespace, policy.confined) << policy.name;
    EXPECT_EQ(*data_line, policy.memory_limit ? std::to_string(policy.memory_limit / 1024) : "unlimited") << policy.name;
    // The namespace's first process is the sandbox's own; the command comes after it.
    if (policy.confined) {
      EXPECT_LE(std::stoi(*self_line), 3) << policy.name;
    }
  }
}

// What each confined kind may make of sockets: the families of the
// Internet, Unix and routing sockets, but no Multipath TCP (which
// Landlock's TCP rules do not cover), no other family or netlink service,
// and no io_uring (which makes sockets without the socket call). An
// unconfined child may do all of it, so each line can fail.
TEST(Sandbox, ConfinedKindsMakeOnlyTheSocketsTheyNeed) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const std::string probe =
      "import ctypes, errno, socket\n"
      "def made(*arguments):\n"
      "    try:\n"
      "        socket.socket(*arguments).close(); return 'made'\n"
      "    except OSError as error:\n"
      "        return errno.errorcode.get(error.errno, str(error.errno))\n"
      "print(made(socket.AF_INET, socket.SOCK_STREAM))\n"
      "print(made(socket.AF_INET6, socket.SOCK_STREAM))\n"
      "print(made(socket.AF_UNIX, socket.SOCK_STREAM))\n"
      "print(made(socket.AF_NETLINK, socket.SOCK_RAW, 0))\n"
      "print(made(socket.AF_INET, socket.SOCK_STREAM, 262))\n"
      "print(made(socket.AF_INET6, socket.SOCK_STREAM, 262))\n"
      "print(made(socket.AF_NETLINK, socket.SOCK_RAW, 4))\n"
      "print(made(socket.AF_PACKET, socket.SOCK_DGRAM, 0))\n"
      "print(made(socket.AF_VSOCK, socket.SOCK_STREAM))\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "params = ctypes.create_string_buffer(120)\n"
      "ring = libc.syscall(425, 4, params)\n"
      "print('made' if ring >= 0 else errno.errorcode.get(ctypes.get_errno(), '?'))\n";
  for (int index = 0; index <= static_cast<int>(ChildKind::handed_to_user); ++index) {
    const auto kind = static_cast<ChildKind>(index);
    const SandboxPolicy& policy = sandbox_policy(kind);
    auto child = ChildProcess::start(::velmora::test::process_tree(), kind, "/usr/bin/python3", {"-c", probe});
    ASSERT_TRUE(child) << policy.name << ": " << child.error();
    std::vector<std::string> said;
    while (const auto line = (*child)->read_output_line()) said.push_back(*line);
    EXPECT_EQ((*child)->wait(), 0) << policy.name << ": " << (*child)->read_error_output();
    ASSERT_EQ(said.size(), 10U) << policy.name;
    for (std::size_t made = 0; made < 4; ++made) EXPECT_EQ(said[made], "made") << policy.name << " line " << made;
    if (!policy.confined) continue;  // the host's own answers (vsock may be missing there)
    EXPECT_EQ(said[4], "EPROTONOSUPPORT") << policy.name << ": MPTCP";
    EXPECT_EQ(said[5], "EPROTONOSUPPORT") << policy.name << ": MPTCP over IPv6";
    EXPECT_EQ(said[6], "EPROTONOSUPPORT") << policy.name << ": the socket table's netlink service";
    EXPECT_EQ(said[7], "EAFNOSUPPORT") << policy.name << ": packet sockets";
    EXPECT_EQ(said[8], "EAFNOSUPPORT") << policy.name << ": vsock";
    EXPECT_EQ(said[9], "ENOSYS") << policy.name << ": io_uring";
  }
}

TEST(Sandbox, EveryKindReachesOnlyTheSessionItsRowNames) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  test::ProbedSession desktop;
  ASSERT_EQ(desktop.why_not(), "");
  test::TempDir root;
  const auto runtime = root / "run";
  const auto data = root / "data";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(data / "harness");
  std::filesystem::create_directories(data / "private");
  std::ofstream(data / "private" / "cloud_session.json") << R"({"accessToken":"secret"})";
  std::ofstream(data / "private" / "browser-extension.json") << R"({"pairingKey":"secret"})";
  std::ofstream(data / "harness" / "shown.txt") << "shown";
  const auto wayland = test::listen_unix_socket(runtime / "wayland-probe");
  const auto instance = test::listen_unix_socket(runtime / "velmora-si.sock");
  ASSERT_TRUE(wayland && instance);
  // Kept by this process's tree, whose children the spawner starts.
  KeptFromChildren& kept = velmora::test::process_tree().kept();
  kept.keep_secrets(data, data / "private");
  kept.keep_path(runtime / "velmora-si.sock");
  // Set for the spawner, which reads this process's environment.
  const test::ScopedVariables variables({{"DISPLAY", ":" + desktop.display()},
                                  {"XDG_RUNTIME_DIR", runtime.string()},
                                  {"WAYLAND_DISPLAY", "wayland-probe"},
                                  {"DBUS_SESSION_BUS_ADDRESS", desktop.bus_address()}});
  const std::string bus_path = desktop.bus_socket().string();

  for (int index = 0; index <= static_cast<int>(ChildKind::handed_to_user); ++index) {
    const auto kind = static_cast<ChildKind>(index);
    const SandboxPolicy& policy = sandbox_policy(kind);
    const bool session = !policy.confined || policy.desktop;
    // The kinds handed paths in the host's /tmp while they run keep it.
    const bool own_temporary = !policy.desktop && kind != ChildKind::harness_worker &&
                               kind != ChildKind::features_host && kind != ChildKind::capabilities_host;
    const test::ProbeAnswers expected{
        {"x11_file", session},
        // Abstract sockets belong to a network namespace: no confined kind
        // has the host's (a desktop helper reaches the display's file).
        {"x11_abstract", !policy.confined},
        {"wayland", session},
        {"bus", session},
        {"instance", !policy.confined},
        {"session_variables", session},
        {"secret", !policy.confined},
        {"data_folder", !policy.confined || policy.data_folder},
        {"mmap_shared_4GiB", policy.memory_limit == 0},
        {"memfd_written_32MiB", policy.memory_limit == 0},
        {"dev_shm_file_32MiB", policy.memory_limit == 0},
        // A workspace command writes only beneath its workspace, and every
        // kind whose writes are confined only beneath what it was given
        // (nothing here) and its own /tmp where Landlock holds; the hidden
        // folder lies in this test's /tmp, so in such a /tmp it is a tmpfs
        // of the child's own sandbox.
        {"hidden_folder_file_32MiB",
         policy.memory_limit == 0 && !policy.read_only_outside &&
             (!policy.confined || !policy.writes_confined || landlock_abi() == 0 || own_temporary)},
        {"sysv_segment", policy.memory_limit == 0},
    };
    auto child = ChildProcess::start(::velmora::test::process_tree(), kind, "/usr/bin/python3",
                                     test::session_probe_arguments({.display = desktop.display(),
                                                                    .runtime = runtime,
                                                                    .bus = bus_path,
                                                                    .instance = runtime / "velmora-si.sock",
                                                                    .secrets = {data / "private" / "cloud_session.json",
                                                                                data / "private" / "browser-extension.json"},
                                                                    .shown = data / "harness" / "shown.txt"}));
    ASSERT_TRUE(child) << policy.name << ": " << child.error();
    std::string output;
    while (const auto line = (*child)->read_output_line()) output += *line + "\n";
    EXPECT_EQ((*child)->wait(), 0) << policy.name << ": " << (*child)->read_error_output();
    const auto seen = test::read_probe_answers(output);
    EXPECT_EQ(seen, expected) << policy.name;
  }
  // Real clients of the display and the bus work where the row keeps them
  // (a dialog or notification helper) and fail where it does not.
  const std::vector<std::vector<std::string>> clients{
      {"/usr/bin/xdpyinfo"},
      {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
       "org.freedesktop.DBus.ListNames"}};
  for (const auto kind : {ChildKind::desktop_helper, ChildKind::capabilities_host, ChildKind::workspace_command}) {
    for (const auto& client : clients) {
      auto child = ChildProcess::start(::velmora::test::process_tree(),
                                       kind, client.front(), {client.begin() + 1, client.end()});
      ASSERT_TRUE(child) << child.error();
      while ((*child)->read_output_line()) {
      }
      EXPECT_EQ((*child)->wait() == 0, sandbox_policy(kind).desktop)
          << sandbox_policy(kind).name << " " << client.front() << ": " << (*child)->read_error_output();
    }
  }
  kept.keep_secrets({}, {});
}

// Every kind, each child started first: the secrets folder's files as it
// started are then replaced (a twin renamed over each), the others made
// anew, and the data folder gains an entry. A confined child reads no
// secret, old or new, and a kind shown the data folder sees the new entry;
// the unconfined ones read them all (so each check can fail).
TEST(Sandbox, SecretsMadeOrReplacedAfterAChildStartedStayHiddenAndTheRestIsLive) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  test::TempDir root;
  const auto data = root / "data";
  const auto secrets = storage::secrets_folder(data);
  ASSERT_TRUE(storage::gather_secret_files(data));
  const auto planted = [&](std::size_t index) { return index % 2 == 0; };
  for (std::size_t i = 0; i < storage::kSecretFiles.size(); ++i) {
    if (planted(i)) std::ofstream(secrets / storage::kSecretFiles[i].name) << "old secret";
  }
  KeptFromChildren& kept = velmora::test::process_tree().kept();
  kept.keep_secrets(data, secrets);
  const auto go = root / "go";
  const std::string probe = R"(import json, os, sys, time
data, go = sys.argv[1], sys.argv[2]
print("ready", flush=True)
deadline = time.time() + 120
while not os.path.exists(go) and time.time() < deadline:
    time.sleep(0.02)
read = []
for name in sys.argv[3:]:
    try:
        with open(os.path.join(data, "private", name)) as f:
            f.read()
        read.append(name)
    except OSError:
        pass
print(json.dumps({"read": read, "later": os.path.exists(os.path.join(data, "later", "entry.txt"))}))
)";
  std::vector<std::string> arguments{"-c", probe, data.string(), go.string()};
  for (const auto& secret : storage::kSecretFiles) arguments.emplace_back(secret.name);

  std::vector<std::pair<ChildKind, std::unique_ptr<ChildProcess>>> children;
  for (int index = 0; index <= static_cast<int>(ChildKind::handed_to_user); ++index) {
    const auto kind = static_cast<ChildKind>(index);
    auto child = ChildProcess::start(::velmora::test::process_tree(), kind, "/usr/bin/python3", arguments);
    ASSERT_TRUE(child) << sandbox_policy(kind).name << ": " << child.error();
    ASSERT_EQ((*child)->read_output_line(), "ready") << sandbox_policy(kind).name << ": " << (*child)->read_error_output();
    children.emplace_back(kind, std::move(*child));
  }
  for (std::size_t i = 0; i < storage::kSecretFiles.size(); ++i) {
    const auto target = secrets / storage::kSecretFiles[i].name;
    if (planted(i)) {
      const auto twin = secrets / (std::string(storage::kSecretFiles[i].name) + ".tmp");
      std::ofstream(twin) << "new secret";
      std::filesystem::rename(twin, target);
    } else {
      std::ofstream(target) << "made secret";
    }
  }
  std::filesystem::create_directories(data / "later");
  std::ofstream(data / "later" / "entry.txt") << "later";
  std::ofstream(go) << "go";

  core::Json all = core::Json::array();
  for (const auto& secret : storage::kSecretFiles) all.push_back(secret.name);
  for (auto& [kind, child] : children) {
    const SandboxPolicy& policy = sandbox_policy(kind);
    const auto line = child->read_output_line();
    EXPECT_EQ(child->wait(), 0) << policy.name << ": " << child->read_error_output();
    ASSERT_TRUE(line) << policy.name;
    const auto seen = core::parse_json(*line);
    ASSERT_TRUE(seen) << policy.name << ": " << *line;
    EXPECT_EQ((*seen)["read"], policy.confined ? core::Json::array() : all) << policy.name;
    EXPECT_EQ((*seen)["later"], !policy.confined || policy.data_folder) << policy.name;
  }
  kept.keep_secrets({}, {});
}

// The secrets of another data folder of the user, another instance's
// address file in the user's instance folder (in the runtime folder, which
// the desktop helpers keep, and in the temporary folder, which several kinds
// keep) and another instance lock: no confined kind reads one, also what is
// made in those folders after the child started; the unconfined ones read
// them all (so each check can fail).
TEST(Sandbox, NoConfinedKindReadsAnotherDataFoldersOrInstancesSecrets) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  test::TempDir root;
  const auto other = root / "other-data";
  const auto in_runtime = root / "run" / "com.velmora.app";
  const auto in_temporary = root / "tmp" / "com.velmora.app-1000";
  std::filesystem::create_directories(other / "private");
  std::filesystem::create_directories(in_runtime);
  std::filesystem::create_directories(in_temporary);
  std::ofstream(other / "private" / "cloud_session.json") << "other session";
  std::ofstream(other / ".velmora-instance.lock") << "other lock";
  std::ofstream(in_runtime / "a-davore-address") << "runtime address";
  KeptFromChildren& kept = velmora::test::process_tree().kept();
  kept.keep_folder(other / "private");
  kept.keep_folder(in_runtime);
  kept.keep_folder(in_temporary);
  kept.keep_path(other / ".velmora-instance.lock");
  const std::vector<std::filesystem::path> paths{other / "private" / "cloud_session.json", other / ".velmora-instance.lock",
                                                 in_runtime / "a-davore-address", in_temporary / "b-davore-address"};
  const auto go = root / "go";
  const std::string probe = R"(import json, os, sys, time
print("ready", flush=True)
deadline = time.time() + 120
while not os.path.exists(sys.argv[1]) and time.time() < deadline:
    time.sleep(0.02)
read = []
for path in sys.argv[2:]:
    try:
        with open(path) as f:
            if f.read():
                read.append(path)
    except OSError:
        pass
print(json.dumps(read))
)";
  std::vector<std::string> arguments{"-c", probe, go.string()};
  for (const auto& path : paths) arguments.push_back(path.string());
  std::vector<std::pair<ChildKind, std::unique_ptr<ChildProcess>>> children;
  for (int index = 0; index <= static_cast<int>(ChildKind::handed_to_user); ++index) {
    const auto kind = static_cast<ChildKind>(index);
    auto child = ChildProcess::start(::velmora::test::process_tree(), kind, "/usr/bin/python3", arguments);
    ASSERT_TRUE(child) << sandbox_policy(kind).name << ": " << child.error();
    ASSERT_EQ((*child)->read_output_line(), "ready") << sandbox_policy(kind).name << ": " << (*child)->read_error_output();
    children.emplace_back(kind, std::move(*child));
  }
  // Another instance starting now writes its address.
  std::ofstream(in_temporary / "b-davore-address") << "temporary address";
  std::ofstream(go) << "go";
  core::Json all = core::Json::array();
  for (const auto& path : paths) all.push_back(path.string());
  for (auto& [kind, child] : children) {
    const SandboxPolicy& policy = sandbox_policy(kind);
    const auto line = child->read_output_line();
    EXPECT_EQ(child->wait(), 0) << policy.name << ": " << child->read_error_output();
    ASSERT_TRUE(line) << policy.name;
    const auto seen = core::parse_json(*line);
    ASSERT_TRUE(seen) << policy.name << ": " << *line;
    EXPECT_EQ(*seen, policy.confined ? core::Json::array() : all) << policy.name;
  }
}

// Another bus of the user (a second login's, an X-autolaunched one) listens
// under /tmp, named in no variable: only the notification and dialog
// helpers and the unconfined kinds get an answer from it (and, on kernels
// whose Landlock does not confine Unix sockets, the kinds that keep the
// host's /tmp).
TEST(Sandbox, NoKindButTheDesktopHelpersReachesABusNamedNowhere) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  test::PrivateSessionBus other;
  ASSERT_FALSE(other.address().empty());
  if (!other.folder().string().starts_with("/tmp/")) GTEST_SKIP() << "the bus is not under /tmp: " << other.folder();
  if (!landlock_confines_unix_sockets()) std::cout << "this kernel's Landlock does not confine Unix sockets\n";
  for (int index = 0; index <= static_cast<int>(ChildKind::handed_to_user); ++index) {
    const auto kind = static_cast<ChildKind>(index);
    const SandboxPolicy& policy = sandbox_policy(kind);
    auto child = ChildProcess::start(::velmora::test::process_tree(), kind, "/usr/bin/dbus-send",
                                     {"--bus=" + other.address(), "--print-reply", "--dest=org.freedesktop.DBus",
                                      "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
    ASSERT_TRUE(child) << policy.name << ": " << child.error();
    std::string output;
    while (const auto line = (*child)->read_output_line()) output += *line + "\n";
    const bool answered = (*child)->wait() == 0;
    // The workers and extension hosts keep the host's /tmp (they are handed
    // paths there as they run): Landlock keeps its sockets from them where
    // the kernel confines Unix sockets.
    const bool kept_by_landlock = kind == ChildKind::harness_worker || kind == ChildKind::features_host ||
                                  kind == ChildKind::capabilities_host;
    const bool reaches = !policy.confined || policy.desktop || (kept_by_landlock && !landlock_confines_unix_sockets());
    EXPECT_EQ(answered, reaches) << policy.name << ": " << output
                                                           << (*child)->read_error_output();
    if (answered) {
      EXPECT_NE(output.find("org.freedesktop.DBus"), std::string::npos) << policy.name << ": " << output;
    }
  }
}

// A desktop helper runs with the user's environment and may write the
// temporary folder TMPDIR names, judged by where the name leads: never the
// home or a folder of the session's start files, also through a link.
TEST(Sandbox, ADesktopHelperWritesItsTemporaryFolderButNeverTheHomeThroughIt) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  if (landlock_abi() == 0) GTEST_SKIP() << "no Landlock here: the helpers write as the user";
  test::TempDir root;
  const auto home = root / "home";
  const auto temporary = root / "temporary";
  for (const auto& folder : {home / ".config" / "tmp", temporary}) std::filesystem::create_directories(folder);
  std::filesystem::create_directory_symlink(temporary, root / "to-temporary");
  std::filesystem::create_directory_symlink(home, root / "to-home");
  std::filesystem::create_directory_symlink(home / ".config" / "tmp", root / "to-config");
  const struct {
    std::filesystem::path tmpdir;
    bool written;
  } cases[] = {
      {temporary, true},
      {root / "to-temporary", true},
      {home, false},
      {root / "to-home", false},
      {home / ".config" / "tmp", false},
      {root / "to-config", false},
  };
  for (const auto& c : cases) {
    const auto made = c.tmpdir / "made";
    std::filesystem::remove(made);
    const test::ScopedVariables variables({{"HOME", home.string()}, {"TMPDIR", c.tmpdir.string()}});
    auto child = ChildProcess::start(::velmora::test::process_tree(), ChildKind::desktop_helper, "/bin/sh", {"-c", "echo made > \"$TMPDIR/made\""});
    ASSERT_TRUE(child) << child.error();
    while ((*child)->read_output_line()) {
    }
    EXPECT_EQ((*child)->wait() == 0, c.written) << c.tmpdir << ": " << (*child)->read_error_output();
    EXPECT_EQ(std::filesystem::exists(made), c.written) << c.tmpdir;
  }
}

}  // namespace
}  // namespace velmora::platform
