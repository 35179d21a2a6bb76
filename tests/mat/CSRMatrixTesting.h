// Helpers of the CSR matrix tests: matrices from host arrays on any device and
// their arrays read back to the host.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "mat/CSRMatrix.h"

namespace quarn {
namespace test {

// Test-side alias of CSRMatrixT with int indices.
template <class V>
using CSR = CSRMatrixT<V, int>;

// Copies host's bytes from host device (0, 0) to out on device; out must have room for host.size()
// elements.
template <class T>
void toDeviceArray(const std::vector<T>& host, const Device& device, T* out) {
  Device(0, 0).rawCopyTo(host.size() * sizeof(T), host.data(), device, out);
}
// For n of 0 or less, it returns an empty vector without touching data, so a null pointer is
// accepted.
template <class T>
std::vector<T> fromDevice(const Device& device, const T* data, int n) {
  std::vector<T> out(n > 0 ? n : 0);
  if (n > 0) Device(device).rawCopyTo(n * sizeof(T), data, Device(0, 0), out.data());
  return out;
}

// create sizes nnz from col, so val must have col's length. An empty rowPtr leaves the row pointer
// unwritten, and an empty col skips both entry arrays.
template <class V>
CSR<V> makeCsr(int rows, int cols, const std::vector<int>& rowPtr, const std::vector<int>& col,
               const std::vector<V>& val, const Device& device = Device(0, 0)) {
  CSR<V> m;
  m.create(rows, cols, static_cast<int>(col.size()), device);
  if (!rowPtr.empty()) toDeviceArray(rowPtr, device, m.getRowPtr());
  if (!col.empty()) {
    toDeviceArray(col, device, m.getColIdx());
    toDeviceArray(val, device, m.getValues());
  }
  return m;
}

// A matrix's arrays on the host (no row pointer: empty).
template <class V>
struct HostCsr {
  std::vector<int> rowPtr, col;
  std::vector<V> val;
  // Two host images are equal when all three arrays match element by element.
  bool operator==(const HostCsr& o) const { return rowPtr == o.rowPtr && col == o.col && val == o.val; }
  friend void PrintTo(const HostCsr& m, std::ostream* os) {
    *os << "row_ptr " << testing::PrintToString(m.rowPtr) << ", col " << testing::PrintToString(m.col) << ", val "
        << testing::PrintToString(m.val);
  }
};
// The row pointer is read as rows + 1 values only when it exists; otherwise it comes back empty.
// The entry arrays are read as getNnzs() values.
template <class V>
HostCsr<V> host(const CSR<V>& m) {
  const Device d = m.getDevice();
  return HostCsr<V>{fromDevice(d, m.getRowPtr(), m.getRowPtr() ? m.getRows() + 1 : 0),
                    fromDevice(d, m.getColIdx(), m.getNnzs()), fromDevice(d, m.getValues(), m.getNnzs())};
}

}  // namespace test
}  // namespace quarn
