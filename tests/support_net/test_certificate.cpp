/*
 * Makes a throwaway key and self-signed certificate by running the openssl program. The first call
 * of test_certificate() builds a static CertificateFolder, whose constructor spawns openssl with
 * its output discarded, waits for it and throws on a nonzero result. Later calls return the same
 * two paths without running anything.
 */
#include "support_net/test_certificate.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.hpp"

extern char** environ;

namespace velmora::test {
namespace {

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal gives -1, like one that could not be spawned, so the caller need
  // only compare with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CertificateFolder {
  test::TempDir folder;
  TestCertificate files;

  CertificateFolder() {
    files = {folder / "cert.pem", folder / "key.pem"};
    const int code = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                          "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:velmora-test.com,DNS:*.velmora-test.com", "-keyout", files.private_key.string(), "-out",
                          files.certificate.string()});
    if (code != 0) throw std::runtime_error("openssl could not make the test certificate");
  }
};

}  // namespace

const TestCertificate& test_certificate() {
  // If the constructor throws, the static stays unset and the next call tries openssl again.
  static const CertificateFolder made;
  return made.files;
}

}  // namespace velmora::test
