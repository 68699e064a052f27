// The C interface of moxen.h as moxen provides it.
#pragma once

#include <moxen.h>

#include <cstdint>

namespace moxen::types {

// The function table, filled at compile time; lives as long as the process.
extern const moxen_capi kCapi;

}  // namespace moxen::types

namespace moxen {

// The ID of the interpreter that owns moxen, or -1 before any start-up.
std::int64_t owning_interpreter() noexcept;

}  // namespace moxen
