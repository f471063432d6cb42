/*
 * Turns the text of two fleet tools into answers. pdsh's lines go one at a time into a map whose
 * keys, set by the caller, decide which hosts are taken; Ansible's records are split into
 * netstrings and appended to a vector. Both keep at most kMaxAnswer bytes of a host's output and
 * mark the answer as cut beyond that.
 */
#include "fleet/recipes.h"

#include <optional>

#include "core/parse_int.h"

namespace fleet {

namespace {

std::optional<std::int64_t> number(std::string_view text) {
  return core::parseInt(text, core::kAnyValue<std::int64_t>);
}

}  // namespace

bool takePdshLine(std::string_view line, std::map<std::string, Answer, std::less<>>& hosts) {
  bool own = line.rfind("pdsh@", 0) == 0;
  if (own) {
    std::size_t sep = line.find(": ");
    if (sep == std::string_view::npos) return true;
    line.remove_prefix(sep + 2);
  }
  std::size_t sep = line.find(": ");
  auto host = sep == std::string_view::npos ? hosts.end() : hosts.find(line.substr(0, sep));
  if (host == hosts.end()) return !own;
  std::string_view rest = line.substr(sep + 2);
  Answer& a = host->second;
  if (own && rest.rfind("command timeout", 0) == 0) {
    a.timedOut = true;
    return true;
  }
  constexpr std::string_view kExit = "exited with exit code ";
  // Only pdsh's own line may set the status; the same words printed by a host are kept as its
  // output.
  if (std::size_t at = rest.find(kExit); own && at != std::string_view::npos) {
    std::string_view code = rest.substr(at + kExit.size());
    if (std::optional<std::int64_t> n = number(code.substr(0, code.find(' ')))) {
      a.status = static_cast<int>(*n);
    }
    return true;
  }
  if (a.out.size() + rest.size() + 1 > kMaxAnswer) {
    a.cut = true;
    return true;
  }
  a.out.append(rest).append("\n");
  return true;
}

bool netstring(std::string_view& in, std::string& field) {
  std::size_t colon = in.find(':');
  if (colon == std::string_view::npos || colon > 10) return false;
  std::optional<std::int64_t> n = number(in.substr(0, colon));
  // A negative length becomes huge in the cast and is refused. The second test leaves room for the
  // comma: in "3:abc," 4 bytes follow the colon, 4 - 3 = 1, and the comma is at index 5.
  if (!n || static_cast<std::size_t>(*n) > in.size() - colon - 1 ||
      in.size() - colon - 1 - static_cast<std::size_t>(*n) < 1 ||
      in[colon + 1 + static_cast<std::size_t>(*n)] != ',') {
    return false;
  }
  field = in.substr(colon + 1, static_cast<std::size_t>(*n));
  in.remove_prefix(colon + 2 + static_cast<std::size_t>(*n));
  return true;
}

bool readAnsibleRecords(std::string_view in, bool refresh, std::vector<Answer>& answers) {
  std::string f[5];
  while (!in.empty()) {
    for (std::string& field : f) {
      // Answers from records before the malformed one stay in `answers`.
      if (!netstring(in, field)) return false;
    }
    Answer a;
    a.out = f[3].substr(0, kMaxAnswer);
    a.err = ansibleWords(f[4]).substr(0, kMaxAnswer);
    a.cut = f[3].size() > kMaxAnswer;
    a.unreachable = f[1] == "1";
    a.status = static_cast<int>(number(f[2]).value_or(0));
    a.refresh = refresh;
    answers.push_back(std::move(a));
  }
  return true;
}

}  // namespace fleet
