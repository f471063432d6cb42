#include "classify_line.h"

#include <string>

namespace verdict {

namespace {

enum class Kind {
  accepted,  // known, value ignored
  scalar,    // value replaces a text of the findings
  status,    // anything but the all-clear value is echoed
  list,      // value appended to a list of the findings
};

struct KeyRule {
  std::string_view key;
  Kind kind;
  std::string Findings::*text = nullptr;
  TextList Findings::*list = nullptr;
};

constexpr KeyRule kKeyTable[] = {
    {"NEEDRESTART-VER", Kind::accepted},
    {"NEEDRESTART-KCUR", Kind::scalar, &Findings::kCur},
    {"NEEDRESTART-KEXP", Kind::scalar, &Findings::kExp},
    {"NEEDRESTART-KSTA", Kind::status},
    {"NEEDRESTART-UCCUR", Kind::scalar, &Findings::ucCur},
    {"NEEDRESTART-UCEXP", Kind::scalar, &Findings::ucExp},
    {"NEEDRESTART-UCSTA", Kind::status},
    {"NEEDRESTART-SVC", Kind::list, nullptr, &Findings::services},
    {"NEEDRESTART-CONT", Kind::list, nullptr, &Findings::containers},
    {"NEEDRESTART-SESS", Kind::list, nullptr, &Findings::user},
};

constexpr std::string_view kSeparator = ": ";
constexpr std::string_view kAllClear = "1";

const KeyRule* findRule(std::string_view k) {
  for (const KeyRule& rule : kKeyTable) {
    if (rule.key == k) return &rule;
  }
  return nullptr;
}

}  // namespace

void classifyLine(std::string_view line, Findings& findings, Output& out) {
  std::size_t sep = line.find(kSeparator);
  if (sep == std::string_view::npos) {
    out.put("Unable to parse line <");
    out.put(line);
    out.put(">\n");
    return;
  }
  std::string_view k = line.substr(0, sep);
  std::string_view v = line.substr(sep + kSeparator.size());
  const KeyRule* rule = findRule(k);
  if (rule == nullptr) {
    out.put("Unkown key <");
    out.put(k);
    out.put("> (");
    out.put(v);
    out.put(")\n");
    return;
  }
  switch (rule->kind) {
    case Kind::accepted:
      break;
    case Kind::scalar:
      (findings.*rule->text).assign(v);
      break;
    case Kind::status:
      if (v != kAllClear) {
        out.put(line);
        out.put("\n");
      }
      break;
    case Kind::list:
      (findings.*rule->list).append(v);
      break;
  }
}

}  // namespace verdict
