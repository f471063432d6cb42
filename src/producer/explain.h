// Why each pending item is pending: the outdated files its processes still
// use (from needrestart's reasons and their maps), the packages behind them
// and since when, and whether a security update left them. It agrees with
// what needrestart decided (every item it named keeps its place, with an
// empty list and the reason where no file is found) and never changes the
// verdict's status: it explains it.
#pragma once

#include <string>
#include <string_view>

#include "producer/host_records.h"
#include "verdict/facts.h"

namespace producer {

// Where the explanation reads from: the host's records, /proc, the users.
struct ExplainPlaces {
  RecordPlaces records;
  std::string proc = "/proc";
  std::string passwd = "/etc/passwd";
};

// At most this many files an item, and this many packages in all: a host
// with more still gets its verdict, and the rest is counted.
constexpr std::size_t kMaxFilesOfItem = 1024;

// Fills each item of `verdict` with its files and whose they are, the
// packages, the security count, the user's own sessions and the kernel's
// package, from needrestart's reasons (`said`, its -v standard error). Why
// anything could not be read goes in verdict.whyError.
void explain(verdict::Verdict& verdict, std::string_view said, bool saidCut,
             const ExplainPlaces& places);

}  // namespace producer
