// Element-wise algebra of the dense matrix: checks of sizes and devices, then one
// vector kernel on the operands' device. The statics compare element counts only,
// so a 2 x 3 matrix combines with a 6 x 1 one in storage order.
#include <glog/logging.h>

#include "kernels/TypeLists.h"
#include "mat/Matrix.h"

namespace quarn {

// Both operands must hold the same element count and sit on the same device, and a failed CHECK
// ends the process with its message. The kernel gets only that count and raw pointers, so shapes
// beyond the count never matter. y is the only operand taken by non-const reference.
template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::axpy(const Value& a, const MatrixT& x, MatrixT& y) {
  CHECK(x.getSize() == y.getSize()) << "axpy: x and y must have the same size";
  CHECK(x.getDevice() == y.getDevice()) << "axpy: x and y must be on the same device";
  BlasOps<Value, Index>::axpy(x.getDevice(), x.getSize(), a, x.getData(), y.getData());
}

// The checks are the same as in axpy, and the extra factor b goes to the kernel between x's data
// and y's.
template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::axpby(const Value& a, const MatrixT& x, const Value& b, MatrixT& y) {
  CHECK(x.getSize() == y.getSize()) << "axpby: x and y must have the same size";
  CHECK(x.getDevice() == y.getDevice()) << "axpby: x and y must be on the same device";
  BlasOps<Value, Index>::axpby(x.getDevice(), x.getSize(), a, x.getData(), b, y.getData());
}

namespace {

// The four checks shared by the three-operand forms, which all report as axpbypz.
template <class M>
void checkThreeOperands(const M& x, const M& y, const M& z) {
  // Sizes are compared only against x, which is enough for all three to agree. For example, a
  // 6-element y and a 2 x 3 z both pass with a 3 x 2 x.
  CHECK(x.getSize() == y.getSize()) << "axpbypz: x and y must have the same size";
  CHECK(x.getDevice() == y.getDevice()) << "axpbypz: x and y must be on the same device";
  CHECK(x.getSize() == z.getSize()) << "axpbypz: x and z must have the same size";
  CHECK(x.getDevice() == z.getDevice()) << "axpbypz: x and z must be on the same device";
}

}  // namespace

// z is the only matrix taken by non-const reference, and every check runs before the kernel is
// called.
template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::axpbypz(const Value& a, const MatrixT& x, const Value& b, const MatrixT& y,
                                            MatrixT& z) {
  checkThreeOperands(x, y, z);
  BlasOps<Value, Index>::axpbypz(x.getDevice(), x.getSize(), a, x.getData(), b, y.getData(), z.getData());
}

template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::axpbypcz(const Value& a, const MatrixT& x, const Value& b, const MatrixT& y,
                                             const Value& c, MatrixT& z) {
  checkThreeOperands(x, y, z);
  BlasOps<Value, Index>::axpbypcz(x.getDevice(), x.getSize(), a, x.getData(), b, y.getData(), c, z.getData());
}

// Unlike the other forms, a and b come by value. They reach the kernel in parameter order: a, x,
// y, b, z.
template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::axypbz(Value a, const MatrixT& x, const MatrixT& y, Value b, MatrixT& z) {
  checkThreeOperands(x, y, z);
  BlasOps<Value, Index>::axypbz(x.getDevice(), x.getSize(), a, x.getData(), y.getData(), b, z.getData());
}

// Both operands are const. The device check runs first, so operands that differ in both device and
// size report the device.
template <class Value, class Index, class Layout>
Value MatrixT<Value, Index, Layout>::dot(const MatrixT& x, const MatrixT& y) {
  CHECK(x.getDevice() == y.getDevice()) << "dot: x and y must be on the same device";
  CHECK(x.getSize() == y.getSize()) << "dot: x and y must have the same size";
  return BlasOps<Value, Index>::dot(y.getDevice(), y.getSize(), x.getData(), y.getData());
}

// Unlike the statics, rows and columns are compared separately, so a 6 x 1 matrix cannot be added
// to a 2 x 3 one. The sum runs through the axpy kernel with factor Value(1) and this matrix as the
// non-const operand.
template <class Value, class Index, class Layout>
MatrixT<Value, Index, Layout>& MatrixT<Value, Index, Layout>::operator+=(const MatrixT& x) {
  CHECK(getDevice() == x.getDevice()) << "operator+=: x and y must be on the same device";
  CHECK(getRows() == x.getRows() && getCols() == x.getCols()) << "operator+=: x and y must have same size";
  BlasOps<Value, Index>::axpy(getDevice(), getSize(), Value(1), x.getData(), getData());
  return *this;
}

// These are explicit row-major instantiations, applied by the list macro to each value type it
// holds with int indices, so the template bodies stay out of the header.
#define QUARN_INSTANTIATE(V, I)                                                                          \
  template void MatrixT<V, I, MatrixLayoutRowMajor>::axpy(const V&, const MatrixT&, MatrixT&);           \
  template void MatrixT<V, I, MatrixLayoutRowMajor>::axpby(const V&, const MatrixT&, const V&, MatrixT&); \
  template void MatrixT<V, I, MatrixLayoutRowMajor>::axpbypz(const V&, const MatrixT&, const V&,         \
                                                             const MatrixT&, MatrixT&);                  \
  template void MatrixT<V, I, MatrixLayoutRowMajor>::axpbypcz(const V&, const MatrixT&, const V&,        \
                                                              const MatrixT&, const V&, MatrixT&);       \
  template void MatrixT<V, I, MatrixLayoutRowMajor>::axypbz(V, const MatrixT&, const MatrixT&, V, MatrixT&); \
  template V MatrixT<V, I, MatrixLayoutRowMajor>::dot(const MatrixT&, const MatrixT&);                   \
  template MatrixT<V, I, MatrixLayoutRowMajor>& MatrixT<V, I, MatrixLayoutRowMajor>::operator+=(const MatrixT&);
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

}  // namespace quarn
