#pragma once
// A self-signed certificate for 127.0.0.1, localhost, velmora-test.com and
// its subdomains (public-looking names the web search tests resolve to
// loopback), made with the openssl program the first time a test asks for it
// and removed when the test program ends. No key or certificate is kept in the source tree.
#include <filesystem>

namespace velmora::test {

struct TestCertificate {
  std::filesystem::path certificate;  // PEM; also the trust anchor clients use
  std::filesystem::path private_key;  // PEM
};

// Throws when openssl cannot make one.
const TestCertificate& test_certificate();

}  // namespace velmora::test
