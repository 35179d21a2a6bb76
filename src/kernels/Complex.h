// The library's complex number: two fields, re then im, so an array of n values
// is the 2n numbers re0, im0, re1, im1, ... Every operation is inline and
// callable from host code and GPU kernels alike, and each is evaluated exactly
// as its formula reads (Complex<float> never widens to double).
//
// Complex<int>, Complex<long> and Complex<Complex<T>> are plain pairs (outputs
// of create_complex): only construction and the fields are used on them.
#pragma once

#include <float.h>
#include <math.h>

#include "utils/DeviceAnnotations.h"

namespace quarn {

// Scaling by powers of two in one precision, for the paths that take another
// way where squares would overflow or underflow: x 2^e is exact while it stays
// a normal number, so a formula of scaled values gives the plain formula's
// result times the scale wherever neither leaves the normal range.
template <class T>
struct PowerOfTwo;
template <>
struct PowerOfTwo<float> {
  QUARN_HOST_DEVICE static constexpr float smallestNormal() { return FLT_MIN; }
  QUARN_HOST_DEVICE static constexpr float largest() { return FLT_MAX; }
  // e with 2^e <= |x| < 2^(e+1), also for a subnormal x; x finite and not 0.
  QUARN_HOST_DEVICE static int exponent(float x) { return ::ilogbf(x); }
  QUARN_HOST_DEVICE static float scale(float x, int e) { return ::scalbnf(x, e); }
};
template <>
struct PowerOfTwo<double> {
  QUARN_HOST_DEVICE static constexpr double smallestNormal() { return DBL_MIN; }
  QUARN_HOST_DEVICE static constexpr double largest() { return DBL_MAX; }
  QUARN_HOST_DEVICE static int exponent(double x) { return ::ilogb(x); }
  QUARN_HOST_DEVICE static double scale(double x, int e) { return ::scalbn(x, e); }
};

// Whether x is a normal number (not 0, subnormal, infinite or NaN); x >= 0.
template <class T>
QUARN_HOST_DEVICE inline bool isNormalNumber(T x) {
  return x >= PowerOfTwo<T>::smallestNormal() && x <= PowerOfTwo<T>::largest();
}

// The larger of |a| and |b|, NaN when either is.
template <class T>
QUARN_HOST_DEVICE inline T largerMagnitude(T a, T b) {
  const T ma = a < 0 ? -a : a, mb = b < 0 ? -b : b;
  return ma > mb || ma != ma ? ma : mb;
}

template <class T>
struct Complex {
  T re;
  T im;

  QUARN_HOST_DEVICE constexpr Complex() : re(0), im(0) {}
  // A real value used where a complex one is needed is (r, 0).
  QUARN_HOST_DEVICE constexpr Complex(const T& r) : re(r), im(0) {}
  QUARN_HOST_DEVICE constexpr Complex(const T& r, const T& i) : re(r), im(i) {}
  // Between precisions each part converts on its own.
  template <class U>
  QUARN_HOST_DEVICE explicit constexpr Complex(const Complex<U>& z)
      : re(static_cast<T>(z.re)), im(static_cast<T>(z.im)) {}

  // Hidden friends, so a real or an integer literal converts on either side.
  QUARN_HOST_DEVICE friend Complex operator+(const Complex& p, const Complex& q) {
    return Complex(p.re + q.re, p.im + q.im);
  }
  QUARN_HOST_DEVICE friend Complex operator-(const Complex& p, const Complex& q) {
    return Complex(p.re - q.re, p.im - q.im);
  }
  QUARN_HOST_DEVICE friend Complex operator-(const Complex& p) { return Complex(-p.re, -p.im); }
  QUARN_HOST_DEVICE friend Complex operator*(const Complex& p, const Complex& q) {
    return Complex(p.re * q.re - p.im * q.im, p.re * q.im + p.im * q.re);
  }
  QUARN_HOST_DEVICE friend Complex operator*(const Complex& p, const T& s) { return Complex(p.re * s, p.im * s); }
  QUARN_HOST_DEVICE friend Complex operator*(const T& s, const Complex& p) { return Complex(p.re * s, p.im * s); }
  // The product with conj(q), scaled by one correctly rounded reciprocal of |q|^2.
  // Where |q|^2 is not a normal number (|q| beyond about 1.8e19 in float and
  // 1.3e154 in double, or so small that the square underflows), q is scaled
  // first (scaledQuotient), so a quotient the type can hold is not lost to
  // 0, infinity or NaN. A q of 0, or with an infinite or NaN part, keeps the
  // plain formula.
  QUARN_HOST_DEVICE friend Complex operator/(const Complex& p, const Complex& q) {
    const T d = q.re * q.re + q.im * q.im;
    if (!isNormalNumber(d)) {
      const T m = largerMagnitude(q.re, q.im);
      if (m > T(0) && m <= PowerOfTwo<T>::largest()) return scaledQuotient(p, q, m);
    }
    const T s = T(1) / d;
    return Complex((p.re * q.re + p.im * q.im) * s, (p.im * q.re - p.re * q.im) * s);
  }
  QUARN_HOST_DEVICE friend Complex operator/(const Complex& p, const T& s) { return Complex(p.re / s, p.im / s); }
  // IEEE comparison of both parts: -0 is zero, a NaN part makes the value non-zero.
  QUARN_HOST_DEVICE friend bool operator==(const Complex& p, const Complex& q) {
    return p.re == q.re && p.im == q.im;
  }
  QUARN_HOST_DEVICE friend bool operator!=(const Complex& p, const Complex& q) { return !(p == q); }

