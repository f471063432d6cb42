// An independent, deliberately plain model of a whole run, for checking the
// real program against: the whole input in one string, no buffers, no tricks.
#pragma once

#include <cstddef>
#include <string>

namespace model {

// What the program prints on standard output for `input`. A non-zero
// `readError` means reading failed with that errno right after `input`;
// lines of `lineLimit` bytes or more are skipped.
std::string expectedOutput(const std::string& input, int readError = 0,
                           std::size_t lineLimit = 65536);

}  // namespace model
