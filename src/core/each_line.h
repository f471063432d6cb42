// Walking a text held in memory line by line.
#pragma once

#include <string_view>

namespace core {

// Calls `take` on each line of `text`, without its line feed; a last line
// without one counts too.
template <class Take>
void forEachLine(std::string_view text, Take take) {
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    take(text.substr(0, lf));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
}

}  // namespace core
