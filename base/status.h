// Errors as values. A Status is either ok or carries the message text that
// the page receives when a bound method fails; Result<T> pairs a value with
// such a Status. Nothing in the host throws across a module boundary.
#pragma once

#include <string>
#include <utility>

namespace vessa {

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) {
    Status s;
    s.failed_ = true;
    s.message_ = std::move(message);
    return s;
  }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

template <class T>
struct Result {
  T value{};
  Status status;

  static Result Of(T v) { return Result{std::move(v), Status::Ok()}; }
  static Result Fail(Status s) { return Result{T{}, std::move(s)}; }
  bool ok() const { return status.ok(); }
};

}  // namespace vessa
