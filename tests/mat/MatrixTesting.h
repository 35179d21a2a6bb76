// Helpers of the local-matrix tests: dense matrices from host values on any
// device and back, and the strict Matrix Market switch for one scope.
#pragma once

#include <cstdlib>
#include <vector>

#include "mat/Matrix.h"

namespace quarn {
namespace test {

template <class V>
using Dense = MatrixT<V, int, MatrixLayoutRowMajor>;

template <class V>
Dense<V> makeDense(int rows, int cols, const std::vector<V>& values, const Device& device = Device(0, 0)) {
  Dense<V> host;
  host.create(rows, cols, Device(0, 0));
  for (int k = 0; k < rows * cols; ++k) host.getData()[k] = values.at(k);
  return host.toDevice(device);
}

template <class V>
std::vector<V> hostValues(const Dense<V>& m) {
  const Dense<V> host = m.toDevice(Device(0, 0));
  return std::vector<V>(host.getData(), host.getData() + host.getSize());
}

// Sets QUARN_STRICT_MATRIX_MARKET to 1 (or unsets it) while alive.
class StrictMatrixMarket {
 public:
  explicit StrictMatrixMarket(bool on) {
    if (on) {
      setenv("QUARN_STRICT_MATRIX_MARKET", "1", 1);
    } else {
      unsetenv("QUARN_STRICT_MATRIX_MARKET");
    }
  }
  ~StrictMatrixMarket() { unsetenv("QUARN_STRICT_MATRIX_MARKET"); }
  StrictMatrixMarket(const StrictMatrixMarket&) = delete;
  StrictMatrixMarket& operator=(const StrictMatrixMarket&) = delete;
};

// Every device of the table, so transfers between two GPUs are exercised.
inline std::vector<Device> allDevices() { return Device::getAllDevices(); }

}  // namespace test
}  // namespace quarn
