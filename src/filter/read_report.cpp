/*
 * Formats the notices that readReport prints for input it could not take.
 */
#include "filter/read_report.h"

#include <charconv>
#include <cstring>

namespace filter {

void reportTooLong(std::uint64_t bytes, core::Output& out) {
  // Enough for the largest 64-bit value, 18446744073709551615, which has 20 digits; no terminator
  // is written.
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bytes);
  out.put("Line too long (", std::string_view(digits, end - digits), " bytes), skipped\n");
}

void reportReadError(int error, core::Output& out) {
  out.put("Read error: ", std::strerror(error), "\n");
}

}  // namespace filter
