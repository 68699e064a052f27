// The interpreter that owns moxen: the first one whose start-up ran.
#pragma once

#include <cstdint>

#include "boundary/python.hpp"

namespace moxen {

// Its ID, or -1 before any start-up (defined with start-up, in module.cpp).
std::int64_t owning_interpreter() noexcept;

// Whether the calling thread's interpreter is the owner.
inline bool in_owning_interpreter() noexcept {
  return PyInterpreterState_GetID(PyInterpreterState_Get()) == owning_interpreter();
}

}  // namespace moxen
