// libFuzzer target: the TAR reader over arbitrary bytes. Every entry is
// walked and small plain files read; a crash, leak, undefined behaviour or
// data longer than the entry's size is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/tar_reader.hpp"

namespace {

class BytesInput final : public velmora::archive::TarInput {
 public:
  BytesInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Read read(std::span<std::uint8_t> out) override {
    if (at_ == size_) return Read::Ended;
    if (size_ - at_ < out.size()) return Read::Failed;
    std::memcpy(out.data(), data_ + at_, out.size());
    at_ += out.size();
    return Read::Filled;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::archive;
  BytesInput input(data, size);
  TarReader tar(input);
  for (int entries = 0; entries < 4096; ++entries) {
    auto entry = tar.next();
    if (!entry || !*entry) return 0;
    if (!(*entry)->regular() || (*entry)->size > 1u << 20) continue;
    std::string text;
    if (tar.read_data(text) && text.size() != (*entry)->size) std::abort();
  }
  return 0;
}
