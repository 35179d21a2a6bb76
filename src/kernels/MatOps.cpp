// The dense block kernels' front ends and their host backend.
#include "kernels/MatOps.h"

#include <glog/logging.h>

#include <type_traits>

#include "kernels/DeviceDispatch.h"
#include "kernels/MatOpsImpl.h"
#include "kernels/TypeLists.h"

namespace quarn {

namespace {

// The backend for the space that runOnDevice hands a front end.
template <class Value, class Index, class Layout, class Space>
using ImplOn = MatOpsImpl<Value, Index, Layout, std::decay_t<Space>>;

// Fatal unless (i, j) lies inside the m x n matrix. It runs on the host before any dispatch, so a
// bad position stops the program on every device type. For example, (3, 0) in a 3 x 4 matrix fails
// because rows run 0 to 2, and a negative index fails the lower bound.
template <class Index>
void checkPosition(const char* op, Index m, Index n, Index i, Index j) {
  CHECK(0 <= i && i < m && 0 <= j && j < n)
      << op << ": position (" << i << ", " << j << ") outside the " << m << " x " << n << " matrix";
}

// Checks indices[0, nsel) against [0, m) on the space that holds them; on a
// violation the offending entry is read back for the message.
template <class Index, class Space>
void checkRows(const Device& device, Space& space, const char* op, Index m, Index nsel, const Index* indices) {
  // The scan runs on the space that holds indices. A negative result is taken to mean every entry
  // lies in [0, m), since the fatal check below passes only then.
  const Index bad = RowIndexImpl<Index, Space>::first_outside(space, m, nsel, indices);
  Index value = 0;
  // The offending entry is copied into value through rawCopyTo only on a violation, so the message
  // can name it even when indices live on the GPU.
  if (bad >= 0) Device(device).rawCopyTo(sizeof(Index), indices + bad, Device(0, 0), &value);
  CHECK(bad < 0) << op << ": indices[" << bad << "] = " << value << " is not a row of the " << m
                 << "-row matrix";
}

}  // namespace

// Here n is the number of indices to check, not a column count. The test sits inside the lambda,
// so no index is checked at all on a HIP or unknown device, where runOnDevice runs nothing.
template <class Index>
void check_row_indices(const Device& device, const char* op, Index m, Index n, const Index* indices) {
  runOnDevice(device, [&](auto& space) {
    if (n < 1) return;
    checkRows(device, space, op, m, n, indices);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::get_element_value(const Device& device, Index m, Index n, const Value* A,
                                                     Index i, Index j, Value* out) {
  checkPosition("get_element_value", m, n, i, j);
  runOnDevice(device, [&](auto& space) {
    // decltype(space) is a reference type; ImplOn decays it so that the backend is picked by the
    // space itself, spm::OpenMP or spm::Cuda. Every front end below dispatches this same way.
    ImplOn<Value, Index, Layout, decltype(space)>::get_element_value(space, m, n, A, i, j, out);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::set_element_value(const Device& device, Index m, Index n, Value* A, Index i,
                                                     Index j, Value value) {
  checkPosition("set_element_value", m, n, i, j);
  runOnDevice(device, [&](auto& space) {
    ImplOn<Value, Index, Layout, decltype(space)>::set_element_value(space, m, n, A, i, j, value);
  });
}

// The guard comes before the check, so with no selected rows or no columns no index is checked
// either. The backend is reached only with nsel >= 1, n >= 1 and every index checked on the data's
// space.
template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::select_rows(const Device& device, Index m, Index n, const Value* A,
                                               Index nsel, Index* indices, Value* B) {
  runOnDevice(device, [&](auto& space) {
    if (nsel < 1 || n < 1) return;  // nothing is read, so nothing to check
    checkRows(device, space, "select_rows", m, nsel, indices);
    ImplOn<Value, Index, Layout, decltype(space)>::select_rows(space, m, n, A, nsel, indices, B);
  });
}

// Same guard and check as select_rows; here A is the matrix written and B the one read.
template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::unselect_rows(const Device& device, Index m, Index n, Value* A, Index nsel,
                                                 Index* indices, const Value* B) {
  runOnDevice(device, [&](auto& space) {
    if (nsel < 1 || n < 1) return;
    checkRows(device, space, "unselect_rows", m, nsel, indices);
    ImplOn<Value, Index, Layout, decltype(space)>::unselect_rows(space, m, n, A, nsel, indices, B);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::get_diag(const Device& device, Index m, Index n, const Value* A, Index len,
                                            Value* d) {
  runOnDevice(device, [&](auto& space) {
    // len, m and n reach the backend as given, with no check on this side.
    ImplOn<Value, Index, Layout, decltype(space)>::get_diag(space, m, n, A, len, d);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::set_diag(const Device& device, Index m, Index n, Value* A, Index len,
                                            const Value* d) {
  runOnDevice(device, [&](auto& space) {
    ImplOn<Value, Index, Layout, decltype(space)>::set_diag(space, m, n, A, len, d);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::transpose(const Device& device, Index m, Index n, const Value* A, Value* B) {
  runOnDevice(device, [&](auto& space) {
    ImplOn<Value, Index, Layout, decltype(space)>::transpose(space, m, n, A, B);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::aAxpby(const Device& device, Value alpha, Index m, Index n, const Value* A,
                                          const Value* x, Value beta, Value* y) {
  runOnDevice(device, [&](auto& space) {
    ImplOn<Value, Index, Layout, decltype(space)>::aAxpby(space, alpha, m, n, A, x, beta, y);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::mat_row_norm(const Device& device, COT_RawMat<Value, Index> mat, int axis,
                                                Real p, Real* out) {
  // p <= 0 has no norm (and NaN none either); the root would divide by zero.
  CHECK(p > 0) << "mat_row_norm: p = " << p << " must be positive";
  // p is checked before dispatch, so the fatal check fires on every device type, including those
  // for which runOnDevice runs nothing.
  runOnDevice(device, [&](auto& space) {
    ImplOn<Value, Index, Layout, decltype(space)>::mat_row_norm(space, mat, axis, p, out);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::matmat(const Device& device, Index m, Index k, Index n, const Value* A,
                                          const Value* B, Value* C) {
  runOnDevice(device, [&](auto& space) {
    ImplOn<Value, Index, Layout, decltype(space)>::matmat(space, m, k, n, A, B, C);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::xgetrf(const Device& device, Index m, Index n, Value* A, Index* ipiv,
                                          Index* info) {
  runOnDevice(device, [&](auto& space) {
    ImplOn<Value, Index, Layout, decltype(space)>::xgetrf(space, m, n, A, ipiv, info);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::xgetrf_det(const Device& device, Index n, const Value* LU, const Index* ipiv,
                                              Value* det) {
  // On a HIP or unknown device the lambda never runs, so det, like every output of these front
  // ends, keeps whatever it held before the call.
  runOnDevice(device, [&](auto& space) {
    ImplOn<Value, Index, Layout, decltype(space)>::xgetrf_det(space, n, LU, ipiv, det);
  });
}

template <class Value, class Index, class Layout>
void MatOps<Value, Index, Layout>::xgetri(const Device& device, Index n, Value* A, Index* ipiv, Index* info) {
  runOnDevice(device, [&](auto& space) {
    ImplOn<Value, Index, Layout, decltype(space)>::xgetri(space, n, A, ipiv, info);
  });
}

// The GPU backend is compiled in the MatOps*.cu units.
extern template struct RowIndexImpl<int, spm::Cuda>;
extern template struct RowIndexImpl<long, spm::Cuda>;
// The host row check is instantiated here for both index types. The Cuda forms above are declared
// extern, so this unit leaves their compilation to the GPU units.
template struct RowIndexImpl<int, spm::OpenMP>;
template struct RowIndexImpl<long, spm::OpenMP>;
// check_row_indices exists for int and long indices only.
template void check_row_indices<int>(const Device&, const char*, int, int, const int*);
template void check_row_indices<long>(const Device&, const char*, long, long, const long*);

// For one value, index and layout, the Cuda backend is declared extern, while the host backend and
// the MatOps front end are instantiated here.
#define QUARN_INSTANTIATE_LAYOUT(V, I, L)                   \
  extern template struct MatOpsImpl<V, I, L, spm::Cuda>;   \
  template struct MatOpsImpl<V, I, L, spm::OpenMP>;        \
  template class MatOps<V, I, L>;
// QUARN_INSTANTIATE applies the layout macro to one value and index pair through
// QUARN_FOR_EACH_LAYOUT.
#define QUARN_INSTANTIATE(V, I) QUARN_FOR_EACH_LAYOUT(QUARN_INSTANTIATE_LAYOUT, V, I)
QUARN_FOR_EACH_VALUE_INDEX(QUARN_INSTANTIATE)
#undef QUARN_INSTANTIATE
#undef QUARN_INSTANTIATE_LAYOUT

}  // namespace quarn
