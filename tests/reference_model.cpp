/*
 * Computes the expected output in one pass over the split lines, then appends the summary.
 * Messages about single lines go straight to the output, while versions and list entries wait in
 * State until all lines are classified. The order of appends is the expected order of output, so
 * moving a step changes what the tests demand.
 */
#include "reference_model.h"

#include <cstring>
#include <map>
#include <vector>

namespace model {

namespace {

struct State {
  std::map<std::string, std::string> scalars;  // key -> last value
  std::vector<std::string> services, containers, sessions;
  std::string out;
};

void classify(const std::string& line, State& s) {
  // Only the first separator counts: "NEEDRESTART-SVC: a: b" gives the value "a: b".
  std::string::size_type sep = line.find(": ");
  if (sep == std::string::npos) {
    s.out += "Unable to parse line <" + line + ">\n";
    return;
  }
  std::string key = line.substr(0, sep);
  std::string value = line.substr(sep + 2);
  if (key == "NEEDRESTART-VER") return;
  if (key == "NEEDRESTART-KCUR" || key == "NEEDRESTART-KEXP" || key == "NEEDRESTART-UCCUR" ||
      key == "NEEDRESTART-UCEXP") {
    s.scalars[key] = value;
  } else if (key == "NEEDRESTART-KSTA" || key == "NEEDRESTART-UCSTA") {
    // Any value but exactly "1" echoes the whole line, key included; an empty value does too.
    if (value != "1") s.out += line + "\n";
  } else if (key == "NEEDRESTART-SVC") {
    s.services.push_back(value);
  } else if (key == "NEEDRESTART-CONT") {
    s.containers.push_back(value);
  } else if (key == "NEEDRESTART-SESS") {
    s.sessions.push_back(value);
  } else {
    s.out += "Unkown key <" + key + "> (" + value + ")\n";
  }
}

void section(const std::string& heading, const std::vector<std::string>& entries, State& s) {
  if (entries.empty()) return;
  s.out += heading + "\n";
  for (const std::string& e : entries) s.out += e + "\n";
}

}  // namespace

std::string expectedOutput(const std::string& input, int readError, std::size_t lineLimit) {
  // Split at every LF; what follows the last LF is a line only if non-empty.
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type lf = input.find('\n', start);
    if (lf == std::string::npos) break;
    lines.push_back(input.substr(start, lf - start));
    start = lf + 1;
  }
  if (start < input.size()) lines.push_back(input.substr(start));

  State s;
  for (std::string line : lines) {
    // Length is measured before the CR is dropped, so 65535 bytes plus a CR reach the default
    // limit and are skipped.
    if (line.size() >= lineLimit) {
      s.out += "Line too long (" + std::to_string(line.size()) + " bytes), skipped\n";
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    classify(line, s);
  }
  // The error follows the messages of the last, possibly cut, line and precedes the summary.
  if (readError != 0) s.out += std::string("Read error: ") + std::strerror(readError) + "\n";

  // A key never seen reads as an empty string, so a report without kernel lines shows no mismatch.
  std::string kExp = s.scalars["NEEDRESTART-KEXP"], kCur = s.scalars["NEEDRESTART-KCUR"];
  std::string ucExp = s.scalars["NEEDRESTART-UCEXP"], ucCur = s.scalars["NEEDRESTART-UCCUR"];
  if (kExp != kCur) s.out += "Kernel mismatch " + kExp + " != " + kCur + "\n";
  // Unlike the kernel check, this one stays silent when no expected version was given.
  if (!ucExp.empty() && ucExp != ucCur)
    s.out += "Microcode mismatch " + ucExp + " != " + ucCur + "\n";
  section("Services:", s.services, s);
  section("Containers:", s.containers, s);
  section("User binaries:", s.sessions, s);
  return s.out;
}

}  // namespace model
