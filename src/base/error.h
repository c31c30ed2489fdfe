#pragma once
// Error values. Operations return std::expected<T, Error>; an error that
// passes a step on gets a short lower-case prefix naming that step and keeps
// the error it wraps attached as its cause.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace pv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  /// "prefix" + cause's message, with the cause kept attached
  /// (the "write report: %w" form).
  static Error Wrap(std::string prefix, Error cause) {
    Error e(prefix + cause.message_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& Message() const { return message_; }
  /// The wrapped error, or null when this error wraps nothing.
  const Error* Cause() const { return cause_.get(); }
  /// The innermost error of the chain (this one when nothing is wrapped).
  const Error& Root() const { return cause_ ? cause_->Root() : *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> FailWrap(std::string prefix, Error cause) {
  return std::unexpected<Error>(Error::Wrap(std::move(prefix), std::move(cause)));
}

}  // namespace pv
