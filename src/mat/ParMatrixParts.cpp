// Real and imaginary parts of the distributed dense matrix, and the matrix made
// from them. For the real value types the real part is a copy and the
// imaginary part zero, so generic code calls them whatever the value type.
#include <type_traits>

#include "kernels/BlasOps.h"
#include "mat/ParMatrix.h"
#include "kernels/TypeLists.h"

namespace quarn {

// Builds the part matrix off to the side and only then rebinds out, so out may
// be this very matrix (real value types) and still read this matrix's values.
template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::writeParts(PartMatrix& out, bool imaginary) const {
  const std::shared_ptr<ParMatrixImpl> self = impl_;
  const LocalMatrix& source = self->localMatrix;
  PartMatrix parts;
  parts.create(self->rows, self->cols, self->device, self->comm);
  auto& block = parts.impl_->localMatrix;
  block.resize(source.getRows(), source.getCols(), source.getDevice());
  if (imaginary) {
    BlasOps<Value, int>::get_imag(source.getDevice(), source.getSize(), source.getData(), block.getData());
  } else {
    BlasOps<Value, int>::get_real(source.getDevice(), source.getSize(), source.getData(), block.getData());
  }
  out = parts;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::getReal(PartMatrix& out) const {
  writeParts(out, false);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::getReal() const -> PartMatrix {
  PartMatrix out;
  getReal(out);
  return out;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::getImag(PartMatrix& out) const {
  writeParts(out, true);
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
auto ParMatrixT<Value, GlobalIndex, LocalIndex>::getImag() const -> PartMatrix {
  PartMatrix out;
  getImag(out);
  return out;
}

template <typename Value, typename GlobalIndex, typename LocalIndex>
void ParMatrixT<Value, GlobalIndex, LocalIndex>::createComplex(const PartMatrix& re, const PartMatrix& im) {
  // Held before resize, which may rebind this handle while re or im is it.
  const auto reBlock = re.getLocalMatrix(-1), imBlock = im.getLocalMatrix(-1);
  if (re.getSize() > 0) {
    resize(re.getRows(), re.getCols(), re.getDevice(), re.getComm());
  } else if (im.getSize() > 0) {
    resize(im.getRows(), im.getCols(), im.getDevice(), re.getComm());
  } else {
    // Nothing to join, but the result stays where re is, as the matrix made
    // from it would be.
    create(re.getRows(), re.getCols(), re.getDevice(), re.getComm());
    return;
  }
  if constexpr (IsComplex<Value>::value) {
    impl_->localMatrix.createComplex(reBlock, imBlock);
  } else if (re.getSize() > 0) {
    reBlock.deepCopy(impl_->localMatrix);
  } else {
    // No real part: im's shape on im's device, every value 0.
    impl_->localMatrix.resize(imBlock.getRows(), imBlock.getCols(), imBlock.getDevice());
    impl_->localMatrix.fill(Value(0));
  }
}

#define QUARN_INSTANTIATE(Class, V, G, L)                                                         \
  template void Class<V, G, L>::getReal(Class<RealType<V>, G, L>&) const;                         \
  template Class<RealType<V>, G, L> Class<V, G, L>::getReal() const;                              \
  template void Class<V, G, L>::getImag(Class<RealType<V>, G, L>&) const;                         \
  template Class<RealType<V>, G, L> Class<V, G, L>::getImag() const;                              \
  template void Class<V, G, L>::createComplex(const Class<RealType<V>, G, L>&, const Class<RealType<V>, G, L>&);
QUARN_MATRIX_FREE_INSTANCES(QUARN_INSTANTIATE, ParMatrixT)
#undef QUARN_INSTANTIATE

}  // namespace quarn
