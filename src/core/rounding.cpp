#include "core/rounding.hpp"

#include <charconv>
#include <cmath>

namespace moxen::core {
namespace {

// Powers of ten that a double holds exactly.
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The thresholds of round_decimal, each with what it guarantees. a is the
// magnitude rounded, S its shortest decimal text, p = a * 10^decimals.
constexpr double kTwo52 = 0x1p52;             // a, p >= 2^52: an integer already, and so is S
constexpr double kSmallestCut = 1e-6;         // a >= 1e-6: the (at most 17) digits of S end by decimal place 22
constexpr double kNearHalfSlack = 0x1p-50;    // p * 2^-50 > the 1.5 units in the last place between p and S * 10^decimals
constexpr double kHalfReadsBack = 0x1p46;     // p < 2^46: the half (whole + 1/2) / 10^decimals is S exactly when it reads back as a
constexpr double kAllDigitsKept = 2e16;       // p >= 2e16: S * 10^decimals has 17 digits before the point, all that S has
static_assert(kTwo52 == 4503599627370496.0);

// The decimal m * 10^-decimals, m <= 10^16, as the nearest double.
double scaled_down(std::uint64_t m, std::uint32_t decimals) noexcept {
  if (decimals <= 22 && m <= (std::uint64_t{1} << 53)) {
    // Both operands are exact, so the one division rounds correctly.
    return static_cast<double>(m) / kPow10[decimals];
  }
  // "<m>e-<decimals>": at most 17 + 2 + 10 characters.
  char text[40];
  char* p = std::to_chars(text, text + 20, m).ptr;
  *p++ = 'e';
  *p++ = '-';
  p = std::to_chars(p, text + sizeof text, decimals).ptr;
  double result = 0.0;
  std::from_chars(text, p, result);  // an underflow leaves 0.0
  return result;
}

// The general path, for a finite magnitude a in (0, 2^52): round the shortest
// decimal text of a at `decimals` places, half away from zero.
double round_shortest(double a, std::uint32_t decimals) noexcept {
  // Scientific form "d[.ddd]e±xx" with the fewest digits that read back as a.
  char text[32];
  const char* const end = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific).ptr;
  char digits[17];
  int count = 0;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;
  const bool exp_negative = *p == '-';
  int exp = 0;
  for (++p; p != end; ++p) exp = exp * 10 + (*p - '0');
  if (exp_negative) exp = -exp;

  // The text has count - 1 - exp decimals; a = 0.d1d2... * 10^(exp + 1).
  const std::int64_t have = static_cast<std::int64_t>(count) - 1 - exp;
  if (have <= static_cast<std::int64_t>(decimals)) return a;

  // Digits kept before the rounding digit, at most count - 1. Below zero the
  // text lies under a tenth of the last place kept.
  const std::int64_t keep = static_cast<std::int64_t>(exp) + 1 + decimals;
  if (keep < 0) return 0.0;
  std::uint64_t m = 0;
  for (std::int64_t i = 0; i < keep; ++i) m = m * 10 + static_cast<unsigned>(digits[i] - '0');
  // Any digit 5-9 at the rounding place means at least one half: round up.
  if (digits[keep] >= '5') ++m;
  return m == 0 ? 0.0 : scaled_down(m, decimals);
}

}  // namespace

double round_decimal(double value, std::uint32_t decimals) noexcept {
  const double a = std::fabs(value);
  // NaN, the infinities, zeros and values that are integers already.
  if (!(a < kTwo52) || a == 0.0) return value;

  if (decimals > 22) {
    // From 1e-6 on, the shortest text (at most 17 digits) has at most 23
    // decimals, so only smaller values can have a digit to round here.
    return a >= kSmallestCut ? value : std::copysign(round_shortest(a, decimals), value);
  }

  // p is within 1.5 units in the last place of the shortest decimal S scaled
  // by 10^decimals. Unless p lies that close to a half, rounding p rounds S
  // the same way.
  const double scale = kPow10[decimals];
  const double p = a * scale;
  if (p < kTwo52) {
    // Truncation is floor here, and exact below 2^52.
    const double whole = static_cast<double>(static_cast<std::int64_t>(p));
    const double frac = p - whole;  // exact
    const bool near_half = !(std::fabs(frac - 0.5) > p * kNearHalfSlack);
    // Near a half and below 2^46, S is the half H = (whole + 1/2) / 10^decimals
    // exactly when H reads back as `value`: no shorter decimal and no other of
    // its length lies within one unit of `value`. Otherwise S lies on the same
    // side of H as `value` does. The division rounds H correctly, since both
    // of its operands are exact.
    if (!near_half || p < kHalfReadsBack) {
      const bool up = near_half ? a >= (2 * whole + 1) / (2 * scale) : frac > 0.5;
      return std::copysign((whole + (up ? 1.0 : 0.0)) / scale, value);
    }
  } else if (p >= kAllDigitsKept) {
    // At least 17 digits before the rounding place: all 17 or fewer digits
    // of the shortest text lie before it.
    return value;
  }
  return std::copysign(round_shortest(a, decimals), value);
}

}  // namespace moxen::core
