// The dense block kernels of one execution space. Each operation is one kernel
// body, written once and run by the host chunk loop (spm::OpenMP, MatOps.cpp) or
// on the GPU (spm::Cuda, MatOps*.cu, which include GpuLaunch.h first). Element and
// row operations take one work item per element or row; the sequential ones (LU,
// determinant, inverse, element access) run as a single task.
#pragma once

#include <limits>
#include <type_traits>

#include "kernels/Complex.h"
#include "kernels/DenseLU.h"
#include "kernels/MatOpsArith.h"
#include "kernels/MatRef.h"
#include "kernels/RawMat.h"
#include "utils/Parallel.h"

// The storage orders every dense block kernel is built for: X(V, I, Layout) per
// layout, to be expanded inside QUARN_FOR_EACH_VALUE_INDEX.
#define QUARN_FOR_EACH_LAYOUT(X, V, I) X(V, I, MatrixLayoutRowMajor) X(V, I, MatrixLayoutColMajor)

namespace quarn {

// Validation of row numbers that may live in device memory: one reduction on the
// space that owns them, so only a single word comes back to the host.
template <class Index, class Space>
struct RowIndexImpl {
  // Position of the first of indices[0, n) outside [0, m), or -1 when all are rows.
  static Index first_outside(Space& space, Index m, Index n, const Index* indices);
};

template <class Value, class Index, class Layout, class Space>
struct MatOpsImpl {
  using Real = RealType<Value>;
  using Ref = MatRef<Value, Index, Layout>;
  using ConstRef = MatRef<const Value, Index, Layout>;

  // The arguments are those of the MatOps front ends after the device; the front
  // ends hold the checks, these bodies trust their arguments.
  static void get_element_value(Space& space, Index m, Index n, const Value* A, Index i, Index j, Value* out);
  static void set_element_value(Space& space, Index m, Index n, Value* A, Index i, Index j, Value value);
  static void select_rows(Space& space, Index m, Index n, const Value* A, Index nsel, Index* indices, Value* B);
  static void unselect_rows(Space& space, Index m, Index n, Value* A, Index nsel, Index* indices,
                            const Value* B);
  static void get_diag(Space& space, Index m, Index n, const Value* A, Index len, Value* d);
  static void set_diag(Space& space, Index m, Index n, Value* A, Index len, const Value* d);
  static void transpose(Space& space, Index m, Index n, const Value* A, Value* B);
  static void aAxpby(Space& space, Value alpha, Index m, Index n, const Value* A, const Value* x, Value beta,
                     Value* y);
  static void mat_row_norm(Space& space, COT_RawMat<Value, Index> mat, int axis, Real p, Real* out);
  static void matmat(Space& space, Index m, Index k, Index n, const Value* A, const Value* B, Value* C);
  static void xgetrf(Space& space, Index m, Index n, Value* A, Index* ipiv, Index* info);
  static void xgetrf_det(Space& space, Index n, const Value* LU, const Index* ipiv, Value* det);
  static void xgetri(Space& space, Index n, Value* A, Index* ipiv, Index* info);
};

template <class Index, class Space>
Index RowIndexImpl<Index, Space>::first_outside(Space& space, Index m, Index n, const Index* indices) {
  // The largest n - k over bad positions k is the first of them; 0 means none.
  Index key = 0;
  spm::parallel_reduce(
      spm::RangePolicy<Space>(&space, 0, n),
      QUARN_LAMBDA(Index k, Index& acc) {
        const Index r = indices[k];
        if ((r < 0 || r >= m) && n - k > acc) acc = n - k;
      },
      spm::Max<Index, Space>{&key, 0});
  return key == 0 ? Index(-1) : n - key;
}

template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::get_element_value(Space& space, Index m, Index n, const Value* A,
                                                                Index i, Index j, Value* out) {
  const ConstRef a{A, m, n};
  spm::parallel_single(space, QUARN_LAMBDA(Index) { out[0] = a(i, j); });
}

template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::set_element_value(Space& space, Index m, Index n, Value* A,
                                                                Index i, Index j, Value value) {
  const Ref a{A, m, n};
  spm::parallel_single(space, QUARN_LAMBDA(Index) { a(i, j) = value; });
}

// One work item per element of B, the column running fastest in both layouts.
// Negative sizes count as empty: their product must not become a positive count.
template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::select_rows(Space& space, Index m, Index n, const Value* A,
                                                          Index nsel, Index* indices, Value* B) {
  if (nsel < 1 || n < 1) return;
  const ConstRef a{A, m, n};
  const Ref b{B, nsel, n};
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, nsel * n), QUARN_LAMBDA(Index t) {
    const Index k = t / n, j = t % n;
    b(k, j) = a(indices[k], j);
  });
}

