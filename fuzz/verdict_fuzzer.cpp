// Differential fuzzer: the real reader, classifier and summary, run on the
// fuzzer's report under the fuzzer's schedule of reads and writes, must print
// exactly what the reference model prints. Built twice: with the real line
// limit, and with a small one that makes over-long lines cheap to reach.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/line_reader.h"
#include "in_process.h"
#include "reference_model.h"

namespace {

// Room for lines well past the limit, and no more: strings beyond about
// 120 KiB get fresh pages from the sanitizer's allocator on every run, which
// costs more than all the rest of a run.
constexpr std::size_t kMaxInput =
    std::min<std::size_t>(100 << 10, 16 * core::LineReader::kLineLimit);

// Lets short fuzzer inputs stand for long lines:
//   FE hi lo b  ->  byte b repeated (hi * 256 + lo) times
//   FD n b      ->  byte b repeated n * 4096 times
const std::string& expand(const std::string& raw) {
  static std::string out;  // kept: a fresh large buffer each run costs page faults
  out.clear();
  for (std::size_t i = 0; i < raw.size() && out.size() < kMaxInput; ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == 0xFE && i + 3 < raw.size()) {
      std::size_t n =
          static_cast<unsigned char>(raw[i + 1]) * 256u + static_cast<unsigned char>(raw[i + 2]);
      out.append(n, raw[i + 3]);
      i += 3;
    } else if (c == 0xFD && i + 2 < raw.size()) {
      out.append(static_cast<unsigned char>(raw[i + 1]) * std::size_t{4096}, raw[i + 2]);
      i += 2;
    } else {
      out += raw[i];
    }
  }
  if (out.size() > kMaxInput) out.resize(kMaxInput);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  tests::Schedule s;
  s.seed = fdp.ConsumeIntegral<std::uint32_t>();
  s.maxRead = fdp.PickValueInArray<std::size_t>({1, 2, 3, 7, 64, 4096, 65535, 65536, 1 << 20});
  s.maxWrite = fdp.PickValueInArray<std::size_t>({1, 3, 4096, SIZE_MAX});
  s.interruptOneIn = fdp.PickValueInArray<unsigned>({0, 2, 3, 5});  // 1 would interrupt forever
  bool readFails = fdp.ConsumeBool();
  std::uint32_t errorAt = fdp.ConsumeIntegral<std::uint32_t>();
  const std::string& input = expand(fdp.ConsumeRemainingBytesAsString());
  if (readFails) s.errorAt = errorAt % (input.size() + 1);
  if (input.size() > 2048) {
    // Byte-sized reads and writes only matter at line ends; on long inputs
    // they would spend the fuzzer's time on system-call stand-ins.
    s.maxRead = std::max<std::size_t>(s.maxRead, 1000);
    s.maxWrite = std::max<std::size_t>(s.maxWrite, 1000);
  }

  constexpr std::size_t kLimit = core::LineReader::kLineLimit;
  std::string got = tests::runInProcess(input, s);
  std::string want = readFails ? model::expectedOutput(input.substr(0, s.errorAt), EIO, kLimit)
                               : model::expectedOutput(input, 0, kLimit);
  if (got != want) {
    std::fprintf(stderr, "output differs from the model\n--- got (%zu bytes)\n", got.size());
    std::fwrite(got.data(), 1, got.size(), stderr);
    std::fprintf(stderr, "\n--- want (%zu bytes)\n", want.size());
    std::fwrite(want.data(), 1, want.size(), stderr);
    std::abort();
  }
  return 0;
}
