// The 2-norm of n values on a device, for the floating value types (float,
// double and their complex types), from the reductions of BlasOps.
#pragma once

#include <cmath>
#include <limits>

#include "kernels/BlasOps.h"
#include "kernels/Complex.h"
#include "utils/Device.h"

namespace quarn {

// sqrt of the sum of |x[i]|^2, within a few ulps for every norm the type can
// hold. The plain sum of squares is one pass; its root is the norm, bit for
// bit, wherever that sum is finite and at least n times the smallest normal
// number: each square rounded to the subnormal grid is off by at most half the
// smallest subnormal, which is then below an ulp of the sum. Below that (where
// subnormal squares may have lost digits, or squares underflowed to 0) and
// where it overflowed, the largest magnitude m decides: NaN and infinity are
// the norm themselves, 0 (or no values) gives 0, and otherwise every value is
// divided by the power of two 2^e <= m < 2^(e+1) for a second sum, whose
// squares are below 4. Dividing by a power of two is exact, so where no
// square of the plain sum was subnormal the result is still its root.
// Precondition: x holds n values on device (n >= 0).
template <class Value>
RealType<Value> vectorNormL2(const Device& device, int n, const Value* x) {
  using Real = RealType<Value>;
  using Ops = BlasOps<Value, int>;
  const Real squares = Ops::abs_sum(device, n, x, Real(2));
  if (std::isfinite(squares) && squares >= static_cast<Real>(n) * std::numeric_limits<Real>::min()) {
    return std::sqrt(squares);
  }
  const Real m = Ops::abs_max(device, n, x);
  if (std::isnan(m) || std::isinf(m)) return m;
  if (!(m > Real(0))) return Real(0);
  const Real s = std::ldexp(Real(1), std::ilogb(m));
  return s * std::sqrt(Ops::scaled_square_sum(device, n, x, s));
}

}  // namespace quarn