template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::unselect_rows(Space& space, Index m, Index n, Value* A,
                                                            Index nsel, Index* indices, const Value* B) {
  if (nsel < 1 || n < 1) return;
  const Ref a{A, m, n};
  const ConstRef b{B, nsel, n};
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, nsel * n), QUARN_LAMBDA(Index t) {
    const Index k = t / n, j = t % n;
    a(indices[k], j) = b(k, j);
  });
}

template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::get_diag(Space& space, Index m, Index n, const Value* A,
                                                       Index len, Value* d) {
  const ConstRef a{A, m, n};
  const Index k = m < n ? m : n;
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, len),
                    QUARN_LAMBDA(Index i) { d[i] = i < k ? a(i, i) : Value(0); });
}

template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::set_diag(Space& space, Index m, Index n, Value* A, Index len,
                                                       const Value* d) {
  const Ref a{A, m, n};
  const Index k = m < n ? m : n;
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, len), QUARN_LAMBDA(Index i) {
    if (i < k) a(i, i) = d[i];
  });
}

// One work item per element of A, taken row by row in both layouts.
template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::transpose(Space& space, Index m, Index n, const Value* A,
                                                        Value* B) {
  if (m < 1 || n < 1) return;
  const ConstRef a{A, m, n};
  const Ref b{B, n, m};
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, m * n), QUARN_LAMBDA(Index t) {
    const Index i = t / n, j = t % n;
    b(j, i) = a(i, j);
  });
}

// One work item per row. The row accumulates in y(i) in a fixed order (start
// value, then j increasing), so host and GPU sum alike; alpha scales every term.
template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::aAxpby(Space& space, Value alpha, Index m, Index n,
                                                     const Value* A, const Value* x, Value beta, Value* y) {
  using namespace matarith;
  const ConstRef a{A, m, n};
  const bool overwrite = beta == Value(0);  // -0 counts as zero, NaN does not
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, m), QUARN_LAMBDA(Index i) {
    Value s = overwrite ? Value(0) : mul(beta, y[i]);
    y[i] = s;
    for (Index j = 0; j < n; ++j) {
      s = add(s, mul(mul(alpha, a(i, j)), x[j]));
      y[i] = s;
    }
  });
}

// One work item per row (axis 1) or column (axis 0); the running sum lives in the
// output entry, so it is rounded (or truncated) to the real type at every term.
template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::mat_row_norm(Space& space, COT_RawMat<Value, Index> mat, int axis,
                                                           Real p, Real* out) {
  using namespace matarith;
  if (axis != 0 && axis != 1) return;
  const bool rows = axis == 1;
  const bool maximum = std::numeric_limits<Real>::has_infinity && p == std::numeric_limits<Real>::infinity();
  const ConstRef a{mat.data, mat.rows, mat.cols};
  const Index count = rows ? mat.rows : mat.cols;
  const Index length = rows ? mat.cols : mat.rows;
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, count), QUARN_LAMBDA(Index k) {
    out[k] = Real(0);
    for (Index l = 0; l < length; ++l) {
      const Real magnitude = quarn::abs(rows ? a(k, l) : a(l, k));
      out[k] = maximum ? vops::maxKeepingNaN(out[k], magnitude) : normTerm(out[k], magnitude, p);
    }
    if (!maximum) out[k] = normRoot(out[k], p);
  });
}

// One work item per element of C, taken row by row; C is written, never read.
template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::matmat(Space& space, Index m, Index k, Index n, const Value* A,
                                                     const Value* B, Value* C) {
  using namespace matarith;
  if (m < 1 || n < 1) return;
  const ConstRef a{A, m, k}, b{B, k, n};
  const Ref c{C, m, n};
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, m * n), QUARN_LAMBDA(Index t) {
    const Index i = t / n, j = t % n;
    Value acc = Value(0);
    for (Index l = 0; l < k; ++l) acc = add(acc, mul(a(i, l), b(l, j)));
    c(i, j) = acc;
  });
}

template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::xgetrf(Space& space, Index m, Index n, Value* A, Index* ipiv,
                                                     Index* info) {
  const Ref a{A, m, n};
  spm::parallel_single(space, QUARN_LAMBDA(Index) { denselu::factorize(a, ipiv, info); });
}

template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::xgetrf_det(Space& space, Index n, const Value* LU,
                                                         const Index* ipiv, Value* det) {
  const ConstRef lu{LU, n, n};
  spm::parallel_single(space, QUARN_LAMBDA(Index) { denselu::determinant(lu, ipiv, det); });
}

template <class Value, class Index, class Layout, class Space>
void MatOpsImpl<Value, Index, Layout, Space>::xgetri(Space& space, Index n, Value* A, Index* ipiv,
                                                     Index* info) {
  const Ref a{A, n, n};
  spm::parallel_single(space, QUARN_LAMBDA(Index) { denselu::invert(a, ipiv, info); });
}

}  // namespace quarn
