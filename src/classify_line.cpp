#include "classify_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace verdict {

namespace {

enum class Kind {
  accepted,  // known, value ignored
  scalar,    // value replaces a text of the findings
  status,    // anything but the all-clear value is echoed
  list,      // value appended to a list of the findings
};

struct KeyRule {
  std::string_view key;
  Kind kind;
  std::string Findings::*text = nullptr;
  TextList Findings::*list = nullptr;
};

constexpr KeyRule kKeyTable[] = {
    {"NEEDRESTART-VER", Kind::accepted},
    {"NEEDRESTART-KCUR", Kind::scalar, &Findings::kCur},
    {"NEEDRESTART-KEXP", Kind::scalar, &Findings::kExp},
    {"NEEDRESTART-KSTA", Kind::status},
    {"NEEDRESTART-UCCUR", Kind::scalar, &Findings::ucCur},
    {"NEEDRESTART-UCEXP", Kind::scalar, &Findings::ucExp},
    {"NEEDRESTART-UCSTA", Kind::status},
    {"NEEDRESTART-SVC", Kind::list, nullptr, &Findings::services},
    {"NEEDRESTART-CONT", Kind::list, nullptr, &Findings::containers},
    {"NEEDRESTART-SESS", Kind::list, nullptr, &Findings::user},
};

constexpr std::string_view kSeparator = ": ";
constexpr std::string_view kAllClear = "1";
constexpr std::string_view kPrefix = "NEEDRESTART-";  // every key in the table starts so

// The eight bytes before `end`, as one little-endian word, built byte by
// byte so that it works at compile time.
constexpr std::uint64_t packTail(const char* end) {
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i)
    word |= std::uint64_t{static_cast<unsigned char>(end[i - 8])} << (8 * i);
  return word;
}

// packTail at run time: one load where the byte order allows it.
std::uint64_t loadTail(const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word;
    std::memcpy(&word, end - 8, sizeof word);
    return word;
  } else {
    return packTail(end);
  }
}

struct PackedKey {
  std::size_t size;
  std::uint64_t tail;
};

constexpr auto kPackedKeys = [] {
  std::array<PackedKey, std::size(kKeyTable)> packed{};
  for (std::size_t i = 0; i < packed.size(); ++i) {
    std::string_view key = kKeyTable[i].key;
    // With the prefix checked, length and last eight bytes then tell a key.
    if (key.substr(0, kPrefix.size()) != kPrefix || key.size() > kPrefix.size() + 8 ||
        key.find(':') != std::string_view::npos) {
      throw "every key must be the prefix, at most eight more bytes, and no colon";
    }
    packed[i] = {key.size(), packTail(key.data() + key.size())};
  }
  return packed;
}();

// A perfect hash of (length, tail) into a small table, so that finding a key
// takes one probe: the multiplier is searched for at compile time.
constexpr std::size_t kSlotBits = 5;

constexpr std::size_t slotOf(std::uint64_t size, std::uint64_t tail, std::uint64_t multiplier) {
  return static_cast<std::size_t>(((tail ^ size) * multiplier) >> (64 - kSlotBits));
}

constexpr std::uint64_t kSlotMultiplier = [] {
  for (std::uint64_t m = 0x9e3779b97f4a7c15ULL;; m += 0x2545f4914f6cdd1dULL) {
    std::array<bool, std::size_t{1} << kSlotBits> taken{};
    bool clash = false;
    for (const PackedKey& k : kPackedKeys) {
      std::size_t slot = slotOf(k.size, k.tail, m);
      clash = clash || taken[slot];
      taken[slot] = true;
    }
    if (!clash) return m;
  }
}();

constexpr std::size_t slotOf(std::uint64_t size, std::uint64_t tail) {
  return slotOf(size, tail, kSlotMultiplier);
}

struct alignas(32) KeySlot {  // a power of two, for a shift where a multiply would be
  std::uint64_t tail = 0;     // an empty slot: size 0 is no key's length
  std::size_t size = 0;
  const KeyRule* rule = nullptr;
};

constexpr auto kKeySlots = [] {
  std::array<KeySlot, std::size_t{1} << kSlotBits> slots{};
  for (std::size_t i = 0; i < kPackedKeys.size(); ++i) {
    const PackedKey& k = kPackedKeys[i];
    slots[slotOf(k.size, k.tail)] = {k.tail, k.size, &kKeyTable[i]};
  }
  return slots;
}();

constexpr auto kKeySizes =
    std::minmax_element(kPackedKeys.begin(), kPackedKeys.end(),
                        [](const PackedKey& a, const PackedKey& b) { return a.size < b.size; });
constexpr std::size_t kShortestKey = kKeySizes.first->size;
constexpr std::size_t kLongestKey = kKeySizes.second->size;

// The rule for `line` if it starts with a known key and the separator. No key
// holds a colon, so the first colon where a key can end is the only place a
// known key can end; one word of the bytes before it then settles which key.
const KeyRule* matchKnownKey(std::string_view line) {
  if (line.size() < kShortestKey + kSeparator.size() || line.substr(0, kPrefix.size()) != kPrefix) {
    return nullptr;
  }
  std::size_t colon = kShortestKey;
  while (colon <= kLongestKey && colon < line.size() && line[colon] != ':') ++colon;
  if (colon > kLongestKey || colon + 1 >= line.size() || line[colon + 1] != ' ') return nullptr;
  std::uint64_t tail = loadTail(line.data() + colon);
  const KeySlot& slot = kKeySlots[slotOf(colon, tail)];
  return slot.tail == tail && slot.size == colon ? slot.rule : nullptr;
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
    std::uint64_t head, tail;
    std::memcpy(&head, v.data(), 8);
    std::memcpy(&tail, v.data() + n - 8, 8);
    std::memcpy(text.data(), &head, 8);
    std::memcpy(text.data() + n - 8, &tail, 8);
  } else {
    std::memcpy(text.data(), v.data(), n);
  }
}

// The notices, kept out of line so the common path stays small.
[[gnu::noinline]] void printUnmatched(std::string_view line, Output& out) {
  // Not a known key, as any line with one has matched in matchKnownKey.
  std::size_t sep = line.find(kSeparator);
  if (sep == std::string_view::npos) {
    out.put("Unable to parse line <", line, ">\n");
  } else {
    out.put("Unkown key <", line.substr(0, sep), "> (", line.substr(sep + kSeparator.size()),
            ")\n");
  }
}

[[gnu::noinline]] void echoLine(std::string_view line, Output& out) { out.put(line, "\n"); }

}  // namespace

void classifyLine(std::string_view line, Findings& findings, Output& out) {
  const KeyRule* rule = matchKnownKey(line);
  if (rule == nullptr) return printUnmatched(line, out);
  // Unchecked: matchKnownKey saw the key and the separator in the line.
  std::size_t valueStart = rule->key.size() + kSeparator.size();
  std::string_view v(line.data() + valueStart, line.size() - valueStart);
  switch (rule->kind) {
    case Kind::accepted:
      break;
    case Kind::scalar:
      replaceText(findings.*rule->text, v);
      break;
    case Kind::status:
      if (v != kAllClear) echoLine(line, out);
      break;
    case Kind::list:
      (findings.*rule->list).append(v);
      break;
  }
}

}  // namespace verdict
