// libFuzzer target for decimal rounding. The input is a double (its eight
// bytes) and a count of decimals; round_decimal's result must be, bit for
// bit, the one worked out here in exact integer arithmetic on the double's
// binary value M * 2^E, with no rounding floating-point step and no library
// conversion between text and double:
//
//   1. the shortest decimal that reads back as the double: for n = 1, 2, ...
//      significant digits, the two n-digit decimals around the value, the
//      first n where one lies within the double's rounding interval (ends
//      included when M is even, since reading rounds half to even), the
//      nearer one if both do (the even one on a tie);
//   2. that decimal rounded half away from zero at the given place;
//   3. the double nearest to the rounded decimal, ties to even, subnormals
//      included, with the sign of the input (zero keeps it too).
//
// NaN, the infinities and zeros come back as they are.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/rounding.hpp"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Unsigned integers of any size, 32-bit limbs, least significant first, no
// leading zero limbs (zero has none).
struct Big {
  std::vector<std::uint32_t> limb;

  static Big of(std::uint64_t v) {
    Big b;
    for (; v != 0; v >>= 32) b.limb.push_back(static_cast<std::uint32_t>(v));
    return b;
  }
  void trim() {
    while (!limb.empty() && limb.back() == 0) limb.pop_back();
  }
  bool zero() const { return limb.empty(); }
  std::size_t bits() const {
    return limb.empty() ? 0 : 32 * limb.size() - static_cast<std::size_t>(std::countl_zero(limb.back()));
  }
  bool bit(std::size_t i) const { return i / 32 < limb.size() && (limb[i / 32] >> (i % 32) & 1) != 0; }
  std::uint64_t low64() const {
    std::uint64_t v = 0;
    if (limb.size() > 0) v = limb[0];
    if (limb.size() > 1) v |= std::uint64_t{limb[1]} << 32;
    return v;
  }
};

