// Copies between the two floating-point precisions on one device: float and
// double, Complex<float> and Complex<double>, for Index int and long.
#pragma once

#include "kernels/Complex.h"
#include "utils/Device.h"

namespace quarn {

template <class To, class From, class Index>
class MixedBlasOps {
 public:
  // y[i] = x[i] converted to To: exact when widening, rounded to nearest (ties to
  // even) when narrowing, beyond the float range to a signed infinity; signed
  // zeros, NaN and subnormals kept; complex values part by part. x and y hold n
  // elements in the device's memory and do not overlap; n < 1 touches nothing;
  // a HIP or unknown device does nothing.
  static void copy(const Device& device, Index n, const From* x, To* y);
};

}  // namespace quarn
