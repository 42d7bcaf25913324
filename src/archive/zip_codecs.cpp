/*
 * Wraps zlib, bzip2, liblzma and Zstandard, plus plain copying, behind the one `run` interface,
 * and picks the decoder for an entry by its method number. Each `run` points the library at the
 * caller's buffers for that call, lets it work, and reports how much input was used, how much
 * output was written and whether the stream ended. State between calls lives in the library's
 * stream object. A step that makes no progress is not an error here, so the caller has to notice
 * input that stops too early. Stored, XZ and LZMA use `input_ended`; the others find the end in
 * the data.
 */
#include "archive/zip_codecs.hpp"

#include "archive/deflate64.hpp"
#include "archive/ppmd.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "core/result.hpp"

namespace velmora::archive {

namespace {

std::unexpected<ZipError> corrupt(std::string message) {
  return std::unexpected(ZipError{ZipErrorKind::Corrupt, std::move(message)});
}

// The libraries take 32-bit lengths; a step never needs more.
unsigned int clamp_length(std::size_t length) {
  return static_cast<unsigned int>(std::min<std::size_t>(length, UINT_MAX));
}

class StoredCodec final : public ZipCodec {
 public:
  ZipResult<ZipCodecStep> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool input_ended) override {
    // The smaller buffer sets the pace: 10 bytes in and room for 4 gives 4 consumed and 4
    // produced, not finished even if the input has ended. Empty spans may have null pointers, so
    // `memcpy` is skipped for them.
    const std::size_t count = std::min(in.size(), out.size());
    if (count > 0) std::memcpy(out.data(), in.data(), count);
    return ZipCodecStep{count, count, input_ended && count == in.size()};
  }
};

class DeflateCodec final : public ZipCodec {
 public:
  DeflateCodec() {
    // Negative window bits select raw deflate: ZIP stores the data without zlib's header and
    // checksum. A constructor cannot return an error, so `ready_` carries the failure to the first
    // `run`, and also tells the destructor whether there is anything to release.
    if (::inflateInit2(&stream_, -MAX_WBITS) == Z_OK) ready_ = true;
  }
  ~DeflateCodec() override {
    if (ready_) ::inflateEnd(&stream_);
  }
  ZipResult<ZipCodecStep> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool) override {
    if (!ready_) return corrupt("the deflate decoder could not start");
    stream_.next_in = const_cast<Bytef*>(in.data());
    stream_.avail_in = clamp_length(in.size());
    stream_.next_out = out.data();
    stream_.avail_out = clamp_length(out.size());
    const int status = ::inflate(&stream_, Z_NO_FLUSH);
    const ZipCodecStep step{in.size() - stream_.avail_in, out.size() - stream_.avail_out, status == Z_STREAM_END};
    // Z_BUF_ERROR only says that no progress was possible with these buffers, and a later call can
    // continue. Other statuses, a request for a preset dictionary included, count as damage.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
      return corrupt(std::string("deflate data error: ") + (stream_.msg ? stream_.msg : "damaged stream"));
    return step;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

class Bzip2Codec final : public ZipCodec {
 public:
  Bzip2Codec() {
    if (::BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK) ready_ = true;
  }
  ~Bzip2Codec() override {
    if (ready_) ::BZ2_bzDecompressEnd(&stream_);
  }
  ZipResult<ZipCodecStep> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool) override {
    if (!ready_) return corrupt("the bzip2 decoder could not start");
    // libbz2 answers a call made after the end of the stream with a sequence error, so the end is
    // remembered and repeated here.
    if (ended_) return ZipCodecStep{0, 0, true};
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    stream_.avail_in = clamp_length(in.size());
    stream_.next_out = reinterpret_cast<char*>(out.data());
    stream_.avail_out = clamp_length(out.size());
    const int status = ::BZ2_bzDecompress(&stream_);
    if (status != BZ_OK && status != BZ_STREAM_END) return corrupt("bzip2 data error " + std::to_string(status));
    ended_ = status == BZ_STREAM_END;
    return ZipCodecStep{in.size() - stream_.avail_in, out.size() - stream_.avail_out, ended_};
  }

 private:
  bz_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
};

// LZMA and XZ share liblzma's stream; they differ in how the decoder starts.
class LzmaCodecBase : public ZipCodec {
 public:
  // Needs no flag: `lzma_end` accepts a stream that holds only LZMA_STREAM_INIT.
  ~LzmaCodecBase() override { ::lzma_end(&stream_); }

