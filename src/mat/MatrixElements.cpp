// Element-level members of the dense matrix: index ranges, single reads and the
// assembly of complex matrices from their parts.
#include <glog/logging.h>

#include "kernels/MatOps.h"
#include "kernels/TypeLists.h"
#include "mat/Matrix.h"

namespace quarn {

// A compile-time check limits this to int matrices. It fills a host matrix of end - begin elements
// with begin, begin + 1, and so on up to end - 1. For example, range(3, 6) gives 3, 4, 5.
template <class Value, class Index, class Layout>
MatrixT<Value, Index, Layout> MatrixT<Value, Index, Layout>::range(Index begin, Index end, Index) {
  static_assert(std::is_same<Value, int>::value, "range: index lists only");
  MatrixT result(end - begin, Device(0, 0));
  for (Index k = 0; k < end - begin; ++k) result.getData()[k] = begin + k;
  return result;
}

// Indices are 0-based. An index outside the matrix, such as column 3 of a 2 x 3 matrix, returns
// Value(0) and sets *found to false when found is given, without any device work.
template <class Value, class Index, class Layout>
Value MatrixT<Value, Index, Layout>::getElementValue(Index i, Index j, bool* found) const {
  const auto self = impl_;
  const bool inside = 0 <= i && i < self->rows && 0 <= j && j < self->cols;
  if (found != nullptr) *found = inside;
  if (!inside) return Value(0);
  // The kernel writes the element into a 1 x 1 matrix on the source device, which is then copied
  // to the host so it can be read there.
  MatrixT element;
  element.create(1, 1, self->device);
  MatOps<Value, Index, Layout>::get_element_value(self->device, self->rows, self->cols, self->data, i, j,
                                                  element.getData());
  return element.toDevice(Device(0, 0)).getData()[0];
}

template <class Value, class Index, class Layout>
void MatrixT<Value, Index, Layout>::createComplex(const MatrixT<RealType<Value>, Index, Layout>& re,
                                                  const MatrixT<RealType<Value>, Index, Layout>& im) {
  using Real = RealType<Value>;
  static_assert(IsComplex<Value>::value, "createComplex: complex matrices only");
  // Either part may be empty. Counts and devices are compared only when both hold elements, so a 2
  // x 3 re with a 6 x 1 im passes and the result takes re's shape.
  const bool haveRe = re.getSize() > 0, haveIm = im.getSize() > 0;
  if (haveRe && haveIm) {
    CHECK(re.getSize() == im.getSize() && re.getDevice() == im.getDevice())
        << "createComplex: re (" << re.getRows() << " x " << re.getCols() << " on " << re.getDevice().getString()
        << ") and im (" << im.getRows() << " x " << im.getCols() << " on " << im.getDevice().getString()
        << ") must have the same size and device";
  }
  // When both parts are empty, the result is an empty host matrix.
  if (!haveRe && !haveIm) {
    create(0, 0, Device(0, 0));
    return;
  }
  const auto& shape = haveRe ? re : im;
  resize(shape.getRows(), shape.getCols(), shape.getDevice());
  // A missing part reaches the kernel as a null pointer. For example, a 2 x 2 re with an empty im
  // gives a 2 x 2 matrix with im passed as null.
  BlasOps<Real, Index>::create_complex(getDevice(), getSize(), haveRe ? re.getData() : nullptr,
                                       haveIm ? im.getData() : nullptr, getData());
}

#define QUARN_INSTANTIATE(V, I)                                                                    \
  template V MatrixT<V, I, MatrixLayoutRowMajor>::getElementValue(I, I, bool*) const;
QUARN_FOR_EACH_VALUE(QUARN_INSTANTIATE, int)
#undef QUARN_INSTANTIATE

template MatrixT<int, int, MatrixLayoutRowMajor> MatrixT<int, int, MatrixLayoutRowMajor>::range(int, int, int);

// Complex assembly is instantiated for float and double parts only.
#define QUARN_INSTANTIATE(R)                                                                       \
  template void MatrixT<Complex<R>, int, MatrixLayoutRowMajor>::createComplex(                     \
      const MatrixT<R, int, MatrixLayoutRowMajor>&, const MatrixT<R, int, MatrixLayoutRowMajor>&);
QUARN_INSTANTIATE(float)
QUARN_INSTANTIATE(double)
#undef QUARN_INSTANTIATE

}  // namespace quarn
