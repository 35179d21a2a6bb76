// The x a Krylov solve returns where it ends above its tolerance: of the x it
// offered, the one with the smallest measured value (||b - A x||, or MINRES's
// own quantity). Offers are the start, each x whose value the solve measured
// (a failed claim, a cycle end, a check) and, for recurrences that may never
// claim, x where the recurrence's estimate has halved since the last such
// offer, so a solve copies x a few dozen times at most whatever its length.
// One vector holds the kept copy; a zero start needs none.
#pragma once

#include <cmath>
#include <functional>
#include <utility>

namespace quarn {

template <class Vector, class Real>
class BestIterate {
 public:
  // The solve's measured value of an x (one product, or two with MINRES's P).
  using Measure = std::function<Real(const Vector&)>;

  // The start x0 (zero: all zero, kept without a copy) with its measured
  // value; measure serves the offers that need a value measured.
  void start(const Vector& x0, bool zero, Real value, Measure measure) {
    measure_ = std::move(measure);
    zeroStart_ = zero;
    copy_ = !zero;
    if (copy_) x0.deepCopy(kept_);
    startValue_ = value_ = mark_ = value;
    measured_ = point_ = true;
    at_ = 0;
  }
  // Another measure, and the start's value in it (MINRES measures its own
  // quantity, whose value at x0 its first estimate gives).
  void remeasure(Measure measure) { measure_ = std::move(measure); }
  void restateStart(Real value) { startValue_ = value_ = mark_ = value; }

  // x after iteration k, whose value was measured: kept when smaller than the
  // kept x's (an estimated copy is measured first).
  void offerMeasured(int k, const Vector& x, Real value) {
    settle();
    if (smaller(value, value_)) keep(k, x, value, true, true);
    if (value < mark_) mark_ = value;
  }

  // x after iteration k, with the recurrence's estimate of its value: where
  // the estimate has halved since the last counted offer, x is copied. A kept
  // x whose value was measured (not the zero start) gives way only to one
  // measured smaller, so an estimate that has left b - A x cannot displace it.
  void offerEstimate(int k, const Vector& x, Real estimate) {
    if (!(estimate <= mark_ / 2)) return;
    mark_ = estimate;
    if (point_ && copy_) {
      const Real value = measure_(x);
      if (smaller(value, value_)) keep(k, x, value, true, false);
      return;
    }
    keep(k, x, estimate, false, false);
  }

  // Where the solve ends above its tolerance after k iterations, with
  // finalValue measured for its x: x becomes the offered x of the smallest
  // measured value (the zero start too). Returns that value; at is its
  // iteration.
  Real finish(Vector& x, int k, Real finalValue, int& at) {
    if (!measured_) value_ = at_ == k ? finalValue : measure_(kept_);
    measured_ = true;
    Real value = finalValue;
    at = k;
    if (smaller(value_, value)) {
      if (copy_) {
        kept_.deepCopy(x);
      } else {
        x.fill(0);
      }
      value = value_;
      at = at_;
    }
    if (zeroStart_ && copy_ && smaller(startValue_, value)) {
      x.fill(0);
      value = startValue_;
      at = 0;
    }
    return value;
  }

 private:
  // a < b, where a NaN is larger than any number.
  static bool smaller(Real a, Real b) {
    return a < b || (std::isnan(static_cast<double>(b)) && !std::isnan(static_cast<double>(a)));
  }
  void settle() {
    if (!measured_) value_ = measure_(kept_);
    measured_ = true;
  }
  void keep(int k, const Vector& x, Real value, bool measured, bool point) {
    x.deepCopy(kept_);
    copy_ = true;
    value_ = value;
    measured_ = measured;
    point_ = point;
    at_ = k;
  }

  Measure measure_;
  Vector kept_;
  bool copy_ = false;       // kept_ holds the kept x; otherwise it is the zero start
  bool measured_ = true;    // value_ was measured, not estimated
  bool point_ = true;       // the kept x came from a measured offer (or is the start)
  bool zeroStart_ = false;  // x0 was zero: it stays a candidate without a copy
  Real startValue_ = 0;
  Real value_ = 0;
  Real mark_ = 0;  // the estimate (or measured value) an estimate offer must halve
  int at_ = 0;
};

}  // namespace quarn
