// The key table, matched fast: a line with a known key holds the key's
// suffix and the separator in the eight bytes from the prefix's last one on,
// so one masked load and a compile-time perfect hash over two of those bytes
// settle which key it can be, where a plain reader compares the whole key
// with each row. That plain equivalent is classify() in
// tests/reference_model.cpp (a split at the first ": " and a whole-key
// comparison with each key, written apart from this file); the property
// tests and the differential fuzzer hold the two to the same output for any
// input, so a change here that reads one line otherwise fails there.
#include "filter/classify_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace filter {

namespace {

struct KeyRule {
  std::string_view key;
  Kind kind;
  std::string ReportTexts::*text = nullptr;
  TextList Findings::*list = nullptr;
  std::optional<std::string> ReportStatuses::*status = nullptr;
  std::vector<std::string> ReportNames::*names = nullptr;
};

constexpr KeyRule kKeyTable[] = {
    {"NEEDRESTART-VER", Kind::accepted},
    {"NEEDRESTART-KCUR", Kind::scalar, &ReportTexts::kCur},
    {"NEEDRESTART-KEXP", Kind::scalar, &ReportTexts::kExp},
    {"NEEDRESTART-KSTA", Kind::status, nullptr, nullptr, &ReportStatuses::kSta},
    {"NEEDRESTART-UCCUR", Kind::scalar, &ReportTexts::ucCur},
    {"NEEDRESTART-UCEXP", Kind::scalar, &ReportTexts::ucExp},
    {"NEEDRESTART-UCSTA", Kind::status, nullptr, nullptr, &ReportStatuses::ucSta},
    {"NEEDRESTART-SVC", Kind::list, nullptr, &Findings::services, nullptr, &ReportNames::services},
    {"NEEDRESTART-CONT", Kind::list, nullptr, &Findings::containers, nullptr,
     &ReportNames::containers},
    {"NEEDRESTART-SESS", Kind::list, nullptr, &Findings::user, nullptr, &ReportNames::sessions},
};

constexpr std::string_view kSeparator = ": ";
constexpr std::string_view kAllClear = "1";
constexpr std::string_view kPrefix = "NEEDRESTART-";  // every key in the table starts so

// Every key is the prefix and a short suffix, so a line that starts with a
// known key and the separator holds, in the eight bytes from the prefix's
// last byte on, that byte, the suffix and the separator: "-KSTA: 1".
// One load of those bytes, masked, then tells whether the line has a key,
// and the second and third bytes of the suffix tell which key it can be.
constexpr std::size_t kWindowAt = kPrefix.size() - 1;
constexpr std::size_t kWindowEnd = kWindowAt + 8;

// Eight bytes from p as one little-endian word, built byte by byte so that
// it works at compile time.
constexpr std::uint64_t packWord(const char* p) {
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return word;
}

// packWord at run time: one load where the byte order allows it.
std::uint64_t loadWord(const char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  } else {
    return packWord(p);
  }
}

// The prefix but its last byte, checked as two overlapping words.
constexpr std::uint64_t kPrefixHead = packWord(kPrefix.data());
constexpr std::uint64_t kPrefixTail = packWord(kPrefix.data() + kWindowAt - 8);

// Where the two bytes that tell the keys apart are.
constexpr std::size_t kSelectorAt = kPrefix.size() + 1;

// Those bytes from a window word; at run time, one load does.
constexpr std::uint64_t selectorOf(std::uint64_t window) {
  return (window >> (8 * (kSelectorAt - kWindowAt))) & 0xffff;
}
std::uint64_t loadSelector(const char* p) {
  std::uint16_t bytes;
  std::memcpy(&bytes, p + kSelectorAt, sizeof bytes);
  if constexpr (std::endian::native == std::endian::little) {
    return bytes;
  } else {
    return std::uint16_t(bytes << 8 | bytes >> 8);
  }
}

// What the window of a line that starts with a key and the separator holds.
struct KeyPattern {
  std::uint64_t bytes;
  std::uint64_t mask;  // which of the window's bytes belong to the pattern
};

