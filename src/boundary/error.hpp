// Error values: how a native body fails, and how the boundary raises them.
//
// A body returns Result<T>: its value, or an ErrorValue carrying one of the
// message constants of messages.hpp and, when MOXEN_BACKTRACE is set to a
// value other than "" or "0", the native stack trace from where it was made.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "python.hpp"

namespace moxen {

// Name of the environment variable that turns error traces on.
inline constexpr const char kBacktraceVariable[] = "MOXEN_BACKTRACE";

class ErrorValue {
 public:
  // `message` is a constant that outlives the value.
  MOXEN_COLD static ErrorValue make(const char* message);

  const char* message() const noexcept { return message_; }
  const std::string* trace() const noexcept { return trace_.get(); }

 private:
  explicit ErrorValue(const char* message) noexcept : message_(message) {}
  const char* message_;
  std::unique_ptr<std::string> trace_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : v_(std::move(value)) {}
  Result(ErrorValue error) noexcept : v_(std::move(error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  T& value() noexcept { return *std::get_if<0>(&v_); }
  ErrorValue& error() noexcept { return *std::get_if<1>(&v_); }

 private:
  std::variant<T, ErrorValue> v_;
};

// Raises `error` as RuntimeError; returns nullptr for the caller to hand back.
MOXEN_COLD PyObject* raise(const ErrorValue& error) noexcept;

// A broken invariant: names it on stderr and aborts. Never for user input.
[[noreturn]] MOXEN_COLD void fail(const char* what) noexcept;

}  // namespace moxen
