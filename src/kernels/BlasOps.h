// Vector kernels: element-wise operations on raw arrays of n elements in the
// memory of one device. Every operation takes the device first and runs on the
// host or on that GPU; a GPU call returns once its results are in memory.
#pragma once

#include "utils/Device.h"

namespace quarn {

template <class Value, class Index>
class BlasOps {
 public:
  // x[i] = a for 0 <= i < n. x holds n elements on device; n < 1 does nothing.
  static void fill(const Device& device, Index n, Value a, Value* x);
};

}  // namespace quarn
