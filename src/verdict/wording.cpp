#include "verdict/wording.h"

#include <ctime>

namespace verdict {

std::string utcTime(std::int64_t seconds, bool withSeconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[48];
  if (gmtime_r(&t, &tm) == nullptr ||
      std::strftime(text, sizeof text, withSeconds ? "%F %T UTC" : "%F %R UTC", &tm) == 0) {
    return "?";
  }
  return text;
}

const char* statusWord(Status status) {
  switch (status) {
    case Status::ok:
      return "OK";
    case Status::restarts:
      return "WARNING";
    case Status::reboot:
      return "CRITICAL";
    case Status::unknown:
      break;
  }
  return "UNKNOWN";
}

std::string ageWords(std::int64_t seconds) {
  struct Unit {
    std::int64_t seconds;
    const char* one;
    const char* many;
  };
  static constexpr Unit kUnits[] = {
      {86400, "day", "days"}, {3600, "hour", "hours"}, {60, "minute", "minutes"}};
  for (const Unit& u : kUnits) {
    if (seconds >= u.seconds) {
      std::int64_t n = seconds / u.seconds;
      return std::to_string(n) + " " + (n == 1 ? u.one : u.many);
    }
  }
  return "less than a minute";
}

}  // namespace verdict