 protected:
  ZipResult<ZipCodecStep> decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool input_ended) {
    stream_.next_in = in.data();
    stream_.avail_in = in.size();
    stream_.next_out = out.data();
    stream_.avail_out = out.size();
    // LZMA_FINISH tells the decoder that no input follows. LZMA_BUF_ERROR, as with zlib, means no
    // progress rather than damage.
    const lzma_ret status = ::lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
    const ZipCodecStep step{in.size() - stream_.avail_in, out.size() - stream_.avail_out, status == LZMA_STREAM_END};
    if (status != LZMA_OK && status != LZMA_STREAM_END && status != LZMA_BUF_ERROR)
      return corrupt("LZMA data error " + std::to_string(static_cast<int>(status)));
    return step;
  }
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

class XzCodec final : public LzmaCodecBase {
 public:
  // 256 MiB. A stream that needs more makes `lzma_code` return a memory-limit status, which
  // `decode` reports as a data error.
  static constexpr std::uint64_t kMemoryLimit = 256u << 20;
  ZipResult<ZipCodecStep> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool input_ended) override {
    if (!started_) {
      // Started on the first `run`, where a failure can be returned. No flags are passed, so
      // decoding ends with the first XZ stream.
      if (::lzma_stream_decoder(&stream_, kMemoryLimit, 0) != LZMA_OK) return corrupt("the XZ decoder could not start");
      started_ = true;
    }
    return decode(in, out, input_ended);
  }

 private:
  bool started_ = false;
};

// ZIP's LZMA: a 4-byte header (version, properties length), 5 bytes of
// properties, then a raw LZMA1 stream, with or without an end marker.
class LzmaCodec final : public LzmaCodecBase {
 public:
  // `size_` is the full length the decoder is told to expect; `reach_` is the part that will be
  // decoded at most, and only bounds the dictionary.
  LzmaCodec(std::uint64_t uncompressed_size, std::uint64_t output_limit)
      : size_(uncompressed_size), reach_(std::min(uncompressed_size, output_limit)) {}
  // The options were allocated by liblzma with no custom allocator, so plain `free` matches. They
  // are null if `start` never got that far.
  ~LzmaCodec() override { std::free(options_); }

  ZipResult<ZipCodecStep> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool input_ended) override {
    std::size_t used = 0;
    if (!started_) {
      // The header may arrive in pieces. If 4 bytes came first and 20 follow, `used` is 5, the
      // decoder gets the other 15, and the step reports 15 + 5 = 20 consumed. Once started, `used`
      // stays 0.
      used = std::min(in.size(), kHeaderBytes - header_length_);
      std::memcpy(header_.data() + header_length_, in.data(), used);
      header_length_ += used;
      if (header_length_ < kHeaderBytes) {
        if (input_ended) return corrupt("the LZMA header is cut short");
        return ZipCodecStep{used, 0, false};
      }
      auto started = start();
      VELMORA_TRY(started);
    }
    auto step = decode(in.subspan(used), out, input_ended);
    VELMORA_TRY(step);
    step->consumed += used;
    return step;
  }

 private:
  static constexpr std::size_t kHeaderBytes = 9;

  ZipResult<void> start() {
    // Bytes 2 and 3 hold the properties length, low byte first; it must be 5 for the stream to
    // begin right after the 9 header bytes.
    if (header_[2] != 5 || header_[3] != 0) return corrupt("unexpected LZMA properties length");
    lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
    if (::lzma_properties_decode(&filter, nullptr, header_.data() + 4, 5) != LZMA_OK)
      return corrupt("invalid LZMA properties");
    // Taken over at once, so that the destructor frees the options even if a later step fails.
    options_ = static_cast<lzma_options_lzma*>(filter.options);
    // No reference reaches further back than the bytes that will be decoded,
    // so a larger dictionary than that would only cost memory.
    const std::uint64_t useful = std::max<std::uint64_t>(reach_, LZMA_DICT_SIZE_MIN);
    // A 64 MiB dictionary for an entry of 1 MiB shrinks to 1 MiB, and for one of 100 bytes to
    // liblzma's minimum. The cast loses nothing, as `useful` is below a 32-bit value here.
    if (options_->dict_size > useful) options_->dict_size = static_cast<std::uint32_t>(useful);
    // Raw LZMA1 does not record its own length, so the decoder is given the size to know where to
    // stop; the flag also lets it accept an end marker. The size is `size_` and not `reach_`,
    // because a smaller number would end the stream early.
    options_->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options_->ext_size_low = static_cast<std::uint32_t>(size_);
    options_->ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
    // The second element only terminates the filter list.
    std::array<lzma_filter, 2> chain{lzma_filter{LZMA_FILTER_LZMA1EXT, options_},
                                     lzma_filter{LZMA_VLI_UNKNOWN, nullptr}};
    if (::lzma_raw_decoder(&stream_, chain.data()) != LZMA_OK) return corrupt("the LZMA decoder could not start");
    started_ = true;
    return {};
  }

  std::uint64_t size_;
  std::uint64_t reach_;
  std::array<std::uint8_t, kHeaderBytes> header_{};
  std::size_t header_length_ = 0;
  lzma_options_lzma* options_ = nullptr;
  bool started_ = false;
};

