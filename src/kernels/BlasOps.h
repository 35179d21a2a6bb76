// Vector kernels: element-wise operations and reductions on raw arrays of n
// elements in the memory of one device. Every operation takes the device first
// and runs on the host (in contiguous chunks, on the calling thread) or on that
// GPU (one thread per element; the call returns once its results are in
// memory). A HIP or unknown device does nothing, and a reduction then returns
// zero; a GPU missing from the device table is fatal.
//
// Common preconditions: every array holds n elements in the device's memory
// (outputs may be the same array as an input, never a shifted one); n < 1
// touches nothing. Where a scalar "is zero" (== 0, so -0.0 is zero and NaN is
// not; a complex scalar when both parts are), the named array is not read.
// Integers wrap around; complex arithmetic is Complex.h's.
#pragma once

#include "kernels/Complex.h"
#include "utils/Device.h"

namespace quarn {

template <class Value, class Index>
class BlasOps {
 public:
  using Real = RealType<Value>;  // Value itself, or the part type of a complex Value

  // x[i] = a.
  static void fill(const Device& device, Index n, Value a, Value* x);
  // y[i] = x[i], bit for bit.
  static void copy(const Device& device, Index n, const Value* x, Value* y);
  // x[i] = x[i] a; a zero: x[i] = 0 without reading x.
  static void scal(const Device& device, Index n, Value a, Value* x);
  // y[i] = a x[i] + y[i] (x is read even when a is zero).
  static void axpy(const Device& device, Index n, Value a, const Value* x, Value* y);
  // y[i] = a x[i] + b y[i]; b zero: y[i] = a x[i] without reading y.
  static void axpby(const Device& device, Index n, Value a, const Value* x, Value b, Value* y);
  // z[i] = (a x[i] + b y[i]) + z[i], no scalar tested.
  static void axpbypz(const Device& device, Index n, Value a, const Value* x, Value b, const Value* y, Value* z);
  // z[i] = (a x[i]) y[i] + b z[i]; b zero: z is not read.
  static void axypbz(const Device& device, Index n, Value a, const Value* x, const Value* y, Value b, Value* z);
  // z[i] = (a x[i] + b y[i]) + c z[i]; c zero: z is not read.
  static void axpbypcz(const Device& device, Index n, Value a, const Value* x, Value b, const Value* y, Value c,
                       Value* z);
  // x[i] = a / x[i], or a where x[i] is zero; a zero: x[i] = 0 without reading x.
  // Integer quotients truncate (the lowest value / -1 wraps to itself).
  static void reciprocal(const Device& device, Index n, Value a, Value* x);
  // x[i] = x[i]^p: C's pow (powf for float); integers through double, truncated
  // and saturated back (NaN gives 0); complex values by repeated multiplication
  // for a real integral p, 0 for a zero x[i] when p.re > 0, else exp(p log x[i]).
  static void pow(const Device& device, Index n, Value p, Value* x);
  // y[i] = real part of x[i] (x[i] itself for a real Value).
  static void get_real(const Device& device, Index n, const Value* x, Real* y);
  // y[i] = imaginary part of x[i]; for a real Value y[i] = 0 and x is not read (may be null).
  static void get_imag(const Device& device, Index n, const Value* x, Real* y);
  // z[i] = (re[i], im[i]), whole values as parts; a null re or im gives zero parts.
  static void create_complex(const Device& device, Index n, const Value* re, const Value* im, Complex<Value>* z);
  // *count = the number of non-zero x[i] (NaN is non-zero, -0.0 is not), written
  // also for n < 1; their positions in ascending order into indices unless it is
  // null. count and indices are in the device's memory; one sequential scan.
  static void get_nonzero_indices(const Device& device, Index n, const Value* x, Index* count, Index* indices);

  // Reductions: n < 1 gives the start value (0, and for abs_max the lowest finite
  // value of Real). The host sums min(n, omp_get_max_threads()) contiguous
  // partials, the GPU min(n, 256), joined in order: repeatable per backend and
  // thread count, and the two backends may differ in the last bits.
  //
  // Sum of conj(x[i]) y[i]: dot(y, x) is conj(dot(x, y)).
  static Value dot(const Device& device, Index n, const Value* x, const Value* y);
  // Sum of x[i] y[i], unconjugated.
  static Value dotu(const Device& device, Index n, const Value* x, const Value* y);
  // Sum of |x[i]|^p, no root taken (p = 2 gives the squared 2-norm); integers
  // with p other than 1 and 2 add each power in double and truncate every step.
  static Real abs_sum(const Device& device, Index n, const Value* x, Real p);
  // Largest |x[i]| (complex: the scaled modulus); NaN when any modulus is NaN.
  static Real abs_max(const Device& device, Index n, const Value* x);
  // Sum of |x[i] / s|^2, each part of a complex x[i] divided by s on its own: with
  // s the largest |x[i]|, or the power of two within a factor 2 below it, no
  // square overflows and none that matters underflows, for a 2-norm of tiny or
  // huge values. Precondition: s > 0 (integer quotients truncate).
  static Real scaled_square_sum(const Device& device, Index n, const Value* x, Real s);
};

}  // namespace quarn
