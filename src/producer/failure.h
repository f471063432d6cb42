// Why a step of the producer failed. A type of its own, marked
// [[nodiscard]]: a step's failure cannot be dropped unread, and "" can no
// longer pass for success by accident.
#pragma once

#include <string>
#include <utility>

namespace producer {

class [[nodiscard]] Failure {
 public:
  Failure() = default;  // done: nothing failed
  explicit Failure(std::string why) : why_(std::move(why)) {}

  explicit operator bool() const { return !why_.empty(); }  // true when the step failed
  const std::string& why() const { return why_; }

  // Puts `context` before the reason: "cannot publish metrics: <why>".
  Failure within(const std::string& context) const {
    return *this ? Failure(context + ": " + why_) : Failure();
  }

 private:
  std::string why_;
};

}  // namespace producer
