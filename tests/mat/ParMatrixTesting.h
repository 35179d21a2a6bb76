// Helpers of the distributed dense matrix tests: matrices from host values on
// any device and back, values of every type from real and imaginary parts, and
// the twelve template sets.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kernels/Complex.h"
#include "mat/MatrixTesting.h"
#include "mat/ParMatrix.h"

namespace quarn {
namespace test {

constexpr int kWorld = 0x44000000;

using AllParMatrices =
    testing::Types<ParMatrixT<float, long, int>, ParMatrixT<double, long, int>, ParMatrixT<Complex<float>, long, int>,
                   ParMatrixT<Complex<double>, long, int>, ParMatrixT<int, long, int>, ParMatrixT<long, long, int>,
                   ParMatrixT<float, int, int>, ParMatrixT<double, int, int>, ParMatrixT<Complex<float>, int, int>,
                   ParMatrixT<Complex<double>, int, int>, ParMatrixT<int, int, int>, ParMatrixT<long, int, int>>;

template <class M>
struct ValueOf;
template <class V, class G, class L>
struct ValueOf<ParMatrixT<V, G, L>> {
  using type = V;
};
template <class M>
using ValueT = typename ValueOf<M>::type;

// re + i im for complex types, re (cast) otherwise.
template <class V>
V val(double re, double im = 0) {
  if constexpr (IsComplex<V>::value) {
    return V(static_cast<RealType<V>>(re), static_cast<RealType<V>>(im));
  } else {
    return static_cast<V>(re);
  }
}

// A rows x cols matrix on device holding values (row-major), world communicator.
template <class M>
M makeParMatrix(int rows, int cols, const std::vector<ValueT<M>>& values, const Device& device = Device(0, 0)) {
  M m(rows, cols, device, kWorld);
  if (rows > 0 && cols > 0) m.setLocalMatrix({makeDense<ValueT<M>>(rows, cols, values, device)});
  return m;
}

template <class M>
std::vector<ValueT<M>> valuesOf(const M& m) {
  return hostValues(m.getLocalMatrix(-1));
}

}  // namespace test
}  // namespace quarn
