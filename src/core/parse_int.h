// The one way a number is read from a text: a setting, an option, a field
// of a published file, a series' value, a field of /proc. The rules are
// named and the same everywhere: the whole text is the number, in decimal
// ("08" is eight, never a malformed octal), digits only but for a '-' in
// front where the range allows one (no '+', no space, nothing after), and
// within the range asked for; anything else is no number.
#pragma once

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace core {

// The values a number may take.
template <class T>
struct Range {
  T min = 0;  // 0: no sign at all
  T max = std::numeric_limits<T>::max();
};

// Any value of T, a sign included.
template <class T>
constexpr Range<T> kAnyValue{std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};

// The number `text` is, by the rules above, or none.
template <class T>
std::optional<T> parseInt(std::string_view text, Range<T> range = {}) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (text.empty()) return std::nullopt;
  if (text[0] == '-' && (range.min >= 0 || text.size() == 1)) return std::nullopt;
  T n{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (n < range.min || n > range.max) return std::nullopt;
  return n;
}

}  // namespace core
