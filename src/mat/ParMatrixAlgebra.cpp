// Element access and vector algebra of the distributed dense matrix: each
// operation hands the local blocks to one kernel or one MatrixT operation,
// whose size and device checks apply.
#include <cmath>
#include <limits>
#include <type_traits>

#include "communication/communication_tools.h"
#include "kernels/BlasOps.h"
#include "kernels/MatOps.h"
#include "kernels/VectorNorm.h"
#include "mat/ParMatrix.h"
#include "mat/RowOwnership.h"
#include "operators/ParMatrixFree.h"
#include "kernels/TypeLists.h"

namespace quarn {

// Each process sets the entry only when its rank owns row i; other processes return false and
// change nothing. Example: 10 rows over 3 processes, rank 1 owns [4, 7), so i = 5 lands on local
// row 1.
template <typename Value, typename GlobalIndex, typename LocalIndex>
bool ParMatrixT<Value, GlobalIndex, LocalIndex>::setElementValue(GlobalIndex i, GlobalIndex j, const Value& v) {
  // An empty matrix's partitioner has no parts, so the range is [0, 0) and every i is rejected
  // here.
  const OwnedRange<GlobalIndex> owned = ownedRange(impl_->rowPartitioner, comu::commRank(impl_->comm));
  if (!owned.contains(i)) return false;
  LocalMatrix& block = impl_->localMatrix;
  const GlobalIndex li = i - owned.begin;
  // Both indices are checked against the block itself before being narrowed to int, so the kernel
  // only receives positions inside the block.
  if (li >= block.getRows() || j < 0 || j >= block.getCols()) return false;
  MatOps<Value, int, MatrixLayoutRowMajor>::set_element_value(block.getDevice(), block.getRows(), block.getCols(),
                                                              block.getData(), static_cast<int>(li),
                                                              static_cast<int>(j), v);
  return true;
}

// Follows the same ownership rule as setElementValue, but reports a miss through found (when
// given) and returns 0.
template <typename Value, typename GlobalIndex, typename LocalIndex>
Value ParMatrixT<Value, GlobalIndex, LocalIndex>::getElementValue(GlobalIndex i, GlobalIndex j, bool* found) const {
  const OwnedRange<GlobalIndex> owned = ownedRange(impl_->rowPartitioner, comu::commRank(impl_->comm));
  const LocalMatrix& block = impl_->localMatrix;
  // li is only used after owned.contains(i) has passed, because the condition below
  // short-circuits.
  const GlobalIndex li = i - owned.begin;
  // Indices beyond the block's int range are outside it.
  if (!owned.contains(i) || li >= block.getRows() || j < 0 || j >= block.getCols()) {
    if (found != nullptr) *found = false;
    return Value(0);
  }
  // The block's own accessor sets found for an in-range entry.
  return block.getElementValue(static_cast<int>(li), static_cast<int>(j), found);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::fill(Value v) {
  // Only this process's rows are filled, so each process must call this for the whole matrix to
  // take v.
  impl_->localMatrix.fill(v);
}

namespace {

// Every kernel below takes int counts, and the block is passed as one flat array of getSize()
// values.
template <class Value>
using Ops = BlasOps<Value, int>;

}  // namespace

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::scale(Value alpha, ParMatrixT& x) {
  const LocalMatrix& b = x.impl_->localMatrix;
  Ops<Value>::scal(b.getDevice(), b.getSize(), alpha, b.getData());
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::reciprocal(Value alpha, ParMatrixT& x) {
  const LocalMatrix& b = x.impl_->localMatrix;
  // alpha and the block go to the kernel unchanged.
  Ops<Value>::reciprocal(b.getDevice(), b.getSize(), alpha, b.getData());
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::pow(Value p, ParMatrixT& x) {
  const LocalMatrix& b = x.impl_->localMatrix;
  Ops<Value>::pow(b.getDevice(), b.getSize(), p, b.getData());
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::absSum(const ParMatrixT& x, Real p) -> Real {
  const LocalMatrix& b = x.impl_->localMatrix;
  return Ops<Value>::abs_sum(b.getDevice(), b.getSize(), b.getData(), p);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::normL2(const ParMatrixT& x) -> Real {
  // Integer norms are taken in double and truncated.
  if constexpr (std::is_integral<Real>::value) {
    // Example: the values 1, 1, 1 give absSum 3, then sqrt 1.732, which is returned as 1.
    return static_cast<Real>(std::sqrt(static_cast<double>(absSum(x, Real(2)))));
  } else {
    const LocalMatrix& b = x.impl_->localMatrix;
    // Floating types go straight to the L2 kernel instead of taking the square root of absSum.
    return vectorNormL2(b.getDevice(), b.getSize(), b.getData());
  }
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::normL1(const ParMatrixT& x) -> Real {
  return absSum(x, Real(1));
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::absMax(const ParMatrixT& x) -> Real {
  const LocalMatrix& b = x.impl_->localMatrix;
  // Like absSum, this is local to this process's block.
  return Ops<Value>::abs_max(b.getDevice(), b.getSize(), b.getData());
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::axpy(Value alpha, const ParMatrixT& x, ParMatrixT& y) {
  // Only the local blocks combine: row k of x's block meets row k of y's block, so both are
  // expected to share one partition. The same holds for the other combinations below.
  LocalMatrix::axpy(alpha, x.impl_->localMatrix, y.impl_->localMatrix);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::axpby(Value alpha, const ParMatrixT& x, Value beta, ParMatrixT& y) {
  LocalMatrix::axpby(alpha, x.impl_->localMatrix, beta, y.impl_->localMatrix);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::axpbypz(Value alpha, const ParMatrixT& x, Value beta,
                                                         const ParMatrixT& y, ParMatrixT& z) {
  LocalMatrix::axpbypz(alpha, x.impl_->localMatrix, beta, y.impl_->localMatrix, z.impl_->localMatrix);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::axpbypcz(Value alpha, const ParMatrixT& x, Value beta,
                                                          const ParMatrixT& y, Value gamma, ParMatrixT& z) {
  LocalMatrix::axpbypcz(alpha, x.impl_->localMatrix, beta, y.impl_->localMatrix, gamma, z.impl_->localMatrix);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::axypbz(Value alpha, const ParMatrixT& x, const ParMatrixT& y,
                                                        Value beta, ParMatrixT& z) {
  LocalMatrix::axypbz(alpha, x.impl_->localMatrix, y.impl_->localMatrix, beta, z.impl_->localMatrix);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
Value ParMatrixT<Value, GlobalIndex, LocalIndex>::dot(const ParMatrixT& x, const ParMatrixT& y) {
  // This is the dot product of the local blocks only, with no sum across processes here.
  return LocalMatrix::dot(x.impl_->localMatrix, y.impl_->localMatrix);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::residual(Operator& A, const ParMatrixT& x, const ParMatrixT& b,
                                                          ParMatrixT& r) -> Real {
  // r = b would overwrite x before A reads it when r is x (or shares its
  // record): compute into a new vector and point r at it.
  if (r.impl_ == x.impl_) {
    // fresh is a new handle, so the recursive call takes the non-aliased path.
    ParMatrixT fresh;
    const Real norm = residual(A, x, b, fresh);
    // r is reassigned only after A has read x.
    r = fresh;
    return norm;
  }
  // r's previous contents are replaced by b's values.
  b.deepCopy(r);
  // With alpha = -1 and beta = 1 this yields r = b - A x.
  A.aAxpby(Value(-1), x, Value(1), r, nullptr);
  return normL2(r);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::residual(Operator& A, const ParMatrixT& x, const ParMatrixT& b)
    -> Real {
  // The residual vector is a temporary that is discarded; only its norm is returned.
  ParMatrixT r;
  return residual(A, x, b, r);
}

// Lists every method defined in this file for each type triple named by
// QUARN_MATRIX_FREE_INSTANCES. A method added here must also be added to this list, or callers in
// other files cannot link it.
#define QUARN_INSTANTIATE(Class, V, G, L)                                                      \
  template bool Class<V, G, L>::setElementValue(G, G, const V&);                               \
  template V Class<V, G, L>::getElementValue(G, G, bool*) const;                               \
  template void Class<V, G, L>::fill(V);                                                       \
  template void Class<V, G, L>::scale(V, Class<V, G, L>&);                                     \
  template void Class<V, G, L>::reciprocal(V, Class<V, G, L>&);                                \
  template void Class<V, G, L>::pow(V, Class<V, G, L>&);                                       \
  template RealType<V> Class<V, G, L>::absSum(const Class<V, G, L>&, RealType<V>);             \
  template RealType<V> Class<V, G, L>::normL2(const Class<V, G, L>&);                          \
  template RealType<V> Class<V, G, L>::normL1(const Class<V, G, L>&);                          \
  template RealType<V> Class<V, G, L>::absMax(const Class<V, G, L>&);                          \
  template void Class<V, G, L>::axpy(V, const Class<V, G, L>&, Class<V, G, L>&);               \
  template void Class<V, G, L>::axpby(V, const Class<V, G, L>&, V, Class<V, G, L>&);           \
  template void Class<V, G, L>::axpbypz(V, const Class<V, G, L>&, V, const Class<V, G, L>&,    \
                                        Class<V, G, L>&);                                      \
  template void Class<V, G, L>::axpbypcz(V, const Class<V, G, L>&, V, const Class<V, G, L>&, V, \
                                         Class<V, G, L>&);                                     \
  template void Class<V, G, L>::axypbz(V, const Class<V, G, L>&, const Class<V, G, L>&, V,     \
                                       Class<V, G, L>&);                                       \
  template V Class<V, G, L>::dot(const Class<V, G, L>&, const Class<V, G, L>&);                \
  template RealType<V> Class<V, G, L>::residual(ParMatrixFreeT<V, G, L>&, const Class<V, G, L>&, \
                                                const Class<V, G, L>&, Class<V, G, L>&);       \
  template RealType<V> Class<V, G, L>::residual(ParMatrixFreeT<V, G, L>&, const Class<V, G, L>&, \
                                                const Class<V, G, L>&);
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