constexpr auto kPatterns = [] {
  std::array<KeyPattern, std::size(kKeyTable)> patterns{};
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    std::string_view key = kKeyTable[i].key;
    std::string_view suffix = key.substr(std::min(key.size(), kPrefix.size()));
    // With the prefix checked, its last byte, the suffix and the separator
    // must fit the window. No key may hold a colon: a line splits at its
    // first ": ", which must be the one after the key. Nor NUL, which pads
    // short lines.
    if (key.substr(0, kPrefix.size()) != kPrefix || suffix.size() < 3 ||
        1 + suffix.size() + kSeparator.size() > 8 ||
        key.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) {
      throw "every key must be the prefix, three to five more bytes, no colon, no NUL";
    }
    char window[8] = {};
    std::string_view parts[] = {kPrefix.substr(kWindowAt), suffix, kSeparator};
    std::size_t n = 0;
    for (std::string_view part : parts)
      for (char c : part) window[n++] = c;
    patterns[i] = {packWord(window),
                   n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1};
  }
  return patterns;
}();

// A perfect hash of the selector bytes into a small table, so that finding a
// key takes one probe: the multiplier is searched for at compile time.
constexpr std::size_t kSlotBits = 5;

constexpr std::size_t slotOf(std::uint64_t selector, std::uint64_t multiplier) {
  return static_cast<std::size_t>((selector * multiplier) >> (64 - kSlotBits));
}

constexpr std::uint64_t kSlotMultiplier = [] {
  for (const KeyPattern& a : kPatterns) {
    for (const KeyPattern& b : kPatterns) {
      if (&a != &b && selectorOf(a.bytes) == selectorOf(b.bytes)) {
        throw "no two keys may share the selector bytes";
      }
    }
  }
  for (std::uint64_t m = 0x9e3779b97f4a7c15ULL;; m += 0x2545f4914f6cdd1dULL) {
    std::array<bool, std::size_t{1} << kSlotBits> taken{};
    bool clash = false;
    for (const KeyPattern& k : kPatterns) {
      std::size_t slot = slotOf(selectorOf(k.bytes), m);
      clash = clash || taken[slot];
      taken[slot] = true;
    }
    if (!clash) return m;
  }
}();

struct alignas(32) KeySlot {  // a power of two, for a shift where a multiply would be
  KeyPattern pattern;
  const KeyRule* rule;  // null in an empty slot, whose pattern matches every window
};

constexpr auto kKeySlots = [] {
  std::array<KeySlot, std::size_t{1} << kSlotBits> slots{};
  for (std::size_t i = 0; i < kPatterns.size(); ++i) {
    slots[slotOf(selectorOf(kPatterns[i].bytes), kSlotMultiplier)] = {kPatterns[i], &kKeyTable[i]};
  }
  return slots;
}();

// The rule for the line at p, which holds at least kWindowEnd bytes, if it
// starts with a known key and the separator.
const KeyRule* matchWindow(const char* p) {
  if (loadWord(p) != kPrefixHead || loadWord(p + kWindowAt - 8) != kPrefixTail) return nullptr;
  std::uint64_t window = loadWord(p + kWindowAt);
  const KeySlot& slot = kKeySlots[slotOf(loadSelector(p), kSlotMultiplier)];
  return (window & slot.pattern.mask) == slot.pattern.bytes ? slot.rule : nullptr;
}

// A line too short for the window is matched in a copy padded with NULs,
// which no pattern holds.
[[gnu::noinline]] const KeyRule* matchShortLine(std::string_view line) {
  char padded[kWindowEnd] = {};
  line.copy(padded, line.size());
  return matchWindow(padded);
}

const KeyRule* matchKnownKey(std::string_view line) {
  return line.size() >= kWindowEnd ? matchWindow(line.data()) : matchShortLine(line);
}

