// The library's complex number: two fields, re then im, so an array of n values
// is the 2n numbers re0, im0, re1, im1, ... Every operation is inline and
// callable from host code and GPU kernels alike, and each is evaluated exactly
// as its formula reads (Complex<float> never widens to double).
//
// Complex<int>, Complex<long> and Complex<Complex<T>> are plain pairs (outputs
// of create_complex): only construction and the fields are used on them.
#pragma once

#include <math.h>

#include "utils/DeviceAnnotations.h"

namespace quarn {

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
  QUARN_HOST_DEVICE friend Complex operator/(const Complex& p, const Complex& q) {
    const T s = T(1) / (q.re * q.re + q.im * q.im);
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
