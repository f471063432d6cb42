// What one run gathers from the report.
#pragma once

#include <string>

#include "filter/text_list.h"

namespace filter {

// Created empty, filled line by line, read once by the closing summary.
// An empty text and a key never seen are the same thing.
struct Findings {
  std::string kExp;     // expected kernel: the last NEEDRESTART-KEXP value
  std::string kCur;     // running kernel: the last NEEDRESTART-KCUR value
  std::string ucExp;    // expected microcode: the last NEEDRESTART-UCEXP value
  std::string ucCur;    // running microcode: the last NEEDRESTART-UCCUR value
  TextList services;    // one entry per NEEDRESTART-SVC line, in input order
  TextList containers;  // one entry per NEEDRESTART-CONT line
  TextList user;        // one entry per NEEDRESTART-SESS line: user binaries
};

}  // namespace filter
