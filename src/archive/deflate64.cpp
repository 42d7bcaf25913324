/*
 * Decodes a Deflate64 stream piece by piece: run buffers the input, then loops over block headers,
 * symbols, stored bytes and match copies until the output is full, the input runs short or the
 * stream ends. Each output byte also passes through put into a 64 KiB ring, from which later
 * matches copy. Two empty structs are thrown to reach run from deep in the decoding: Short stops
 * the loop until more input comes, Damaged becomes an error. Progress lives in members, so the
 * next call carries on even in the middle of a match.
 */
#include "archive/deflate64.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace velmora::archive {

namespace {

// Exactly the longest distance the tables allow: 49153 plus 14 extra bits (at most 16383) is
// 65536.
constexpr std::size_t kWindow = 64 * 1024;
constexpr int kMaxBits = 15;
constexpr std::size_t kInputHold = 64 * 1024;

// The last entry, symbol 285, is base 3 with 16 extra bits, so one match may be 3 to 65538 bytes
// long; plain Deflate gives that symbol the fixed length 258.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic header sends these lengths; the ones left out at the end stay 0.
// With a count of 4 only 16, 17, 18 and 0 are set.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::vector<std::uint16_t> symbol;
};

// False for an over-subscribed set of lengths; incomplete sets are allowed
// (a code that is never sent is not an error until it is met).
bool build(Huffman& code, std::span<const std::uint8_t> lengths) {
  code.count.fill(0);
  for (const std::uint8_t length : lengths) ++code.count[length];
  // Codes still free at each length. Lengths {1, 1, 1} give 2 - 3 = -1 and are refused; {1, 2}
  // ends with codes to spare and passes.
  int left = 1;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    left = (left << 1) - code.count[bits];
    if (left < 0) return false;
  }
  std::array<std::uint16_t, kMaxBits + 2> offset{};
  // Where the symbols of each length begin. Lengths {2, 1, 2} give offsets 0 for length 1 and 1
  // for length 2, so the symbols are stored as 1, 0, 2.
  for (int bits = 1; bits <= kMaxBits; ++bits) offset[bits + 1] = offset[bits] + code.count[bits];
  code.symbol.assign(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  return true;
}

struct Damaged {};  // the data cannot be deflate64
struct Short {};    // more input is needed (or the input ended early)

// Nothing resets the members, so one object decodes one stream.
class Deflate64Codec final : public ZipCodec {
 public:
  Deflate64Codec() : window_(kWindow) {}

