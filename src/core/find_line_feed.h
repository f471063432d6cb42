// Finding the next line feed, the one search made over every input byte.
#pragma once

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace core {

#ifdef __SSE2__
// Bit i is set where p[i] is a line feed, for the 32 bytes from p.
inline unsigned lineFeedsIn32(const char* p) {
  const __m128i lf = _mm_set1_epi8('\n');
  __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf);
  __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lf);
  return static_cast<unsigned>(_mm_movemask_epi8(a)) | static_cast<unsigned>(_mm_movemask_epi8(b))
                                                           << 16;
}

// The index of the lowest set bit of a non-zero mask, unsigned so that adding
// it to a pointer needs no sign extension.
inline unsigned firstBit(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }
#endif

// memchr for '\n' in [p, end), or nullptr. Report lines are short, and for
// them a call to memchr costs more than this inline search 32 bytes at a time.
inline const char* findLineFeed(const char* p, const char* end) {
#ifdef __SSE2__
  for (; end - p >= 32; p += 32) {
    if (unsigned mask = lineFeedsIn32(p)) return p + firstBit(mask);
  }
#endif
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

// The first line feed in [p, end), or nullptr, for a caller who guarantees
// that the 32 bytes from `end` on may be read as well: short lines are found
// without a test of the bounds before each step.
inline const char* findLineFeedReadingPast(const char* p, const char* end) {
#ifdef __SSE2__
  for (;; p += 32) {
    if (unsigned mask = lineFeedsIn32(p)) {
      const char* found = p + firstBit(mask);
      return found < end ? found : nullptr;
    }
    if (end - p <= 32) return nullptr;
  }
#else
  return p < end ? findLineFeed(p, end) : nullptr;
#endif
}

}  // namespace core
