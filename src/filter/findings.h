// What a report says, as the key table records it: the filter's Findings,
// and the parts a record that keeps more of a report (the verdict's Facts)
// shares with it, so that the one key table says where each key goes for
// both.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "filter/text_list.h"

namespace filter {

// The texts a report names, each the last value of its key. An empty text
// and a key never seen are the same thing. The k and uc of the names are
// kernel and microcode, as in the keys (KCUR, KEXP, UCCUR, UCEXP): these are
// not constants.
struct ReportTexts {
  std::string kExp;   // expected kernel: the last NEEDRESTART-KEXP value
  std::string kCur;   // running kernel: the last NEEDRESTART-KCUR value
  std::string ucExp;  // expected microcode: the last NEEDRESTART-UCEXP value
  std::string ucCur;  // running microcode: the last NEEDRESTART-UCCUR value
};

// Created empty, filled line by line, read once by the closing summary.
struct Findings : ReportTexts {
  TextList services;    // one entry per NEEDRESTART-SVC line, in input order
  TextList containers;  // one entry per NEEDRESTART-CONT line
  // One entry per NEEDRESTART-SESS line: the user binaries (the sessions
  // that run them), printed under "User binaries:".
  TextList user;
};

// For a record that keeps the status values (the filter only echoes them):
// each the last value of its key, none while the key was never seen.
struct ReportStatuses {
  std::optional<std::string> kSta;   // NEEDRESTART-KSTA
  std::optional<std::string> ucSta;  // NEEDRESTART-UCSTA
};

// For a record that keeps the lists whole, as texts to read again: each
// value in input order, repeated and empty values included.
struct ReportNames {
  std::vector<std::string> services;    // NEEDRESTART-SVC
  std::vector<std::string> containers;  // NEEDRESTART-CONT
  std::vector<std::string> sessions;    // NEEDRESTART-SESS
};

}  // namespace filter
