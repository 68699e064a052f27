// The interpreter that owns moxen: the first one whose start-up ran.
#pragma once

#include <cstdint>

#include "boundary/python.hpp"

namespace moxen {

// Claims the process for interpreter `id` unless another one owns it: true
// when `id` owns moxen afterwards (just now or since an earlier start-up).
bool claim_interpreter(std::int64_t id) noexcept;

// The owner's ID, or -1 before any start-up.
std::int64_t owning_interpreter() noexcept;

// Whether the calling thread's interpreter is the owner.
inline bool in_owning_interpreter() noexcept {
  return PyInterpreterState_GetID(PyInterpreterState_Get()) == owning_interpreter();
}

}  // namespace moxen