  ZipResult<ZipCodecStep> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool input_ended) override {
    // Input is held back while enough is buffered for any header or symbol,
    // so memory stays bounded however much output the caller leaves unread.
    const bool take = input_.size() - bit_ / 8 < kInputHold;
    if (take) take_input(in);
    // All or nothing: a refused piece counts as zero bytes consumed, and the caller has to offer
    // it again.
    const std::size_t consumed = take ? in.size() : 0;
    std::size_t produced = 0;
    try {
      // The end is noticed on a turn of its own. When the last byte exactly fills `out`,
      // `finished` comes only from a further call that has room.
      while (produced < out.size()) {
        // Pending copies go before any new header or symbol, since state_ has already moved past
        // the one that started them.
        if (copy_left_ > 0) {
          produced += copy_match(out.subspan(produced));
          continue;
        }
        if (stored_left_ > 0) {
          const std::size_t moved = copy_stored(out.subspan(produced));
          // `out` has room here, so nothing moved means the input is used up.
          if (moved == 0) throw Short{};
          produced += moved;
          continue;
        }
        if (state_ == State::Done) break;
        // A header or symbol cut short by the input is read again whole
        // once more input has come.
        const std::size_t saved_bit = bit_;
        // start_block sets final_ before it has read the whole header. Left set after a Short, it
        // would make the second attempt take the stream as done and drop the last block.
        const bool saved_final = final_;
        try {
          if (state_ == State::Header) start_block();
          else next_symbol(out, produced);
        } catch (const Short&) {
          bit_ = saved_bit;
          final_ = saved_final;
          throw;
        }
      }
    } catch (const Damaged&) {
      return corrupt();
    } catch (const Short&) {
      // Running dry is an error only when no input can follow, all of it was taken and this call
      // gave no output. Otherwise the bytes produced are returned first.
      if (input_ended && produced == 0 && consumed == in.size())
        return std::unexpected(ZipError{ZipErrorKind::Corrupt, "the Deflate64 data ends early"});
    }
    const bool finished = state_ == State::Done && copy_left_ == 0 && stored_left_ == 0;
    return ZipCodecStep{consumed, produced, finished};
  }

 private:
  // A stored block never enters Block: the state stays Header while stored_left_ counts its bytes
  // down.
  enum class State { Header, Block, Done };

  static std::unexpected<ZipError> corrupt() {
    return std::unexpected(ZipError{ZipErrorKind::Corrupt, "Deflate64 data error"});
  }

  // Input kept until decoded: bytes from `bit_ / 8` on are not yet used.
  void take_input(std::span<const std::uint8_t> in) {
    const std::size_t used = bit_ / 8;
    // Dropping the used part only once it is at least half the buffer means an erase moves no more
    // bytes than it removes. Whole bytes go, so bit_ % 8, and with it the alignment of stored
    // blocks, is kept.
    if (used > 0 && used * 2 >= input_.size()) {
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
      bit_ -= used * 8;
    }
    input_.insert(input_.end(), in.begin(), in.end());
  }

  // `count` bits, least significant first.
  std::uint32_t bits(int count) {
    // Checked before the first bit is taken, so bit_ never passes the end of input_. A count of 0
    // gives 0, as for codes without extra bits.
    if (input_.size() * 8 - bit_ < static_cast<std::size_t>(count)) throw Short{};
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++bit_) value |= std::uint32_t{(input_[bit_ / 8] >> (bit_ % 8)) & 1u} << i;
    return value;
  }

  // Huffman codes arrive most significant bit first, unlike the numbers bits reads, so the code
  // grows by one bit per turn. `first` is the lowest code of the current length and `index` the
  // place of its symbol. With lengths {2, 1, 2}, bits 1, 0 give value 2 and first 2 at length 2,
  // hence symbol[1], which is 0.
  int decode(const Huffman& code) {
    int value = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= kMaxBits; ++length) {
      value |= static_cast<int>(bits(1));
      const int count = code.count[length];
      if (value - count < first) return code.symbol[static_cast<std::size_t>(index + value - first)];
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    // Reached when 15 bits match no code, which an incomplete set allows.
    throw Damaged{};
  }

  void start_block() {
    // Set by the block before, whose data is out by now.
    if (final_) {
      state_ = State::Done;
      return;
    }
    final_ = bits(1) == 1;
    const std::uint32_t type = bits(2);
    if (type == 0) {
      // With bit_ % 8 at 3 this skips 5 bits; the outer remainder makes it 0 instead of 8 when
      // already aligned.
      bits(static_cast<int>((8 - bit_ % 8) % 8));  // to the byte boundary
      const std::uint32_t length = bits(16);
      // The length is sent a second time inverted: 5 comes with 0xFFFA. A length of 0 is valid and
      // leads straight to the next header.
      if ((bits(16) ^ 0xFFFF) != length) throw Damaged{};
      stored_left_ = length;
      return;  // the next block header is read once the stored bytes are out
    }
    if (type == 1) {
      if (!fixed_ready_) {
        std::array<std::uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        std::array<std::uint8_t, 32> distances{};
        distances.fill(5);
        // The results can be ignored: both fixed sets use up their code space exactly.
        build(fixed_lengths_, lengths);
        build(fixed_distances_, distances);
        fixed_ready_ = true;
      }
      lengths_ = &fixed_lengths_;
      distances_ = &fixed_distances_;
      state_ = State::Block;
      return;
    }
    if (type != 2) throw Damaged{};
    const std::uint32_t literal_count = bits(5) + 257;
    const std::uint32_t distance_count = bits(5) + 1;  // up to 32 here, not 30
    const std::uint32_t code_count = bits(4) + 4;
    // Five bits can ask for up to 288, but `lengths` has room for 286 and the 32 distances.
    if (literal_count > 286) throw Damaged{};
    std::array<std::uint8_t, 19> code_lengths{};
    for (std::uint32_t i = 0; i < code_count; ++i) code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman code_code;
    if (!build(code_code, code_lengths)) throw Damaged{};
    std::array<std::uint8_t, 286 + 32> lengths{};
    // Literal and distance lengths form one run, so a repeat may cross from the first set into the
    // second.
    for (std::uint32_t at = 0; at < literal_count + distance_count;) {
      const int symbol = decode(code_code);
      if (symbol < 16) {
        lengths[at++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t repeated = 0;
      std::uint32_t times = 0;
      if (symbol == 16) {
        // Symbol 16 repeats the length before it, and at the start there is none. Symbols 17 and
        // 18 repeat zeros, 3 to 10 and 11 to 138 of them.
        if (at == 0) throw Damaged{};
        repeated = lengths[at - 1];
        times = 3 + bits(2);
      } else if (symbol == 17) {
        times = 3 + bits(3);
      } else {
        times = 11 + bits(7);
      }
      if (at + times > literal_count + distance_count) throw Damaged{};
      std::fill_n(lengths.begin() + at, times, repeated);
      at += times;
    }
    if (lengths[256] == 0) throw Damaged{};  // no end-of-block code
    if (!build(dynamic_lengths_, std::span(lengths).first(literal_count)) ||
        !build(dynamic_distances_, std::span(lengths).subspan(literal_count, distance_count))) {
      throw Damaged{};
    }
    lengths_ = &dynamic_lengths_;
    distances_ = &dynamic_distances_;
    state_ = State::Block;
  }

  // One literal, end of block, or match (whose copy starts on the next turn).
  void next_symbol(std::span<std::uint8_t> out, std::size_t& produced) {
    const int symbol = decode(*lengths_);
    if (symbol < 256) {
      put(static_cast<std::uint8_t>(symbol));
      out[produced++] = static_cast<std::uint8_t>(symbol);
      return;
    }
    if (symbol == 256) {
      state_ = State::Header;
      return;
    }
    const auto length_code = static_cast<std::size_t>(symbol - 257);
    // The fixed table also has codes for symbols 286 and 287, which stand for no length: 286 - 257
    // = 29 is past the last entry.
    if (length_code >= kLengthBase.size()) throw Damaged{};
    // Symbol 265 is entry 8: base 11 and one extra bit, so 11 or 12.
    const std::uint32_t length = kLengthBase[length_code] + bits(kLengthExtra[length_code]);
    const auto distance_code = static_cast<std::size_t>(decode(*distances_));
    if (distance_code >= kDistanceBase.size()) throw Damaged{};
    const std::uint32_t distance = kDistanceBase[distance_code] + bits(kDistanceExtra[distance_code]);
    if (distance > total_) throw Damaged{};  // before the start of the data
    // Set only after the last read, so a Short above leaves no half-started match.
    copy_left_ = length;
    copy_distance_ = distance;
  }

  void put(std::uint8_t byte) {
    window_[position_] = byte;
    position_ = (position_ + 1) % kWindow;
    ++total_;
  }

  std::size_t copy_match(std::span<std::uint8_t> out) {
    const std::size_t count = std::min<std::size_t>(copy_left_, out.size());
    // Byte by byte, because a match may overlap its own output: distance 1 and length 4 after an
    // "a" give "aaaa".
    for (std::size_t i = 0; i < count; ++i) {
      // Adding kWindow keeps the difference from going below zero: position 2 and distance 5 read
      // slot 65533. Distance 65536 reads the slot that put overwrites next.
      const std::uint8_t byte = window_[(position_ + kWindow - copy_distance_) % kWindow];
      put(byte);
      out[i] = byte;
    }
    copy_left_ -= static_cast<std::uint32_t>(count);
    return count;
  }

  // Stored bytes start on a byte boundary, so they are taken whole.
  std::size_t copy_stored(std::span<std::uint8_t> out) {
    const std::size_t at = bit_ / 8;
    const std::size_t count = std::min({static_cast<std::size_t>(stored_left_), out.size(), input_.size() - at});
    for (std::size_t i = 0; i < count; ++i) {
      put(input_[at + i]);
      out[i] = input_[at + i];
    }
    bit_ += count * 8;
    stored_left_ -= static_cast<std::uint32_t>(count);
    return count;
  }

  std::vector<std::uint8_t> input_;
  std::size_t bit_ = 0;  // bits of input_ consumed
  std::vector<std::uint8_t> window_;
  std::size_t position_ = 0;
  // Counts on where position_ wraps, so a distance can be checked against the real start of the
  // data.
  std::uint64_t total_ = 0;
  State state_ = State::Header;
  bool final_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_distance_ = 0;
  bool fixed_ready_ = false;
  Huffman fixed_lengths_;
  Huffman fixed_distances_;
  Huffman dynamic_lengths_;
  Huffman dynamic_distances_;
  // These point into this object's own tables and are null until the first compressed block;
  // start_block sets them before it enters Block.
  const Huffman* lengths_ = nullptr;
  const Huffman* distances_ = nullptr;
};

}  // namespace

std::unique_ptr<ZipCodec> make_deflate64_codec() { return std::make_unique<Deflate64Codec>(); }

}  // namespace velmora::archive
