// Findings as one readable string, for comparing in tests.
#pragma once

#include <string>

#include "core/output.h"
#include "filter/findings.h"
#include "test_io.h"

namespace tests {

// Collects what writeTo emits in a memory sink; the flush has to come before the return, or text
// still held by out would be missing.
inline std::string listText(const filter::TextList& list) {
  StringSink sink;
  core::Output out(sink);
  list.writeTo(out);
  out.flush();
  return sink.written;
}

// Labels keep equal values in different fields distinguishable.
inline std::string dump(const filter::Findings& f) {
  return "kExp=" + f.kExp + "|kCur=" + f.kCur + "|ucExp=" + f.ucExp + "|ucCur=" + f.ucCur +
         "|services=" + listText(f.services) + "|containers=" + listText(f.containers) +
         "|user=" + listText(f.user);
}

}  // namespace tests
