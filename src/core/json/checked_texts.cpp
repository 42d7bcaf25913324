#include "core/json/checked_texts.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_set>

#include "core/json/parse.hpp"

namespace velmora::core {

namespace {

// The texts are remembered in two generations of at most this many each:
// when the newer fills up it becomes the older, and the older is forgotten.
// A listing's rows read again and again stay remembered (a text found in the
// older generation is remembered anew), while a long day of imports and
// edits, each row read once or twice, holds at most kMostRememberedJsonTexts
// keys (about 2 MB) instead of growing with every text ever read. Forgetting
// only costs a parse, never correctness.
constexpr std::size_t kGenerationLimit = kMostRememberedJsonTexts / 2;

__extension__ using WideProduct = unsigned __int128;

std::uint64_t folded_product(std::uint64_t a, std::uint64_t b) {
  const WideProduct product = static_cast<WideProduct>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t text_word_at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Drawn once per process, so a stored text cannot be made ahead of time to
// collide with a valid one the process has remembered.
std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

// A fast in-memory hash (never stored: its values differ between processes).
// Two independent lanes of 16 bytes keep the multiplier busy.
std::uint64_t text_hash(std::string_view text) {
  constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull,
                          k3 = 0x589965cc75374cc3ull;
  const char* p = text.data();
  std::size_t left = text.size();
  const std::uint64_t seed = process_seed();
  std::uint64_t a = k0 ^ text.size() ^ seed;
  std::uint64_t b = k1 ^ folded_product(seed, k2);
  for (; left >= 32; p += 32, left -= 32) {
    a = folded_product(text_word_at(p) ^ k1, text_word_at(p + 8) ^ a);
    b = folded_product(text_word_at(p + 16) ^ k2, text_word_at(p + 24) ^ b);
  }
  for (; left >= 8; p += 8, left -= 8) a = folded_product(text_word_at(p) ^ k2, a ^ k3);
  std::uint64_t tail = 0;
  std::memcpy(&tail, p, left);
  a = folded_product(tail ^ k3, a ^ (left + 1));
  return folded_product(a ^ k0, b ^ k3);
}

struct TextKey {
  std::uint64_t hash;
  std::size_t size;
  bool operator==(const TextKey&) const = default;
};

struct TextKeyHash {
  std::size_t operator()(const TextKey& key) const { return static_cast<std::size_t>(key.hash); }
};

class RememberedTexts {
 public:
  enum class Seen { never, lately, earlier };
  Seen seen(const TextKey& key) const {
    std::shared_lock lock(mutex_);
    if (newer_.contains(key)) return Seen::lately;
    return older_.contains(key) ? Seen::earlier : Seen::never;
  }
  void remember(const TextKey& key) {
    std::unique_lock lock(mutex_);
    if (newer_.size() >= kGenerationLimit) {
      older_ = std::move(newer_);
      newer_ = {};
    }
    newer_.insert(key);
  }
  std::size_t count() const {
    std::shared_lock lock(mutex_);
    return newer_.size() + older_.size();
  }

 private:
  using Keys = std::unordered_set<TextKey, TextKeyHash>;
  mutable std::shared_mutex mutex_;
  Keys newer_;
  Keys older_;
};

RememberedTexts& remembered_texts() {
  static RememberedTexts texts;
  return texts;
}

}  // namespace

bool is_strict_json_text(std::string_view text) {
  const TextKey key{text_hash(text), text.size()};
  RememberedTexts& texts = remembered_texts();
  const RememberedTexts::Seen seen = texts.seen(key);
  if (seen == RememberedTexts::Seen::lately) return true;
  if (seen == RememberedTexts::Seen::never && !parse_json(text)) return false;
  texts.remember(key);
  return true;
}

std::size_t remembered_json_text_count() { return remembered_texts().count(); }

}  // namespace velmora::core