class ZstdCodec final : public ZipCodec {
 public:
  // Windows above 128 MiB are refused rather than allocated.
  static constexpr int kWindowLogMax = 27;
  ZstdCodec() : stream_(::ZSTD_createDStream()) {
    // A frame that asks for a larger window then fails in `run` as a data error. If the stream
    // could not be created, `run` reports that instead; freeing null is allowed.
    if (stream_) ::ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kWindowLogMax);
  }
  ~ZstdCodec() override { ::ZSTD_freeDStream(stream_); }
  ZipResult<ZipCodecStep> run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool) override {
    if (!stream_) return corrupt("the Zstandard decoder could not start");
    if (ended_) return ZipCodecStep{0, 0, true};
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t status = ::ZSTD_decompressStream(stream_, &output, &input);
    if (::ZSTD_isError(status)) return corrupt(std::string("Zstandard data error: ") + ::ZSTD_getErrorName(status));
    // Zero means a frame is fully decoded and flushed; other values are hints about the next input
    // size. Without `ended_`, a further call would begin a new frame.
    ended_ = status == 0;
    return ZipCodecStep{input.pos, output.pos, ended_};
  }

 private:
  ZSTD_DStream* stream_;
  bool ended_ = false;
};

}  // namespace

// Only LZMA makes use of `output_limit`. PPMd can be refused right here for its size, while the
// decoders in this namespace report a failed start from their first `run`. Method numbers outside
// the listed cases fall through to the error, which names the number.
ZipResult<std::unique_ptr<ZipCodec>> make_zip_codec(const ZipEntry& entry, std::uint64_t output_limit) {
  const std::uint16_t method = entry.method;
  const std::uint64_t uncompressed_size = entry.uncompressed_size;
  switch (static_cast<ZipCompression>(method)) {
    case ZipCompression::Stored: return std::make_unique<StoredCodec>();
    case ZipCompression::Deflate: return std::make_unique<DeflateCodec>();
    case ZipCompression::Deflate64: return make_deflate64_codec();
    case ZipCompression::Ppmd: return make_ppmd_codec(entry);
    case ZipCompression::Bzip2: return std::make_unique<Bzip2Codec>();
    case ZipCompression::Lzma: return std::make_unique<LzmaCodec>(uncompressed_size, output_limit);
    case ZipCompression::Xz: return std::make_unique<XzCodec>();
    case ZipCompression::Zstd: return std::make_unique<ZstdCodec>();
    default: break;
  }
  return std::unexpected(ZipError{ZipErrorKind::Unsupported, "unsupported compression method " + std::to_string(method)});
}

}  // namespace velmora::archive
