// A value that lives twice: on a device, where kernels update it, and on the
// host, where the caller reads element 0 of host_data after toHost().
#pragma once

#include "mat/Matrix.h"
#include "utils/Device.h"

namespace quarn {

template <class T>
class CrossData {
 public:
  MatrixT<T, int, MatrixLayoutRowMajor> host_data;    // 1 x 1 on the host
  MatrixT<T, int, MatrixLayoutRowMajor> device_data;  // 1 x 1 on the given device

  // Both copies hold init, in separate storage. A GPU device must be in the
  // device table (Device::initialize).
  CrossData(const Device& device, const T& init);

  // Brings the device copy's values into host_data. When the device is the host
  // itself, the two members share one matrix from then on.
  void toHost();
};

extern template class CrossData<int>;

}  // namespace quarn
