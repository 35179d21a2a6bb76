// Dense block kernels: operations on one small dense matrix stored contiguously
// in row- or column-major order (Layout), in the memory of one device. Every
// operation takes the device first, runs on the host or on that GPU, and has
// finished when it returns. Every array argument, single-value outputs (out,
// info, det) included, lies in the memory of that device; the caller allocates
// them. A device other than the host or a CUDA GPU does nothing.
//
// Shapes: A is m x n unless stated otherwise; sizes and positions have type Index.
#pragma once

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/MatrixLayout.h"
#include "utils/Device.h"

namespace quarn {

template <class Value, class Index, class Layout>
class MatOps {
 public:
  using Real = RealType<Value>;  // type of moduli, norms and their exponent

  // out[0] = A(i, j). Fatal unless 0 <= i < m and 0 <= j < n.
  static void get_element_value(const Device& device, Index m, Index n, const Value* A, Index i, Index j,
                                Value* out);
  // A(i, j) = value. Fatal unless 0 <= i < m and 0 <= j < n.
  static void set_element_value(const Device& device, Index m, Index n, Value* A, Index i, Index j,
                                Value value);

  // B(k, :) = A(indices[k], :) for k < nsel; B is nsel x n. Fatal when an index
  // lies outside [0, m); nsel < 1 or n < 1 does nothing.
  static void select_rows(const Device& device, Index m, Index n, const Value* A, Index nsel, Index* indices,
                          Value* B);
  // A(indices[k], :) = B(k, :) for k < nsel; other rows of A keep their values.
  // Same checks as select_rows; a repeated index has an unspecified winner on a GPU
  // (the last occurrence on the host).
  static void unselect_rows(const Device& device, Index m, Index n, Value* A, Index nsel, Index* indices,
                            const Value* B);

  // d[i] = A(i, i) for i < min(m, n), zero for min(m, n) <= i < len. d holds len.
  static void get_diag(const Device& device, Index m, Index n, const Value* A, Index len, Value* d);
  // A(i, i) = d[i] for i < min(len, m, n); nothing else is read or written.
  static void set_diag(const Device& device, Index m, Index n, Value* A, Index len, const Value* d);

  // B (n x m) = transpose of A, not conjugated. B must not overlap A.
  static void transpose(const Device& device, Index m, Index n, const Value* A, Value* B);

  // y = alpha A x + beta y; y is not read when beta equals zero. x holds n, y m
  // entries; y must not overlap A or x.
  static void aAxpby(const Device& device, Value alpha, Index m, Index n, const Value* A, const Value* x,
                     Value beta, Value* y);

  // p-norm of every row (axis 1, out holds mat.rows) or column (axis 0, out holds
  // mat.cols); p = +infinity gives the largest modulus. Fatal unless p > 0; any
  // other axis does nothing.
  static void mat_row_norm(const Device& device, COT_RawMat<Value, Index> mat, int axis, Real p, Real* out);

  // C (m x n) = A (m x k) B (k x n). C must not overlap A or B.
  static void matmat(const Device& device, Index m, Index k, Index n, const Value* A, const Value* B,
                     Value* C);

  // In-place LU factorisation with partial pivoting of A (m x n): ipiv (min(m, n)
  // entries, 0-based) and *info (-1 on success, k for a zero pivot at step k).
  static void xgetrf(const Device& device, Index m, Index n, Value* A, Index* ipiv, Index* info);
  // *det = determinant from the factors and pivots of xgetrf on an n x n matrix;
  // 0 when a diagonal entry of U is zero (a factorisation that stopped early).
  static void xgetrf_det(const Device& device, Index n, const Value* LU, const Index* ipiv, Value* det);
  // Replaces the factors of xgetrf in A (n x n) by the inverse, only when *info is
  // -1; ipiv and info are only read.
  static void xgetri(const Device& device, Index n, Value* A, Index* ipiv, Index* info);
};

// Fatal unless every indices[k], k < n, lies in [0, m): the check runs on the
// device that holds the list and brings one word back ("op: indices[k] = v is
// not a row of the m-row matrix"). n < 1 reads nothing.
template <class Index>
void check_row_indices(const Device& device, const char* op, Index m, Index n, const Index* indices);

}  // namespace quarn