// Same as text.assign(v), which goes through a general replace path that costs
// several times the copy; values of a key mostly keep their length.
// Kernel and microcode versions fit in 16 bytes; those are copied as two
// overlapping words rather than through a call to memcpy.
void replaceText(std::string& text, std::string_view v) {
  std::size_t n = v.size();
  if (text.size() != n) {
    text.assign(v);
  } else if (n >= 8 && n <= 16) {
    char* to = text.data();  // fetched before the stores, which may alias it
    std::uint64_t head, tail;
    std::memcpy(&head, v.data(), 8);
    std::memcpy(&tail, v.data() + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else {
    std::memcpy(text.data(), v.data(), n);
  }
}

// line.find(kSeparator), 32 places at a time: notices are most of what an
// odd report holds, and a call to memchr for the colon costs more than this.
std::size_t findSeparator(std::string_view line) {
#ifdef __SSE2__
  static_assert(kSeparator == ": ");
  constexpr std::size_t kStep = 32;
  const char* p = line.data();
  std::size_t n = line.size();
  // Bit j is set when the separator starts at i + j; reads p[i, i + kStep].
  auto half = [p](std::size_t i) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(first, _mm_set1_epi8(':')), _mm_cmpeq_epi8(second, _mm_set1_epi8(' ')))));
  };
  auto startsAt = [half](std::size_t i) { return half(i) | half(i + 16) << 16; };
  if (n > kStep) {
    std::size_t i = 0;
    for (; i + kStep < n; i += kStep) {
      if (unsigned found = startsAt(i))
        return i + static_cast<std::size_t>(std::countr_zero(found));
    }
    // The places left, and some already seen, in one step that ends at the end.
    if (i + 1 < n) {
      i = n - 1 - kStep;
      if (unsigned found = startsAt(i))
        return i + static_cast<std::size_t>(std::countr_zero(found));
    }
    return std::string_view::npos;
  }
#endif
  return line.find(kSeparator);
}

// The notice for a line without a known key.
void printUnmatched(std::string_view line, core::Output& out) {
  // Not a known key, as any line with one has matched in matchKnownKey.
  std::size_t sep = findSeparator(line);
  if (sep == std::string_view::npos) {
    out.put("Unable to parse line <", line, ">\n");
  } else {
    // "Unkown", as the notice has always been spelled: scripts grep for it.
    out.put("Unkown key <", line.substr(0, sep), "> (", line.substr(sep + kSeparator.size()),
            ")\n");
  }
}

[[gnu::noinline]] void echoLine(std::string_view line, core::Output& out) { out.put(line, "\n"); }

// The value of a line that matchKnownKey matched to `rule`. Unchecked:
// matchKnownKey saw the key and the separator in the line.
std::string_view valueOf(const KeyRule& rule, std::string_view line) {
  std::size_t valueStart = rule.key.size() + kSeparator.size();
  return std::string_view(line.data() + valueStart, line.size() - valueStart);
}

// What the filter does with a line of a known key.
inline void applyRule(const KeyRule& rule, std::string_view line, Findings& findings,
                      core::Output& out) {
  std::string_view v = valueOf(rule, line);
  switch (rule.kind) {
    case Kind::accepted:
      break;
    case Kind::scalar:
      replaceText(findings.*rule.text, v);
      break;
    case Kind::status:
      if (v != kAllClear) echoLine(line, out);
      break;
    case Kind::list:
      (findings.*rule.list).append(v);
      break;
  }
}

KeyedLine keyedLine(const KeyRule& rule, std::string_view line) {
  return {rule.kind, valueOf(rule, line), rule.text, rule.status, rule.names};
}

}  // namespace

bool matchKey(std::string_view line, KeyedLine& keyed) {
  const KeyRule* rule = matchKnownKey(line);
  if (rule == nullptr) return false;
  keyed = keyedLine(*rule, line);
  return true;
}

void classifyLine(std::string_view line, Findings& findings, core::Output& out) {
  const KeyRule* rule = matchKnownKey(line);
  if (rule == nullptr) return printUnmatched(line, out);
  applyRule(*rule, line, findings, out);
}

bool classifyKeyedLine(std::string_view line, Findings& findings, core::Output& out,
                       KeyedLine& keyed) {
  const KeyRule* rule = matchKnownKey(line);
  if (rule == nullptr) {
    printUnmatched(line, out);
    return false;
  }
  applyRule(*rule, line, findings, out);
  keyed = keyedLine(*rule, line);
  return true;
}

}  // namespace filter
