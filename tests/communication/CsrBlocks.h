// CSR blocks of the communication tests: built from host arrays on any device
// and read back, so a block and what arrives of it compare field by field.
#pragma once

#include <ostream>
#include <vector>

#include "mat/CSRMatrix.h"

namespace quarn {
namespace test {

template <class V>
using Csr = CSRMatrixT<V, int>;

// The record of a CSR matrix with its arrays on the host; rowPtr is empty
// exactly when the matrix has no row pointer array.
template <class V>
struct CsrFields {
  int rows = 0;
  int cols = 0;
  int nnz = 0;
  std::vector<int> rowPtr, colIdx;
  std::vector<V> values;
  bool operator==(const CsrFields& o) const {
    return rows == o.rows && cols == o.cols && nnz == o.nnz && rowPtr == o.rowPtr && colIdx == o.colIdx &&
           values == o.values;
  }
};

// Failures show the shape and the index arrays.
template <class V>
std::ostream& operator<<(std::ostream& os, const CsrFields<V>& f) {
  os << f.rows << " x " << f.cols << ", nnz " << f.nnz << ", row_ptr {";
  for (int p : f.rowPtr) os << " " << p;
  os << " }, col_idx {";
  for (int c : f.colIdx) os << " " << c;
  return os << " }";
}

template <class T>
std::vector<T> arrayOf(const Device& device, const T* data, long n) {
  std::vector<T> out(data != nullptr && n > 0 ? n : 0);
  if (!out.empty()) Device(device).rawCopyTo(out.size() * sizeof(T), data, Device(0, 0), out.data());
  return out;
}

template <class V>
CsrFields<V> fieldsOf(const Csr<V>& m) {
  const Device d = m.getDevice();
  return CsrFields<V>{m.getRows(),
                      m.getCols(),
                      m.getNnzs(),
                      arrayOf(d, m.getRowPtr(), m.getRows() + 1L),
                      arrayOf(d, m.getColIdx(), m.getNnzs()),
                      arrayOf(d, m.getValues(), m.getNnzs())};
}

// A matrix on device holding f (its row pointer when it has rows, its entries).
template <class V>
Csr<V> makeCsr(const CsrFields<V>& f, const Device& device) {
  Csr<V> m;
  m.create(f.rows, f.cols, f.nnz, device);
  Device host(0, 0);
  if (m.getRowPtr() != nullptr) host.rawCopyTo(f.rowPtr.size() * sizeof(int), f.rowPtr.data(), device, m.getRowPtr());
  if (f.nnz > 0) {
    host.rawCopyTo(f.colIdx.size() * sizeof(int), f.colIdx.data(), device, m.getColIdx());
    host.rawCopyTo(f.values.size() * sizeof(V), f.values.data(), device, m.getValues());
  }
  return m;
}

// 3 x 3 with 5 entries: row 0 {0, 2}, row 1 {1}, row 2 {0, 2}.
template <class V>
CsrFields<V> withEntries() {
  return CsrFields<V>{3, 3, 5, {0, 2, 3, 5}, {0, 2, 1, 0, 2}, {V(1), V(-2), V(3), V(4), V(-5)}};
}
// 0 x 0 without arrays.
template <class V>
CsrFields<V> emptyBlock() {
  return CsrFields<V>{};
}
// 3 x 3 without entries: its shape and a zero row pointer.
template <class V>
CsrFields<V> shapedBlock() {
  return CsrFields<V>{3, 3, 0, {0, 0, 0, 0}, {}, {}};
}

}  // namespace test
}  // namespace quarn
