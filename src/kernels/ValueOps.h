// The arithmetic of one value type as kernel bodies use it, callable on the host
// and on the GPU, so a body is written once for int, long, float, double and
// both complex types:
// - int and long wrap around in their own type (two's complement, no undefined
//   overflow), and a conversion from double saturates, as the GPU's does;
// - float and double are IEEE arithmetic, float never widened to double;
// - complex values use the formulas of Complex.h.
#pragma once

#include <math.h>

#include <limits>
#include <type_traits>

#include "kernels/Complex.h"

namespace quarn {
namespace vops {

// Sum and product in the type. Operand order is kept: on the GPU it decides
// which product of a complex product is fused.
template <class V>
QUARN_HOST_DEVICE inline V add(const V& a, const V& b) {
  return a + b;
}
template <class V>
QUARN_HOST_DEVICE inline V mul(const V& a, const V& b) {
  return a * b;
}
QUARN_HOST_DEVICE inline int add(int a, int b) {
  return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
QUARN_HOST_DEVICE inline long add(long a, long b) {
  return static_cast<long>(static_cast<unsigned long>(a) + static_cast<unsigned long>(b));
}
QUARN_HOST_DEVICE inline int mul(int a, int b) {
  return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
}
QUARN_HOST_DEVICE inline long mul(long a, long b) {
  return static_cast<long>(static_cast<unsigned long>(a) * static_cast<unsigned long>(b));
}

// Difference and sign change in the type. Integers wrap, so the lowest value
// negates to itself; a complex sign change flips each part on its own.
template <class V>
QUARN_HOST_DEVICE inline V sub(const V& a, const V& b) {
  return a - b;
}
template <class V>
QUARN_HOST_DEVICE inline V neg(const V& a) {
  return -a;
}
QUARN_HOST_DEVICE inline int sub(int a, int b) {
  return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}
QUARN_HOST_DEVICE inline long sub(long a, long b) {
  return static_cast<long>(static_cast<unsigned long>(a) - static_cast<unsigned long>(b));
}
QUARN_HOST_DEVICE inline int neg(int a) { return sub(0, a); }
QUARN_HOST_DEVICE inline long neg(long a) { return sub(0L, a); }

// Quotient a / b for b not zero. Integers truncate toward zero; the one quotient
// they cannot hold, the lowest value divided by -1, wraps to the lowest value
// (the host would otherwise trap).
template <class V>
QUARN_HOST_DEVICE inline V div(const V& a, const V& b) {
  return a / b;
}
QUARN_HOST_DEVICE inline int div(int a, int b) { return b == -1 ? mul(a, -1) : a / b; }
QUARN_HOST_DEVICE inline long div(long a, long b) { return b == -1 ? mul(a, -1L) : a / b; }

// The zero test of every kernel: == 0, so -0.0 is zero and NaN is not; a complex
// value is zero when both parts are.
template <class V>
QUARN_HOST_DEVICE inline bool isZero(const V& v) {
  return v == V();
}

template <class T>
QUARN_HOST_DEVICE inline bool isNaN(const T& v) {
  if constexpr (std::is_floating_point<T>::value) {
    return v != v;
  } else {
    return false;
  }
}

// The larger of a running maximum and a new value; a NaN value sticks, so a
// NaN-poisoned vector or row cannot report a finite maximum.
template <class R>
QUARN_HOST_DEVICE inline R maxKeepingNaN(R acc, R v) {
  return v > acc || isNaN(v) ? v : acc;
}

// |v| in the real type: the integer's (wrapping) magnitude, the float's with the
// sign bit cleared, the complex modulus (scaled, Complex.h).
template <class V>
QUARN_HOST_DEVICE inline RealType<V> magnitude(const V& v) {
  return abs(v);
}

// |v|^2 in the real type: v v for real values (wrapping for integers), re re + im im
// for complex ones.
template <class V>
QUARN_HOST_DEVICE inline V squaredMagnitude(const V& v) {
  return mul(v, v);
}
template <class T>
QUARN_HOST_DEVICE inline T squaredMagnitude(const Complex<T>& v) {
  return abs2(v);
}

// v / s for a real s; a complex value's parts are divided on their own, so no
// complex quotient (and no modulus) is formed.
template <class V>
QUARN_HOST_DEVICE inline V divideParts(const V& v, const V& s) {
  return div(v, s);
}
template <class T>
QUARN_HOST_DEVICE inline Complex<T> divideParts(const Complex<T>& v, const T& s) {
  return Complex<T>(v.re / s, v.im / s);
}

// double to an integer type, truncated toward zero. Values beyond the type
// saturate to its lowest or highest value and NaN gives 0, as the GPU's
// conversion does, so the two backends agree where C++ leaves it undefined.
template <class I>
QUARN_HOST_DEVICE inline I truncateTo(double w) {
  constexpr double kBound = -static_cast<double>(std::numeric_limits<I>::min());  // 2^31 or 2^63, exact
  if (w != w) return 0;
  if (w >= kBound) return std::numeric_limits<I>::max();
  if (w <= -kBound) return std::numeric_limits<I>::min();
  return static_cast<I>(w);
}

// The real functions of one precision: float never goes through double.
template <class T>
struct RealMath;
template <>
struct RealMath<float> {
  QUARN_HOST_DEVICE static float pow(float x, float p) { return ::powf(x, p); }
  QUARN_HOST_DEVICE static float exp(float x) { return ::expf(x); }
  QUARN_HOST_DEVICE static float log(float x) { return ::logf(x); }
  QUARN_HOST_DEVICE static float atan2(float y, float x) { return ::atan2f(y, x); }
  QUARN_HOST_DEVICE static float cos(float x) { return ::cosf(x); }
  QUARN_HOST_DEVICE static float sin(float x) { return ::sinf(x); }
  QUARN_HOST_DEVICE static float floor(float x) { return ::floorf(x); }
  QUARN_HOST_DEVICE static float sqrt(float x) { return ::sqrtf(x); }
};
template <>
struct RealMath<double> {
  QUARN_HOST_DEVICE static double pow(double x, double p) { return ::pow(x, p); }
  QUARN_HOST_DEVICE static double exp(double x) { return ::exp(x); }
  QUARN_HOST_DEVICE static double log(double x) { return ::log(x); }
  QUARN_HOST_DEVICE static double atan2(double y, double x) { return ::atan2(y, x); }
  QUARN_HOST_DEVICE static double cos(double x) { return ::cos(x); }
  QUARN_HOST_DEVICE static double sin(double x) { return ::sin(x); }
  QUARN_HOST_DEVICE static double floor(double x) { return ::floor(x); }
  QUARN_HOST_DEVICE static double sqrt(double x) { return ::sqrt(x); }
};

// Whether x x, rounded to square, lost nothing to the ends of the range: x is
// 0 or its square a normal number.
template <class T>
QUARN_HOST_DEVICE inline bool squareInRange(T x, T square) {
  return x == T(0) || isNormalNumber(square);
}

// sqrt((a a + b b) + c c), the length of a plane rotation's vector (c = 0 for
// two terms), for float and double. Where each square is 0 or a normal number
// and the sum is finite, it is that formula, bit for bit. Elsewhere it is the
// same formula of a, b and c scaled by the power of two 2^e at or below their
// largest magnitude, then times 2^e: a length the type can hold neither
// overflows nor underflows, and where both forms stay normal they agree bit for
// bit, as scaling by a power of two is exact. Operands that are all 0, or with
// an infinite or NaN one, take the plain formula (infinity or NaN).
template <class T>
QUARN_HOST_DEVICE inline T scaledHypot(T a, T b, T c) {
  const T aa = a * a, bb = b * b, cc = c * c;
  const T sum = (aa + bb) + cc;
  if (squareInRange(a, aa) && squareInRange(b, bb) && squareInRange(c, cc) && sum <= PowerOfTwo<T>::largest()) {
    return RealMath<T>::sqrt(sum);
  }
  const T m = largerMagnitude(largerMagnitude(a, b), c);
  if (!(m > T(0) && m <= PowerOfTwo<T>::largest())) return RealMath<T>::sqrt(sum);
  using P = PowerOfTwo<T>;
  const int e = P::exponent(m);
  const T x = P::scale(a, -e), y = P::scale(b, -e), z = P::scale(c, -e);
  return P::scale(RealMath<T>::sqrt((x * x + y * y) + z * z), e);
}
// sqrt(a a + b b), as scaledHypot(a, b, 0).
template <class T>
QUARN_HOST_DEVICE inline T scaledHypot(T a, T b) {
  return scaledHypot(a, b, T(0));
}

// x to the power p, for the pow kernel: the C library's pow (powf for float);
// integers go through double and truncate back.
QUARN_HOST_DEVICE inline float power(float x, float p) { return RealMath<float>::pow(x, p); }
QUARN_HOST_DEVICE inline double power(double x, double p) { return RealMath<double>::pow(x, p); }
QUARN_HOST_DEVICE inline int power(int x, int p) {
  return truncateTo<int>(RealMath<double>::pow(static_cast<double>(x), static_cast<double>(p)));
}
QUARN_HOST_DEVICE inline long power(long x, long p) {
  return truncateTo<long>(RealMath<double>::pow(static_cast<double>(x), static_cast<double>(p)));
}

// x^e for an integral e, by repeated multiplication (square and multiply): x^2 is
// exactly x x, so real entries square to real squares. A negative e gives the
// quotient 1 / x^|e|, and e = 0 gives (1, 0).
template <class T>
QUARN_HOST_DEVICE inline Complex<T> integralPower(const Complex<T>& x, T e) {
  T k = e < 0 ? -e : e;
  Complex<T> result(1), square = x;
  bool empty = true;
  while (k > 0) {
    const T half = RealMath<T>::floor(k / 2);
    if (k != 2 * half) {
      result = empty ? square : result * square;
      empty = false;
    }
    k = half;
    if (k > 0) square = square * square;
  }
  return e < 0 ? Complex<T>(1) / result : result;
}

// x^p: exact repeated multiplication for a real integral p, 0 for x = 0 when p
// has a positive real part, otherwise the principal value exp(p log x) with
// log x = (log |x|, arg x).
template <class T>
QUARN_HOST_DEVICE inline Complex<T> power(const Complex<T>& x, const Complex<T>& p) {
  using M = RealMath<T>;
  const bool finite = p.re - p.re == 0;
  if (p.im == 0 && finite && M::floor(p.re) == p.re) return integralPower(x, p.re);
  if (isZero(x) && p.re > 0) return Complex<T>();
  const Complex<T> w = p * Complex<T>(M::log(abs(x)), M::atan2(x.im, x.re));
  const T scale = M::exp(w.re);
  // A real w gives a real result, also when the scale overflows (inf 0 is NaN).
  return Complex<T>(scale * M::cos(w.im), w.im == 0 ? w.im : scale * M::sin(w.im));
}

// One step of abs_sum's general rule: acc + |x|^p. For integers the running sum
// itself passes through double and is truncated back at every element.
QUARN_HOST_DEVICE inline float addPower(float acc, float m, float p) { return acc + RealMath<float>::pow(m, p); }
QUARN_HOST_DEVICE inline double addPower(double acc, double m, double p) {
  return acc + RealMath<double>::pow(m, p);
}
QUARN_HOST_DEVICE inline int addPower(int acc, int m, int p) {
  return truncateTo<int>(static_cast<double>(acc) +
                         RealMath<double>::pow(static_cast<double>(m), static_cast<double>(p)));
}
QUARN_HOST_DEVICE inline long addPower(long acc, long m, long p) {
  return truncateTo<long>(static_cast<double>(acc) +
                          RealMath<double>::pow(static_cast<double>(m), static_cast<double>(p)));
}

}  // namespace vops
}  // namespace quarn
