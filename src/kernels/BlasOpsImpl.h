// The vector kernels of one execution space. Each operation is one kernel body
// (two for the operations whose zero scalar spares an array), written once and
// run by the host chunk loop (spm::OpenMP, BlasOps.cpp) or on the GPU (spm::Cuda,
// BlasOps.cu, which includes GpuLaunch.h first). Where a scalar is tested, it is
// tested once per call, here on the host, before any element is touched.
#pragma once

#include "kernels/Complex.h"
#include "kernels/ValueOps.h"
#include "utils/Parallel.h"

namespace quarn {

template <class Value, class Index, class Space>
struct BlasOpsImpl {
  using Real = RealType<Value>;

  static void fill(Space& space, Index n, Value a, Value* x);
  static void copy(Space& space, Index n, const Value* x, Value* y);
  static void scal(Space& space, Index n, Value a, Value* x);
  static void axpy(Space& space, Index n, Value a, const Value* x, Value* y);
  static void axpby(Space& space, Index n, Value a, const Value* x, Value b, Value* y);
  static void axpbypz(Space& space, Index n, Value a, const Value* x, Value b, const Value* y, Value* z);
  static void axypbz(Space& space, Index n, Value a, const Value* x, const Value* y, Value b, Value* z);
  static void axpbypcz(Space& space, Index n, Value a, const Value* x, Value b, const Value* y, Value c,
                       Value* z);
  static void reciprocal(Space& space, Index n, Value a, Value* x);
  static void pow(Space& space, Index n, Value p, Value* x);
  static void get_real(Space& space, Index n, const Value* x, Real* y);
  static void get_imag(Space& space, Index n, const Value* x, Real* y);
  static void create_complex(Space& space, Index n, const Value* re, const Value* im, Complex<Value>* z);
  static void get_nonzero_indices(Space& space, Index n, const Value* x, Index* count, Index* indices);

  static Value dot(Space& space, Index n, const Value* x, const Value* y);
  static Value dotu(Space& space, Index n, const Value* x, const Value* y);
  static Real abs_sum(Space& space, Index n, const Value* x, Real p);
  static Real abs_max(Space& space, Index n, const Value* x);
  static Real scaled_square_sum(Space& space, Index n, const Value* x, Real s);

 private:
  static spm::RangePolicy<Space> range(Space& space, Index n) { return spm::RangePolicy<Space>(&space, 0, n); }
};

// ---- Fill, copy, scaling and two-term updates --------------------------------

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::fill(Space& space, Index n, Value a, Value* x) {
  spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { x[i] = a; });
}

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::copy(Space& space, Index n, const Value* x, Value* y) {
  spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { y[i] = x[i]; });
}

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::scal(Space& space, Index n, Value a, Value* x) {
  using namespace vops;
  if (isZero(a)) {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { x[i] = Value(); });
  } else {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { x[i] = mul(x[i], a); });
  }
}

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::axpy(Space& space, Index n, Value a, const Value* x, Value* y) {
  using namespace vops;
  spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { y[i] = add(mul(a, x[i]), y[i]); });
}

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::axpby(Space& space, Index n, Value a, const Value* x, Value b, Value* y) {
  using namespace vops;
  if (isZero(b)) {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { y[i] = mul(a, x[i]); });
  } else {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { y[i] = add(mul(a, x[i]), mul(b, y[i])); });
  }
}

// ---- Three-term updates ------------------------------------------------------

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::axpbypz(Space& space, Index n, Value a, const Value* x, Value b,
                                               const Value* y, Value* z) {
  using namespace vops;
  spm::parallel_for(range(space, n),
                    QUARN_LAMBDA(Index i) { z[i] = add(add(mul(a, x[i]), mul(b, y[i])), z[i]); });
}

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::axypbz(Space& space, Index n, Value a, const Value* x, const Value* y,
                                              Value b, Value* z) {
  using namespace vops;
  if (isZero(b)) {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { z[i] = mul(mul(a, x[i]), y[i]); });
  } else {
    spm::parallel_for(range(space, n),
                      QUARN_LAMBDA(Index i) { z[i] = add(mul(mul(a, x[i]), y[i]), mul(b, z[i])); });
  }
}

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::axpbypcz(Space& space, Index n, Value a, const Value* x, Value b,
                                                const Value* y, Value c, Value* z) {
  using namespace vops;
  if (isZero(c)) {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { z[i] = add(mul(a, x[i]), mul(b, y[i])); });
  } else {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) {
      z[i] = add(add(mul(a, x[i]), mul(b, y[i])), mul(c, z[i]));
    });
  }
}

// ---- Reciprocal and power ----------------------------------------------------

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::reciprocal(Space& space, Index n, Value a, Value* x) {
  using namespace vops;
  if (isZero(a)) {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { x[i] = Value(); });
  } else {
    // A zero entry becomes a: no division, so no infinity, NaN or integer fault.
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { x[i] = isZero(x[i]) ? a : div(a, x[i]); });
  }
}

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::pow(Space& space, Index n, Value p, Value* x) {
  spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { x[i] = vops::power(x[i], p); });
}

