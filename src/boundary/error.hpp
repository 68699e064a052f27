// Error values: how a native body fails, and how the boundary raises them.
//
// A body returns Result<T>: its value, or an ErrorValue. An ErrorValue is
// either one of the message constants of messages.hpp, raised as
// RuntimeError, with the native stack trace from where it was made when
// MOXEN_BACKTRACE is set to a value other than "" or "0"; or the errno of a
// failed system call, raised as OSError the way the interpreter raises it.
//
// Nothing here throws: the trace is allocated without exceptions, and when
// it cannot be, raising the value raises MemoryError instead.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "boundary/python.hpp"

namespace moxen {

// Name of the environment variable that turns error traces on.
inline constexpr const char kBacktraceVariable[] = "MOXEN_BACKTRACE";

// The return addresses of a native stack, innermost first.
struct NativeTrace {
  static constexpr int kCapacity = 64;
  int size;
  void* frames[kCapacity];
};

class ErrorValue {
 public:
  // `message` is a constant that outlives the value.
  MOXEN_COLD static ErrorValue make(const char* message) noexcept;
  // A failed system call's errno (not 0).
  MOXEN_COLD static ErrorValue from_errno(int code) noexcept;

  const char* message() const noexcept { return message_; }
  int os_error() const noexcept { return errno_; }
  const NativeTrace* trace() const noexcept { return trace_.get(); }
  // A trace was asked for but there was no memory to keep it.
  bool trace_lost() const noexcept { return trace_lost_; }

 private:
  ErrorValue(const char* message, int code) noexcept : message_(message), errno_(code) {}
  const char* message_;
  int errno_;
  bool trace_lost_ = false;
  std::unique_ptr<NativeTrace> trace_;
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

// The value of `v`, or the error value of `message` when there is none.
template <class T>
Result<T> or_error(std::optional<T> v, const char* message) noexcept {
  if (!v) [[unlikely]] return ErrorValue::make(message);
  return *v;
}

// Raises `error` (RuntimeError, OSError, or MemoryError when its trace was
// lost or cannot be written out); returns nullptr for the caller to hand back.
MOXEN_COLD PyObject* raise(const ErrorValue& error) noexcept;

// A broken invariant: names it on stderr and aborts. Never for user input.
[[noreturn]] MOXEN_COLD void fail(const char* what) noexcept;

}  // namespace moxen
