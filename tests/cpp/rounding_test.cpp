#include "core/rounding.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace moxen::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Same double, sign of zero included (NaN handled by the callers).
bool same(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

// The shortest text of |v| in plain positional form.
std::string fixed_text(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed);
  return {buf, r.ptr};
}

std::size_t decimals_shown(double v) {
  const std::string s = fixed_text(v);
  const std::size_t dot = s.find('.');
  return dot == std::string::npos ? 0 : s.size() - dot - 1;
}

// Rounding done on the positional text, digit by digit, then read back.
double reference_round(double v, std::uint32_t decimals) {
  if (!std::isfinite(v) || v == 0.0) return v;
  const std::string s = fixed_text(v);
  const std::size_t dot = s.find('.');
  if (dot == std::string::npos || s.size() - dot - 1 <= decimals) return v;
  std::string kept = s.substr(0, dot + 1 + decimals);
  if (s[dot + 1 + decimals] >= '5') {
    std::size_t i = kept.size();
    for (;;) {
      if (i == 0) {
        kept.insert(kept.begin(), '1');
        break;
      }
      char& c = kept[--i];
      if (c == '.') continue;
      if (c != '9') {
        ++c;
        break;
      }
      c = '0';
    }
  }
  return std::copysign(std::strtod(kept.c_str(), nullptr), v);
}

TEST(RoundDecimal, ReadsTheValueAsItsShortestDecimal) {
  struct Case {
    double value;
    std::uint32_t decimals;
    double want;
  };
  const Case kCases[] = {
      // The binary value lies below the half, its shortest text on it.
      {2.675, 2, 2.68},
      {1.005, 2, 1.01},
      {7.845, 2, 7.85},
      {-2.675, 2, -2.68},
      {9.995, 2, 10.0},
      {0.045, 2, 0.05},
      {0.1 + 0.2, 2, 0.3},
      {12345.6789, 2, 12345.68},
      {12345.6749, 2, 12345.67},
      // Half away from zero.
      {2.5, 0, 3.0},
      {0.5, 0, 1.0},
      {1.5, 0, 2.0},
      {-2.5, 0, -3.0},
      {0.125, 2, 0.13},
      {-0.125, 2, -0.13},
      {0.49999999999999994, 0, 0.0},
      {4503599627370495.5, 0, 4503599627370496.0},
      {2251799813685247.75, 0, 2251799813685248.0},
      // Results of zero keep the sign.
      {-0.4, 0, -0.0},
      {-0.004, 2, -0.0},
      {5e-324, 2, 0.0},
      {-5e-324, 2, -0.0},
      {0.00049999, 3, 0.0},
      {0.0005, 3, 0.001},
      // Carry into a new leading digit.
      {0.9999999999999999, 15, 1.0},
      {9.999999999999998, 14, 10.0},
      {99.96, 1, 100.0},
      // Decimals the value does not have: unchanged.
      {123.456, 3, 123.456},
      {123.456, 30, 123.456},
      {123.456, 4294967295u, 123.456},
      {0.1, 22, 0.1},
      {1e300, 2, 1e300},
      {1e22, 0, 1e22},
      {1.7976931348623157e308, 0, 1.7976931348623157e308},
      {-1.7976931348623157e308, 5, -1.7976931348623157e308},
      {4503599627370496.0, 0, 4503599627370496.0},
      {5e-324, 400, 5e-324},
      // Places beyond the exact powers of ten of a double.
      {1.23456789012345e-25, 30, 1.23457e-25},
      {5e-30, 29, 1e-29},
      {4.9e-30, 29, 0.0},
      {2.2250738585072014e-308, 310, 2.23e-308},
      {1e-323, 323, 1e-323},
      {2.5e-323, 323, 3e-323},
  };
  for (const Case& c : kCases) {
    const double got = round_decimal(c.value, c.decimals);
    EXPECT_TRUE(same(got, c.want)) << c.value << " at " << c.decimals << ": " << got;
  }
}

TEST(RoundDecimal, NonFiniteAndZeroComeBackUnchanged) {
  for (std::uint32_t d : {0u, 2u, 22u, 23u, 4294967295u}) {
    EXPECT_TRUE(std::isnan(round_decimal(std::numeric_limits<double>::quiet_NaN(), d)));
    EXPECT_TRUE(same(round_decimal(kInf, d), kInf));
    EXPECT_TRUE(same(round_decimal(-kInf, d), -kInf));
    EXPECT_TRUE(same(round_decimal(0.0, d), 0.0));
    EXPECT_TRUE(same(round_decimal(-0.0, d), -0.0));
  }
}

// Random prices, random bit patterns and exact halves, against rounding on
// the text; the result never shows more decimals than asked for.
TEST(RoundDecimal, AgreesWithRoundingTheText) {
  std::mt19937_64 rng(20240102);
  std::uniform_int_distribution<std::uint32_t> places(0, 25);
  const auto check = [](double v, std::uint32_t d) {
    const double got = round_decimal(v, d);
    const double want = reference_round(v, d);
    if (!same(got, want) || decimals_shown(got) > d) [[unlikely]] {
      ADD_FAILURE() << fixed_text(v) << " at " << d << ": got " << fixed_text(got) << " want "
                    << fixed_text(want);
      return false;
    }
    return true;
  };
  int failures = 0;
  for (int i = 0; i < 200'000 && failures < 10; ++i) {
    // A price with up to 8 decimals, sometimes negative.
    const std::uint64_t units = rng() % 10'000'000'000'000;
    const std::uint32_t k = static_cast<std::uint32_t>(rng() % 9);
    double v = static_cast<double>(units) / std::pow(10.0, k);
    if (rng() & 1) v = -v;
    failures += !check(v, places(rng));
    // An exact half at some place: "…5" with the 5 one place further.
    const std::uint32_t d = static_cast<std::uint32_t>(rng() % 8);
    const std::string half = std::to_string(rng() % 100'000) + "." +
                             std::to_string(rng() % 10'000'000 + 10'000'000).substr(1, d) + "5";
    const double h = std::strtod(half.c_str(), nullptr);
    failures += !check(h, d);
    // Its neighbours, whose shortest texts lie just off the half.
    failures += !check(std::nextafter(h, 0.0), d);
    failures += !check(std::nextafter(std::nextafter(h, kInf), kInf), d);
    // Any finite double.
    double any;
    do {
      const std::uint64_t bits = rng();
      std::memcpy(&any, &bits, sizeof any);
    } while (!std::isfinite(any));
    failures += !check(any, static_cast<std::uint32_t>(rng() % 40));
    failures += !check(any, static_cast<std::uint32_t>(rng() % 400));
    // Seventeen significant digits just below 1, cut to sixteen.
    failures += !check(std::nextafter(1.0, 0.0) - static_cast<double>(rng() % 100'000'000) * 0x1p-53, 16);
  }
}

}  // namespace
}  // namespace moxen::core
