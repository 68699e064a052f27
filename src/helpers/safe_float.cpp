// safe_float: a price or quantity rounded to a number of decimal places.
#include "../boundary/function.hpp"
#include "../core/rounding.hpp"
#include "helpers.hpp"

namespace moxen::helpers {
namespace {

inline constexpr Signature<2> kSafeFloat{"safe_float", {"value", "decimals"}};

double safe_float_body(double value, std::uint32_t decimals) noexcept { return core::round_decimal(value, decimals); }

}  // namespace

PyObject* safe_float(PyObject* m, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return entry<kSafeFloat, safe_float_body, kind::Float64, kind::UInt32>(m, args, nargsf, kwnames);
}

}  // namespace moxen::helpers