// ---- Real and imaginary parts ------------------------------------------------

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::get_real(Space& space, Index n, const Value* x, Real* y) {
  spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { y[i] = real(x[i]); });
}

template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::get_imag(Space& space, Index n, const Value* x, Real* y) {
  if constexpr (IsComplex<Value>::value) {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { y[i] = x[i].im; });
  } else {
    spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) { y[i] = Real(); });  // x is not read
  }
}

// A null re or im gives zero parts; z[i].re is written before z[i].im.
template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::create_complex(Space& space, Index n, const Value* re, const Value* im,
                                                      Complex<Value>* z) {
  spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) {
    z[i].re = re != nullptr ? re[i] : Value();
    z[i].im = im != nullptr ? im[i] : Value();
  });
}

// ---- Indices of non-zero entries: a single task ------------------------------

// The whole ascending scan is one body, run for index 0 of the range [0, 1): on
// the calling thread, or by one GPU thread of one block of 512 (also when n <= 0,
// which writes a count of 0).
template <class Value, class Index, class Space>
void BlasOpsImpl<Value, Index, Space>::get_nonzero_indices(Space& space, Index n, const Value* x, Index* count,
                                                           Index* indices) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    Index k = 0;
    for (Index j = 0; j < n; ++j) {
      if (vops::isZero(x[j])) continue;
      if (indices != nullptr) indices[k] = j;
      ++k;
    }
    *count = k;
  });
}

// ---- Reductions: kernel bodies folding element i into a partial -------------

// Sum of conj(x[i]) y[i]: the first argument is the conjugated one.
template <class Value, class Index, class Space>
Value BlasOpsImpl<Value, Index, Space>::dot(Space& space, Index n, const Value* x, const Value* y) {
  using namespace vops;
  Value result = Value();
  spm::parallel_reduce(range(space, n), QUARN_LAMBDA(Index i, Value& acc) { acc = add(acc, mul(conj(x[i]), y[i])); },
                       spm::Sum<Value, Space>{&result, Value()});
  return result;
}

template <class Value, class Index, class Space>
Value BlasOpsImpl<Value, Index, Space>::dotu(Space& space, Index n, const Value* x, const Value* y) {
  using namespace vops;
  Value result = Value();
  spm::parallel_reduce(range(space, n), QUARN_LAMBDA(Index i, Value& acc) { acc = add(acc, mul(x[i], y[i])); },
                       spm::Sum<Value, Space>{&result, Value()});
  return result;
}

// Sum of |x[i]|^p without a root; p == 1 and p == 2 (exact comparisons, so a NaN
// p takes the general rule) have bodies of their own that never call pow.
template <class Value, class Index, class Space>
RealType<Value> BlasOpsImpl<Value, Index, Space>::abs_sum(Space& space, Index n, const Value* x, Real p) {
  using namespace vops;
  Real result = Real();
  const spm::Sum<Real, Space> sum{&result, Real()};
  if (p == Real(1)) {
    spm::parallel_reduce(range(space, n), QUARN_LAMBDA(Index i, Real& acc) { acc = add(acc, magnitude(x[i])); },
                         sum);
  } else if (p == Real(2)) {
    spm::parallel_reduce(range(space, n),
                         QUARN_LAMBDA(Index i, Real& acc) { acc = add(acc, squaredMagnitude(x[i])); }, sum);
  } else {
    spm::parallel_reduce(range(space, n),
                         QUARN_LAMBDA(Index i, Real& acc) { acc = addPower(acc, magnitude(x[i]), p); }, sum);
  }
  return result;
}

// Largest |x[i]|, starting from the lowest finite value of R (the result for an
// empty range). A larger magnitude replaces the partial, an equal one does not;
// a NaN magnitude replaces it and stays, as it does in spm::Max's join, so a
// NaN anywhere makes the result NaN.
template <class Value, class Index, class Space>
RealType<Value> BlasOpsImpl<Value, Index, Space>::abs_max(Space& space, Index n, const Value* x) {
  using namespace vops;
  Real result = Real();
  spm::parallel_reduce(range(space, n), QUARN_LAMBDA(Index i, Real& acc) {
        acc = maxKeepingNaN(acc, magnitude(x[i]));
      },
      spm::Max<Real, Space>{&result, std::numeric_limits<Real>::lowest()});
  return result;
}

// Sum of |x[i] / s|^2. Dividing (not multiplying by 1 / s, which overflows for
// a subnormal s) keeps each quotient within [0, 1] when s is the largest |x[i]|.
template <class Value, class Index, class Space>
RealType<Value> BlasOpsImpl<Value, Index, Space>::scaled_square_sum(Space& space, Index n, const Value* x,
                                                                     Real s) {
  using namespace vops;
  Real result = Real();
  spm::parallel_reduce(range(space, n), QUARN_LAMBDA(Index i, Real& acc) {
        acc = add(acc, squaredMagnitude(divideParts(x[i], s)));
      },
      spm::Sum<Real, Space>{&result, Real()});
  return result;
}

}  // namespace quarn
