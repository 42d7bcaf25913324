#include "knowledge/text_scan.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace velmora::knowledge {

namespace {

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::size_t copy_lowered_plain(const char* in, std::size_t size, char* out) {
  std::size_t i = 0;
  for (; i < size && static_cast<unsigned char>(in[i]) < 0x80; ++i) out[i] = lowered(in[i]);
  return i;
}

void find_plain(std::string_view text, std::string_view needle, std::vector<std::size_t>& starts) {
  const char* from = text.data();
  const char* const end = text.data() + text.size();
  while (const void* found = ::memmem(from, static_cast<std::size_t>(end - from), needle.data(), needle.size())) {
    starts.push_back(static_cast<std::size_t>(static_cast<const char*>(found) - text.data()));
    from = static_cast<const char*>(found) + 1;
  }
}

bool is_lead_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::size_t scalar_offset_plain(const char* data, std::size_t size, std::size_t scalars) {
  for (std::size_t i = 0; i < size; ++i) {
    if (!is_lead_byte(data[i])) continue;
    if (scalars == 0) return i;
    --scalars;
  }
  return size;
}

#if defined(__x86_64__)

// Asked of the processor on first use. (__builtin_cpu_supports would link
// libgcc's processor model, whose constructor asks cpuid a few dozen
// questions at every start of the program; in a virtual machine each one
// traps to the host.)
bool processor_and_system_have_avx2() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  constexpr unsigned kOsSavesExtendedState = 1u << 27;
  constexpr unsigned kAvx = 1u << 28;
  if ((ecx & kOsSavesExtendedState) == 0 || (ecx & kAvx) == 0) return false;
  // The system must save the vector registers' upper halves (XCR0 bits 1, 2).
  unsigned xcr0_low = 0;
  unsigned xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6u) != 0x6u) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  constexpr unsigned kAvx2 = 1u << 5;
  return (ebx & kAvx2) != 0;
}

bool has_avx2() {
  static const bool has = processor_and_system_have_avx2();
  return has;
}

__attribute__((target("avx2"))) std::size_t copy_lowered_avx2(const char* in, std::size_t size, char* out) {
  const __m256i before_a = _mm256_set1_epi8('A' - 1);
  const __m256i after_z = _mm256_set1_epi8('Z' + 1);
  const __m256i case_bit = _mm256_set1_epi8(0x20);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    // Bytes of 0x80 and above are negative, so never in 'A'..'Z'.
    const __m256i upper = _mm256_and_si256(_mm256_cmpgt_epi8(v, before_a), _mm256_cmpgt_epi8(after_z, v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(v, _mm256_and_si256(upper, case_bit)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(high));
  }
  return i + copy_lowered_plain(in + i, size - i, out + i);
}

// 32 bytes at a step: a step holding fewer lead bytes than are left to pass
// is passed whole (a character it ends inside adds no lead byte to the next),
// else the wanted lead byte is the step's (scalars + 1)-th.
__attribute__((target("avx2"))) std::size_t scalar_offset_avx2(const char* data, std::size_t size,
                                                               std::size_t scalars) {
  // Continuation bytes, 0x80-0xBF, are the signed bytes below -64.
  const __m256i below_lead = _mm256_set1_epi8(-64);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const auto leads = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(below_lead, v)));
    const auto count = static_cast<std::size_t>(__builtin_popcount(leads));
    if (count <= scalars) {
      scalars -= count;
      continue;
    }
    // Clearing bits, not pdep, which some processors run in microcode.
    auto wanted = leads;
    for (; scalars > 0; --scalars) wanted &= wanted - 1;
    return i + static_cast<std::size_t>(__builtin_ctz(wanted));
  }
  return i + scalar_offset_plain(data + i, size - i, scalars);
}

// Candidates where the needle's first, second and last bytes all match, 32
// places at once; only those compare the bytes between. (First and last
// alone leave a candidate every few hundred bytes of prose for a word term,
// each a compare and a mispredicted branch; the second byte makes them rare.)
__attribute__((target("avx2"))) void find_avx2(std::string_view text, std::string_view needle,
                                               std::vector<std::size_t>& starts) {
  const std::size_t n = text.size();
  const std::size_t m = needle.size();
  if (m > n) return;
  if (m == 1) return find_plain(text, needle, starts);
  const char* h = text.data();
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i second = _mm256_set1_epi8(needle[1]);
  const __m256i last = _mm256_set1_epi8(needle[m - 1]);
  // Bytes [2, m - 1) are left to compare; with m of 2 or 3 the filter is exact.
  const std::size_t middle = m > 3 ? m - 3 : 0;
  std::size_t i = 0;
  for (; i + m - 1 + 32 <= n; i += 32) {
    const __m256i a = _mm256_cmpeq_epi8(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i)));
    const __m256i b = _mm256_cmpeq_epi8(second, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + 1)));
    const __m256i c = _mm256_cmpeq_epi8(last, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + m - 1)));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(a, b), c)));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (middle == 0 || std::memcmp(h + at + 2, needle.data() + 2, middle) == 0) starts.push_back(at);
    }
  }
  for (; i + m <= n; ++i)
    if (std::memcmp(h + i, needle.data(), m) == 0) starts.push_back(i);
}

#endif

}  // namespace

std::size_t copy_lowered_ascii_run(const char* in, std::size_t size, char* out) {
#if defined(__x86_64__)
  if (has_avx2()) return copy_lowered_avx2(in, size, out);
#endif
  return copy_lowered_plain(in, size, out);
}

std::size_t valid_scalar_offset(std::string_view text, std::size_t scalars) {
#if defined(__x86_64__)
  if (has_avx2()) return scalar_offset_avx2(text.data(), text.size(), scalars);
#endif
  return scalar_offset_plain(text.data(), text.size(), scalars);
}

void find_occurrences(std::string_view text, std::string_view needle, std::vector<std::size_t>& starts) {
#if defined(__x86_64__)
  if (has_avx2()) return find_avx2(text, needle, starts);
#endif
  find_plain(text, needle, starts);
}

}  // namespace velmora::knowledge
