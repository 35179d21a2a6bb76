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

// The constants and exact operations of one precision that the paths for the
// ends of the range use. Scaling by a power of two: x 2^e is exact while it
// stays a normal number, so a formula of scaled values gives the plain
// formula's result times the scale wherever neither leaves the normal range.
template <class T>
struct PowerOfTwo;
template <>
struct PowerOfTwo<float> {
  QUARN_HOST_DEVICE static constexpr float smallestNormal() { return FLT_MIN; }
  QUARN_HOST_DEVICE static constexpr float largest() { return FLT_MAX; }
  // The unit roundoff 2^-24: half the distance from 1 to the next value.
  QUARN_HOST_DEVICE static constexpr float unitRoundoff() { return FLT_EPSILON / 2; }
  // e with 2^e <= |x| < 2^(e+1), also for a subnormal x; x finite and not 0.
  QUARN_HOST_DEVICE static int exponent(float x) { return ::ilogbf(x); }
  QUARN_HOST_DEVICE static float scale(float x, int e) { return ::scalbnf(x, e); }
  QUARN_HOST_DEVICE static float magnitude(float x) { return ::fabsf(x); }
};
template <>
struct PowerOfTwo<double> {
  QUARN_HOST_DEVICE static constexpr double smallestNormal() { return DBL_MIN; }
  QUARN_HOST_DEVICE static constexpr double largest() { return DBL_MAX; }
  QUARN_HOST_DEVICE static constexpr double unitRoundoff() { return DBL_EPSILON / 2; }
  QUARN_HOST_DEVICE static int exponent(double x) { return ::ilogb(x); }
  QUARN_HOST_DEVICE static double scale(double x, int e) { return ::scalbn(x, e); }
  QUARN_HOST_DEVICE static double magnitude(double x) { return ::fabs(x); }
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
  // The product with conj(q), scaled by one correctly rounded reciprocal of
  // |q|^2, wherever that formula is safe: |q|^2 and its reciprocal are normal
  // numbers, and B = (|p.re| + |p.im|)(|q.re| + |q.im|), which bounds each part
  // of p conj(q) and is at most twice |p| |q|, lies between twice the smallest
  // normal number and half the largest (or p is 0). So no intermediate
  // overflows and none loses more than an ulp of the quotient to underflow.
  // That holds for all but operands near the ends of the range (|q| beyond
  // about 1e19 or below 1e-19 in float, 1e154 and 1e-154 in double, or |p| |q|
  // outside the normal range). Elsewhere robustQuotient, out of line, gives the
  // quotient the type can hold to a few ulps, or the infinity or zero of IEEE
  // division where it cannot; NaN only from a NaN part, from infinite p and q,
  // or from a q of 0 (as the formula's 0 times an infinite reciprocal).
  // The test reads the operands, not the formula's results, so the quotient
  // does not wait for it and a sweep that divides row after row keeps its pace.
  // Rounding: on the host every product and sum rounds on its own, so the safe
  // path is the formula bit for bit. nvcc fuses a product with the sum that
  // follows it into one multiply-add, so on a GPU that quotient may differ from
  // the host's in the last bit, and for operands at the edge of the test the
  // other path may be taken; both paths meet the same bound on both backends.
  QUARN_HOST_DEVICE friend Complex operator/(const Complex& p, const Complex& q) {
    using P = PowerOfTwo<T>;
    const T d = q.re * q.re + q.im * q.im;
    const T s = T(1) / d;
    const T sizeP = P::magnitude(p.re) + P::magnitude(p.im);
    const T bound = sizeP * (P::magnitude(q.re) + P::magnitude(q.im));
    const bool safe = d >= P::smallestNormal() && s >= P::smallestNormal() &&
                      ((bound >= T(2) * P::smallestNormal() && bound <= P::largest() / T(2)) || sizeP == T(0));
    if (__builtin_expect(safe, 1)) {
      return Complex((p.re * q.re + p.im * q.im) * s, (p.im * q.re - p.re * q.im) * s);
    }
    return robustQuotient(p.re, p.im, q.re, q.im);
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
  // p / q by Smith's method with Baudin and Smith's refinements: the ratio r of
  // the smaller part of q to the larger one replaces |q|^2, p and q are first
  // scaled by powers of two away from the ends of the range (p, q halved
  // beyond half the largest value; multiplied by 2 / u^2, u the unit roundoff,
  // below 2 smallestNormal / u), and the sum of each part is ordered so that
  // an underflowing product does not take the quotient's digits with it. The
  // scale comes back in one last multiplication, the one rounding a quotient
  // outside the normal range takes. A finite p by a q with an infinite part is
  // 0, where the ratio r would be NaN. The parts come one by one, so the caller
  // keeps its operands in registers.
  QUARN_COLD QUARN_HOST_DEVICE static Complex robustQuotient(T pRe, T pIm, T qRe, T qIm) {
    using P = PowerOfTwo<T>;
    Complex p(pRe, pIm), q(qRe, qIm);
    const T half = T(0.5), two = T(2), lift = two / (P::unitRoundoff() * P::unitRoundoff());
    const T big = half * P::largest(), tiny = two * P::smallestNormal() / P::unitRoundoff();
    const T mp = largerMagnitude(p.re, p.im), mq = largerMagnitude(q.re, q.im);
    if (mq > P::largest() && mp <= P::largest()) return Complex();  // finite by infinite
    T scale = T(1);
    if (mp >= big) {
      p = Complex(p.re * half, p.im * half);
      scale *= two;
    }
    if (mq >= big) {
      q = Complex(q.re * half, q.im * half);
      scale *= half;
    }
    if (mp <= tiny) {
      p = Complex(p.re * lift, p.im * lift);
      scale /= lift;
    }
    if (mq <= tiny) {
      q = Complex(q.re * lift, q.im * lift);
      scale *= lift;
    }
    Complex x;
    if (P::magnitude(q.im) <= P::magnitude(q.re)) {
      x = smith(p.re, p.im, q.re, q.im);
    } else {
      // p / q = conj(i conj(p) / (i conj(q))) with i conj(z) = (z.im, z.re).
      x = smith(p.im, p.re, q.im, q.re);
      x.im = -x.im;
    }
    return Complex(x.re * scale, x.im * scale);
  }

  // (a + b i) / (c + d i) for |d| <= |c|: with r = d / c and t = 1 / (c + d r),
  // the parts are (a + b r) t and (b - a r) t.
  QUARN_HOST_DEVICE static Complex smith(T a, T b, T c, T d) {
    const T r = d / c, t = T(1) / (c + d * r);
    return Complex(smithPart(a, b, c, d, r, t), smithPart(b, -a, c, d, r, t));
  }
  // (a + b r) t, grouped as (a + d (b / c)) t where r underflowed to 0 and as
  // a t + (b t) r where only b r did. A d of 0 adds nothing, also where b / c
  // overflows (0 times infinity would turn the part into NaN).
  QUARN_HOST_DEVICE static T smithPart(T a, T b, T c, T d, T r, T t) {
    if (r != T(0)) {
      const T br = b * r;
      return br != T(0) ? (a + br) * t : a * t + (b * t) * r;
    }
    return d != T(0) ? (a + d * (b / c)) * t : a * t;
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
