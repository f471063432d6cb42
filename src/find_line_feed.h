// Finding the next line feed, the one search made over every input byte.
#pragma once

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace verdict {

// memchr for '\n' in [p, end), or nullptr. Report lines are short, and for
// them a call to memchr costs more than this inline search 32 bytes at a time.
inline const char* findLineFeed(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - p >= 32; p += 32) {
    __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf);
    __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lf);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                    static_cast<unsigned>(_mm_movemask_epi8(b)) << 16;
    if (mask != 0) return p + static_cast<unsigned>(__builtin_ctz(mask));  // no sign extension
  }
#endif
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

// The first line feed in [p, end), or nullptr, for a caller who guarantees
// that the 32 bytes from `end` on may be read as well: short lines are found
// without a test of the bounds before each step.
inline const char* findLineFeedReadingPast(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  for (;; p += 32) {
    __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf);
    __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lf);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                    static_cast<unsigned>(_mm_movemask_epi8(b)) << 16;
    if (mask != 0) {
      const char* found = p + static_cast<unsigned>(__builtin_ctz(mask));
      return found < end ? found : nullptr;
    }
    if (end - p <= 32) return nullptr;
  }
#else
  return p < end ? findLineFeed(p, end) : nullptr;
#endif
}

}  // namespace verdict