  QUARN_HOST_DEVICE Complex& operator+=(const Complex& q) { return *this = *this + q; }
  QUARN_HOST_DEVICE Complex& operator-=(const Complex& q) { return *this = *this - q; }
  QUARN_HOST_DEVICE Complex& operator*=(const Complex& q) { return *this = *this * q; }
  QUARN_HOST_DEVICE Complex& operator/=(const Complex& q) { return *this = *this / q; }

 private:
  // p / q as (p 2^-f) / (q 2^-e) times 2^(f-e), with 2^e <= m = max(|q.re|,
  // |q.im|) < 2^(e+1) and 2^f likewise for p (f = 0 for a p of 0, infinity or
  // NaN). The scaled divisor c has |c|^2 in [1, 8), so 1 / c = conj(c) / |c|^2
  // has a modulus of at most 1 and the scaled quotient one below 3: only the
  // last scaling rounds, and only where the quotient itself is subnormal or
  // beyond the type. m is finite and not 0.
  QUARN_HOST_DEVICE static Complex scaledQuotient(const Complex& p, const Complex& q, T m) {
    using P = PowerOfTwo<T>;
    const int e = P::exponent(m);
    const T mp = largerMagnitude(p.re, p.im);
    const int f = mp > T(0) && mp <= P::largest() ? P::exponent(mp) : 0;
    const T cr = P::scale(q.re, -e), ci = P::scale(q.im, -e);
    const T ar = P::scale(p.re, -f), ai = P::scale(p.im, -f);
    const T s = T(1) / (cr * cr + ci * ci);
    const T wr = cr * s, wi = ci * s;  // 1 / c = (wr, -wi)
    return Complex(P::scale(ar * wr + ai * wi, f - e), P::scale(ai * wr - ar * wi, f - e));
  }
};

// The real type of a value type: T itself, or the part type of Complex<T>.
template <class T>
struct RealTypeOf {
  using type = T;
};
template <class T>
struct RealTypeOf<Complex<T>> {
  using type = T;
};
template <class T>
using RealType = typename RealTypeOf<T>::type;

template <class T>
struct IsComplex {
  static constexpr bool value = false;
};
template <class T>
struct IsComplex<Complex<T>> {
  static constexpr bool value = true;
};

// Conjugate: the imaginary part changes sign, so conj((a, 0)) is (a, -0).
template <class T>
QUARN_HOST_DEVICE inline Complex<T> conj(const Complex<T>& z) {
  return Complex<T>(z.re, -z.im);
}
// Real values are their own conjugates.
QUARN_HOST_DEVICE inline int conj(int x) { return x; }
QUARN_HOST_DEVICE inline long conj(long x) { return x; }
QUARN_HOST_DEVICE inline float conj(float x) { return x; }
QUARN_HOST_DEVICE inline double conj(double x) { return x; }

// Squared modulus a*a + b*b, unscaled.
template <class T>
QUARN_HOST_DEVICE inline T abs2(const Complex<T>& z) {
  return z.re * z.re + z.im * z.im;
}

// Modulus: the maths library's hypot (hypotf for float, on both backends), which
// scales, so no intermediate overflows or underflows: |(3e19, 4e19)| is 5e19 in
// float and |(1e-200, 0)| is 1e-200 in double; only a modulus beyond the type is
// infinite. As C's cabs, an infinite part gives infinity even beside a NaN part;
// any other NaN part gives NaN. Accurate to the library's hypot (within an ulp or
// two), where the unscaled sqrt(re re + im im) was correctly rounded.
QUARN_HOST_DEVICE inline float abs(const Complex<float>& z) { return ::hypotf(z.re, z.im); }
QUARN_HOST_DEVICE inline double abs(const Complex<double>& z) { return ::hypot(z.re, z.im); }
// Magnitudes of real values. Integer negation wraps (|INT_MIN| is INT_MIN)
// instead of being undefined.
QUARN_HOST_DEVICE inline int abs(int x) { return x < 0 ? static_cast<int>(0u - static_cast<unsigned>(x)) : x; }
QUARN_HOST_DEVICE inline long abs(long x) {
  return x < 0 ? static_cast<long>(0ul - static_cast<unsigned long>(x)) : x;
}
QUARN_HOST_DEVICE inline float abs(float x) { return ::fabsf(x); }
QUARN_HOST_DEVICE inline double abs(double x) { return ::fabs(x); }

// Real and imaginary parts; a real value is its own real part, with 0 imaginary.
template <class T>
QUARN_HOST_DEVICE inline T real(const Complex<T>& z) {
  return z.re;
}
template <class T>
QUARN_HOST_DEVICE inline T imag(const Complex<T>& z) {
  return z.im;
}
template <class T>
QUARN_HOST_DEVICE inline T real(const T& x) {
  return x;
}
template <class T>
QUARN_HOST_DEVICE inline T imag(const T&) {
  return T(0);
}

}  // namespace quarn
