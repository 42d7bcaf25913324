#include "support/standin_engines.hpp"

#include <fstream>
#include <sstream>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/sha.hpp"
#include "support/zip_fixture.hpp"

namespace velmora::test {
namespace {

std::string standin_script() {
  std::ifstream in(VELMORA_STANDIN_ENGINE, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

RawZipEntry with_mode(RawZipEntry entry, std::uint32_t mode) {
  // ZIP keeps Unix modes in the upper 16 bits of the external attributes: 0100755 (0x81ED), an
  // executable regular file, becomes 0x81ED0000.
  entry.external_attributes = mode << 16;
  return entry;
}

}  // namespace

std::string engine_zip(const std::string& kind) {
  const std::string script = standin_script();
  if (kind == "rife") {
    const std::string top = "rife-ncnn-vulkan-20221029-ubuntu/";
    return build_raw_zip({with_mode(stored_entry(top, ""), 040755u),
                          with_mode(stored_entry(top + "rife-ncnn-vulkan", script), 0100755u),
                          with_mode(stored_entry(top + "rife-v4.6/", ""), 040755u),
                          stored_entry(top + "rife-v4.6/flownet.param", "model")});
  }
  // A kind other than "rife" ends up here. This archive has no top folder, unlike the one above.
  return build_raw_zip({with_mode(stored_entry("realesrgan-ncnn-vulkan", script), 0100755u),
                        with_mode(stored_entry("models/", ""), 040755u),
                        stored_entry("models/realesrgan-x4plus.param", "model")});
}

std::string sha256_upper(const std::string& bytes) { return core::to_hex_upper(core::sha256(core::byte_span(bytes))); }

std::string engine_pins() {
  const std::string rife = engine_zip("rife");
  const std::string realesrgan = engine_zip("realesrgan");
  // The form is "rife=SIZE:HASH,realesrgan=SIZE:HASH", with sizes in bytes of the whole archive
  // and hashes in upper-case hex.
  return "rife=" + std::to_string(rife.size()) + ":" + sha256_upper(rife) + ",realesrgan=" +
         std::to_string(realesrgan.size()) + ":" + sha256_upper(realesrgan);
}

}  // namespace velmora::test
