// What the fleet recipes hand fleet-answer, read into answers: one host's
// answer over ssh, pdsh's output for many, the playbook's records. Each is
// outside input, read to a bound (kMaxAnswer a host).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/answer.h"

namespace fleet {

// One line of pdsh's output into `hosts`, the answers by host: "HOST: line"
// for each host's output and ssh's words, "pdsh@NODE: HOST: ..." for pdsh's
// own (a timeout, ssh's exit status). A host that sends more than
// kMaxAnswer is cut. False for pdsh's own words about no host in
// particular (its error, which the caller passes on).
bool takePdshLine(std::string_view line, std::map<std::string, Answer, std::less<>>& hosts);

// A netstring, "LENGTH:BYTES,", off the front of `in`; false at the end or
// for a malformed one.
bool netstring(std::string_view& in, std::string& field);

// The playbook's records, five netstrings each: host, unreachable (1 or 0),
// exit status ("" when none), standard output, and the rest Ansible said
// (standard error, msg). False for a record that is not five netstrings.
bool readAnsibleRecords(std::string_view records, bool refresh, std::vector<Answer>& answers);

}  // namespace fleet
