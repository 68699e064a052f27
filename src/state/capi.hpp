// The C interface of moxen.h as moxen provides it.
#pragma once

#include <moxen.h>

#include <cstdint>

namespace moxen::state {

// The function table, filled at compile time; lives as long as the process.
extern const moxen_capi kCapi;

}  // namespace moxen::state
