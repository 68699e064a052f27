// Decimal rounding of doubles, as a trader reads the number.
#pragma once

#include <cstdint>

namespace moxen::core {

// `value` rounded to `decimals` decimal places: the shortest decimal text that
// reads back as `value` is rounded half away from zero at that place, and the
// double nearest to the rounded decimal is returned. So 2.675 gives 2.68 and
// 1.005 gives 1.01. NaN and the infinities come back unchanged, the sign of
// zero is kept, and a `decimals` beyond the digits of `value` returns it as is.
double round_decimal(double value, std::uint32_t decimals) noexcept;

}  // namespace moxen::core