int compare(const Big& a, const Big& b) {
  if (a.limb.size() != b.limb.size()) return a.limb.size() < b.limb.size() ? -1 : 1;
  for (std::size_t i = a.limb.size(); i-- > 0;) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

Big mul(const Big& a, const Big& b) {
  Big r;
  if (a.zero() || b.zero()) return r;
  r.limb.assign(a.limb.size() + b.limb.size(), 0);
  for (std::size_t i = 0; i < a.limb.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.limb.size(); ++j) {
      carry += std::uint64_t{a.limb[i]} * b.limb[j] + r.limb[i + j];
      r.limb[i + j] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    r.limb[i + b.limb.size()] = static_cast<std::uint32_t>(carry);
  }
  r.trim();
  return r;
}

Big shl(const Big& a, std::size_t n) {
  if (a.zero()) return a;
  Big r;
  r.limb.assign(n / 32, 0);
  const unsigned s = n % 32;
  std::uint32_t carry = 0;
  for (std::uint32_t v : a.limb) {
    r.limb.push_back(v << s | carry);
    carry = s == 0 ? 0 : v >> (32 - s);
  }
  r.limb.push_back(carry);
  r.trim();
  return r;
}

Big shr(const Big& a, std::size_t n) {
  Big r;
  const unsigned s = n % 32;
  for (std::size_t i = n / 32; i < a.limb.size(); ++i) {
    const std::uint64_t pair = a.limb[i] | (i + 1 < a.limb.size() ? std::uint64_t{a.limb[i + 1]} << 32 : 0);
    r.limb.push_back(static_cast<std::uint32_t>(pair >> s));
  }
  r.trim();
  return r;
}

// 10^n, kept once made.
const Big& pow10(std::int64_t n) {
  static std::vector<Big> made{Big::of(1)};
  while (static_cast<std::int64_t>(made.size()) <= n) made.push_back(mul(made.back(), Big::of(10)));
  return made[static_cast<std::size_t>(n)];
}

// The quotient of a / b, which must fit in 64 bits, and the remainder's
// place: zero, below half of b, half of b or above. Long division, one
// quotient bit at a time from where b lines up with the top bits of a.
struct Quotient {
  std::uint64_t whole;
  bool exact;
  int half;  // compare(2 * remainder, b)
};

Quotient divide(const Big& a, const Big& b) {
  Big rest;
  std::uint64_t whole = 0;
  if (compare(a, b) < 0) {
    rest = a;
  } else {
    const std::size_t top = a.bits() - b.bits() + 1;  // quotient bits at most
    require(top <= 64);
    rest = shr(a, top);  // below b
    rest.limb.reserve(b.limb.size() + 1);
    for (std::size_t i = top; i-- > 0;) {
      // rest = 2 * rest + bit i of a
      std::uint32_t carry = a.bit(i) ? 1 : 0;
      for (std::uint32_t& v : rest.limb) {
        const std::uint32_t out = v >> 31;
        v = v << 1 | carry;
        carry = out;
      }
      if (carry != 0) rest.limb.push_back(carry);
      if (compare(rest, b) >= 0) {
        std::int64_t borrow = 0;
        for (std::size_t k = 0; k < rest.limb.size(); ++k) {
          std::int64_t d = std::int64_t{rest.limb[k]} - borrow - (k < b.limb.size() ? std::int64_t{b.limb[k]} : 0);
          borrow = d < 0 ? 1 : 0;
          rest.limb[k] = static_cast<std::uint32_t>(d + borrow * (std::int64_t{1} << 32));
        }
        rest.trim();
        whole |= std::uint64_t{1} << i;
      }
    }
  }
  return {whole, rest.zero(), compare(shl(rest, 1), b)};
}

// (n * 2^e) / 10^k, for n of at most 64 bits.
Quotient divide_scaled(std::uint64_t n, std::int64_t e, std::int64_t k) {
  Big num = Big::of(n), den = Big::of(1);
  if (e >= 0) num = shl(num, static_cast<std::size_t>(e));
  else den = shl(den, static_cast<std::size_t>(-e));
  if (k >= 0) den = mul(den, pow10(k));
  else num = mul(num, pow10(-k));
  return divide(num, den);
}

// The double nearest to n / 10^d (positive), ties to even.
double nearest_double(std::uint64_t n, std::int64_t d) {
  // 2^52 <= n / 10^d / 2^e < 2^53, or e = -1074 below the normal range.
  std::int64_t e = static_cast<std::int64_t>(Big::of(n).bits()) - static_cast<std::int64_t>(pow10(d).bits()) - 53;
  Quotient q;
  for (;;) {
    e = std::max<std::int64_t>(e, -1074);
    q = divide_scaled(n, -e, d);
    if (q.whole >= std::uint64_t{1} << 53) {
      ++e;
    } else if (q.whole < std::uint64_t{1} << 52 && e > -1074) {
      --e;
    } else {
      break;
    }
  }
  std::uint64_t mantissa = q.whole;
  if (q.half > 0 || (q.half == 0 && (mantissa & 1) != 0)) ++mantissa;
  return std::ldexp(static_cast<double>(mantissa), static_cast<int>(e));  // exact
}

// The shortest decimal digits * 10^exponent that reads back as m * 2^e.
struct Decimal {
  std::uint64_t digits;
  std::int64_t exponent;
};

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

Decimal shortest(std::uint64_t m, std::int64_t e) {
  // The rounding interval in units of 2^(e-2): the value is 4m, the next
  // double up 4m + 4, the next down 4m - 4, or 4m - 2 when m is the least
  // mantissa of a binade that has one below it.
  const std::uint64_t below = (m == std::uint64_t{1} << 52 && e > -1074) ? 1 : 2;
  const bool ends_read_back = m % 2 == 0;

  // The value, and the ends of the interval, in units of 10^k with 17 digits
  // before the point: 10^16 <= value / 10^k < 10^17.
  std::int64_t k =
      static_cast<std::int64_t>(std::floor((std::log2(static_cast<double>(m)) + static_cast<double>(e)) *
                                           0.30102999566398120)) - 16;
  Quotient v;
  for (;;) {
    v = divide_scaled(m, e, k);
    if (v.whole < 10'000'000'000'000'000) {
      --k;
    } else if (v.whole >= 100'000'000'000'000'000) {
      ++k;
    } else {
      break;
    }
  }
  const Quotient low = divide_scaled(4 * m - below, e - 2, k);
  const Quotient high = divide_scaled(4 * m + 2, e - 2, k);
  const std::uint64_t low_ceil = low.whole + !low.exact, high_ceil = high.whole + !high.exact;

  // With n digits the unit is 10^(k + 17 - n); floor and ceiling of a
  // quotient divided again are those of the whole division.
  std::uint64_t unit = 10'000'000'000'000'000;
  for (int n = 1; n <= 17; ++n, unit /= 10) {
    const std::uint64_t least = ends_read_back ? ceil_div(low_ceil, unit) : low.whole / unit + 1;
    const std::uint64_t most = ends_read_back ? high.whole / unit : ceil_div(high_ceil, unit) - 1;
    const std::uint64_t down = v.whole / unit, up = down + 1;
    const bool down_ok = least <= down && down <= most, up_ok = least <= up && up <= most;
    if (!down_ok && !up_ok) continue;
    const std::int64_t exponent = k + 17 - n;
    if (down_ok != up_ok) return {down_ok ? down : up, exponent};
    // Both read back: the nearer, or the even one when the value lies halfway.
    int half;
    if (unit == 1) {
      half = v.half;
    } else {
      const std::uint64_t twice = 2 * (v.whole % unit);
      half = twice < unit ? -1 : twice > unit ? 1 : v.exact ? 0 : 1;
    }
    return {half > 0 || (half == 0 && up % 2 == 0) ? up : down, exponent};
  }
  require(false);  // 17 digits always read back
  return {};
}

double expected(double value, std::uint32_t decimals) {
  if (!std::isfinite(value) || value == 0.0) return value;
  int e2;
  const double fraction = std::frexp(std::fabs(value), &e2);  // exact: [0.5, 1) * 2^e2
  std::uint64_t m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  std::int64_t e = e2 - 53;
  if (e < -1074) {  // subnormal: the mantissa has fewer bits
    m >>= -1074 - e;
    e = -1074;
  }
  const Decimal d = shortest(m, e);
  if (d.exponent >= -static_cast<std::int64_t>(decimals)) return value;  // no digit past the place

  // Drop t digits, rounding half away from zero.
  const std::int64_t t = -d.exponent - static_cast<std::int64_t>(decimals);
  std::uint64_t kept = 0;
  if (t <= 18) {
    std::uint64_t unit = 1;
    for (std::int64_t i = 0; i < t; ++i) unit *= 10;
    kept = d.digits / unit;
    if (2 * (d.digits % unit) >= unit) ++kept;
  }
  if (kept == 0) return std::copysign(0.0, value);
  return std::copysign(nearest_double(kept, decimals), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes 0-7: the double; 8-11: the decimals, kept under 400 (past the
  // digits of any double but the odd large count) unless byte 12 is odd.
  std::uint8_t raw[13] = {};
  if (size > 0) std::memcpy(raw, data, std::min(size, sizeof raw));
  double value;
  std::memcpy(&value, raw, sizeof value);
  std::uint32_t decimals;
  std::memcpy(&decimals, raw + 8, sizeof decimals);
  if ((raw[12] & 1) == 0) decimals %= 400;

  const double got = moxen::core::round_decimal(value, decimals);
  const double want = expected(value, decimals);
  std::uint64_t got_bits, want_bits;
  std::memcpy(&got_bits, &got, sizeof got);
  std::memcpy(&want_bits, &want, sizeof want);
  require(got_bits == want_bits);
  return 0;
}
