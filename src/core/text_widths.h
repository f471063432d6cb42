// How much of an outside text each place shows, in bytes (terminalLine and
// oneLine cut there, on a character boundary). Every width is said here
// once, with why it differs from the others; a place that shows text names
// one of these.
#pragma once

#include <cstddef>

namespace core::width {

// A value quoted inside a sentence (a version, a status, a package or
// unit's name in a summary): the sentence stays one line a person reads.
constexpr std::size_t kInSentence = 64;
// A reason inside a sentence (a failure, the scripts left unchecked): twice
// a value, since it is words, not one name.
constexpr std::size_t kReasonInSentence = 2 * kInSentence;
// A package's name as one word of a list: Debian's names are far shorter,
// so only a name that is not Debian's is ever cut.
constexpr std::size_t kPackageWord = 100;
// A name or a reason kept as a field of its own (the status file's error,
// a name in verdict.json or zabbix.json, a banner's item line): a unit's
// name is at most 256 bytes, and an item line fits a wide terminal.
constexpr std::size_t kField = 200;
// A fleet host's reason in its row (host, class, reason): one terminal line
// on a wide screen, with room for ssh's or pdsh's words.
constexpr std::size_t kHostReason = 300;
// A Prometheus label's value: each distinct value is a series the server
// keeps in memory, so it is cut shorter than a line.
constexpr std::size_t kLabel = 512;
// The attempt record's error, which may carry needrestart's own words and
// is worded again in summaries: room for four fields' worth.
constexpr std::size_t kAttemptError = 4 * kField;
// A line a host's answer relays to the fleet's terminal.
constexpr std::size_t kRelayedLine = 1000;
// A line of its own for a monitoring system or a login: a banner's line,
// the plugin's performance data, zabbix.json's summary.
constexpr std::size_t kLine = 1024;
// A whole line of status or a message: the plugin's status line, a details
// line, a message on standard error, a report text in the status file (cut
// far beyond what the words show, so that they word the same from there as
// from the report). Nagios 3 keeps 4 KiB of a plugin's output.
constexpr std::size_t kLongLine = 4096;

}  // namespace core::width
