// libFuzzer target: the ZIP reader over arbitrary bytes. Every entry is
// located and decoded under a small limit; any crash, leak, undefined
// behaviour or read past the limit is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "archive/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::archive;
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  auto zip = ZipReader::open(source, {.max_entries = 4096, .max_central_directory_bytes = 1u << 20});
  if (!zip) return 0;
  constexpr std::uint64_t kLimit = 1u << 20;
  for (const ZipEntry& entry : zip->entries()) {
    (void)entry.is_directory();
    (void)entry.is_symlink();
    auto read = zip->read_entry(entry, kLimit);
    if (read && (read->size() > kLimit || read->size() != entry.uncompressed_size)) std::abort();
  }
  return 0;
}
