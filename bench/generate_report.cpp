// Writes a deterministic synthetic needrestart report of a given kind and size
// to standard output, for the benchmarks.
//
//   generate_report quiet|notice|list|typical [BYTES]
//
// quiet:   only lines that gather nothing and print nothing
// notice:  mostly unknown keys and unparsable lines, a few over-long lines
// list:    mostly service, container and session lines, 2% with CRLF
// typical: a real-looking 15-line report (BYTES is ignored)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Random {
  std::uint64_t state = 0x243f6a8885a308d3ULL;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t below(std::size_t n) { return next() % n; }
};

const char* const kQuiet[] = {
    "NEEDRESTART-VER: 3.6",
    "NEEDRESTART-KCUR: 6.1.0-18-amd64",
    "NEEDRESTART-KEXP: 6.1.0-18-amd64",
    "NEEDRESTART-KSTA: 1",
    "NEEDRESTART-UCSTA: 1",
    "NEEDRESTART-UCCUR: 0xa201025",
    "NEEDRESTART-UCEXP: 0xa201025",
};

const char* const kTypical =
    "NEEDRESTART-VER: 3.6\n"
    "NEEDRESTART-KCUR: 6.1.0-13-amd64\n"
    "NEEDRESTART-KEXP: 6.1.0-18-amd64\n"
    "NEEDRESTART-KSTA: 3\n"
    "NEEDRESTART-UCSTA: 2\n"
    "NEEDRESTART-UCCUR: 0xa201016\n"
    "NEEDRESTART-UCEXP: 0xa201025\n"
    "NEEDRESTART-SVC: cron.service\n"
    "NEEDRESTART-SVC: dbus.service\n"
    "NEEDRESTART-SVC: ssh.service\n"
    "NEEDRESTART-SVC: systemd-journald.service\n"
    "NEEDRESTART-SVC: unattended-upgrades.service\n"
    "NEEDRESTART-CONT: web01\n"
    "NEEDRESTART-SESS: alice @ session #4\n"
    "NEEDRESTART-SESS: bob @ user manager service\n";

// A name-like value of 10 to 60 bytes.
std::string value(Random& r) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789-_.@ #";
  std::string v(10 + r.below(51), ' ');
  for (char& c : v) c = kChars[r.below(sizeof kChars - 1)];
  return v;
}

std::string line(const char* kind, Random& r, std::size_t n) {
  if (std::strcmp(kind, "quiet") == 0) return std::string(kQuiet[n % 7]) + "\n";
  if (std::strcmp(kind, "list") == 0) {
    static const char* const kKeys[] = {
        "NEEDRESTART-SVC: ", "NEEDRESTART-CONT: ", "NEEDRESTART-SESS: "};
    std::string l = kKeys[r.below(3)] + value(r);
    return l + (r.below(50) == 0 ? "\r\n" : "\n");
  }
  // notice
  std::size_t pick = r.below(10000);
  if (pick == 0) return std::string(70000 + r.below(30000), 'x') + "\n";
  if (pick % 2 == 0)
    return "NEEDRESTART-PID: " + value(r) + "=" + std::to_string(r.below(99999)) + "\n";
  return "Scanning processes " + value(r) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: generate_report quiet|notice|list|typical [BYTES]\n");
    return 2;
  }
  const char* kind = argv[1];
  if (std::strcmp(kind, "typical") == 0) {
    std::fputs(kTypical, stdout);
    return 0;
  }
  if (std::strcmp(kind, "quiet") != 0 && std::strcmp(kind, "notice") != 0 &&
      std::strcmp(kind, "list") != 0) {
    std::fprintf(stderr, "generate_report: unknown kind '%s'\n", kind);
    return 2;
  }
  std::size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10u << 20;
  Random r;
  std::string out = "NEEDRESTART-VER: 3.6\n";
  for (std::size_t n = 0; out.size() < bytes; ++n) {
    out += line(kind, r, n);
    if (out.size() > (1u << 20)) {
      std::size_t keep = out.size() < bytes ? out.size() : bytes;
      if (std::fwrite(out.data(), 1, keep, stdout) != keep) return 1;
      bytes -= keep;
      out.clear();
    }
  }
  // Cut to the exact size at a line end where possible.
  std::size_t keep = out.size() < bytes ? out.size() : bytes;
  while (keep > 0 && out[keep - 1] != '\n') --keep;
  if (std::fwrite(out.data(), 1, keep, stdout) != keep) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
