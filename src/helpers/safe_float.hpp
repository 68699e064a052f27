// safe_float: a price or quantity rounded to a number of decimal places.
#pragma once

#include "boundary/function.hpp"
#include "core/rounding.hpp"

namespace moxen::helpers {

inline double safe_float_body(double value, std::uint32_t decimals) noexcept {
  return core::round_decimal(value, decimals);
}

using safe_float = Function<"safe_float", "安全浮点数", safe_float_body,
                            Param<"value", arg::Float64>, Param<"decimals", arg::UInt32>>;

}  // namespace moxen::helpers
