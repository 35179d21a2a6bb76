// The x a Krylov solve returns where it ends above its tolerance: of the x it
// offered, the one with the smallest measured value (||b - A x||, or MINRES's
// own quantity). Offers are the start, each x whose value the solve measured
// (a failed claim, a cycle end, a check) and, for recurrences that may never
// claim, x where the recurrence's estimate has halved since the last such
// offer, so a solve copies x a few dozen times at most whatever its length.
//
// The class also keeps the solve's one record of its smallest measured value
// and where it was measured, which the stop rules read. One vector holds the
// kept copy; a zero start needs none.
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
    kept_ = zero ? Kept::kZeroStart : Kept::kMeasured;
    if (!zero) x0.deepCopy(copy_);
    smallest_ = mark_ = value;
    smallestAt_ = 0;
  }
  // Another measure, and the start's value in it (MINRES measures its own
  // quantity, whose value at x0 its first estimate gives). Before any offer.
  void remeasure(Measure measure) { measure_ = std::move(measure); }
  void restateStart(Real value) { smallest_ = mark_ = value; }

  // The iteration of the x of the smallest value measured so far (0: the
  // start), and that value.
  int smallestAt() const { return smallestAt_; }
  Real smallest() const { return smallest_; }

  // x after iteration k, whose value was measured: kept when smaller than
  // every value measured before (an estimated copy is measured first).
  // Returns whether it was: a new smallest measured value.
  bool offerMeasured(int k, const Vector& x, Real value) {
    settle(k, value);
    if (value < mark_) mark_ = value;
    if (!smaller(value, smallest_)) return false;
    keepMeasured(k, x, value);
    return true;
  }

  // x after iteration k, with the recurrence's estimate of its value: where
  // the estimate has halved since the last counted offer, x is a candidate.
  // Until a measured x is kept, the copy is taken on the estimate's word (the
  // zero start stays a candidate beside it); after, x is measured and kept
  // only when smaller, so an estimate that has left b - A x cannot displace a
  // measured x.
  void offerEstimate(int k, const Vector& x, Real estimate) {
    if (!(estimate <= mark_ / 2)) return;
    mark_ = estimate;
    if (kept_ == Kept::kMeasured) {
      const Real value = measure_(x);
      if (smaller(value, smallest_)) keepMeasured(k, x, value);
      return;
    }
    x.deepCopy(copy_);
    kept_ = Kept::kEstimated;
    copyAt_ = k;
  }

  // Where the solve ends above its tolerance with x the iterate of iteration
  // xAt, whose value finalValue was measured: x becomes the offered x of the
  // smallest measured value, where that is smaller than finalValue. Returns
  // the returned x's value; at is its iteration.
  Real finish(Vector& x, int xAt, Real finalValue, int& at) {
    settle(xAt, finalValue);
    at = xAt;
    if (!smaller(smallest_, finalValue)) return finalValue;
    if (kept_ == Kept::kMeasured) {
      copy_.deepCopy(x);
    } else {
      x.fill(0);
    }
    at = smallestAt_;
    return smallest_;
  }

 private:
  // What the record of the smallest value points at: the zero start (no
  // copy), or the copy, measured; or the zero start still, beside a copy
  // taken on its estimate that has not been measured.
  enum class Kept { kZeroStart, kMeasured, kEstimated };

  // a < b, where a NaN is larger than any number.
  static bool smaller(Real a, Real b) {
    return a < b || (std::isnan(static_cast<double>(b)) && !std::isnan(static_cast<double>(a)));
  }
  // Measures an estimated copy (where it is the x of iteration k, whose
  // value is given) and keeps it only where it beats the record; otherwise
  // the record stays with the zero start.
  void settle(int k, Real valueAtK) {
    if (kept_ != Kept::kEstimated) return;
    const Real value = copyAt_ == k ? valueAtK : measure_(copy_);
    kept_ = Kept::kZeroStart;
    if (smaller(value, smallest_)) {
      kept_ = Kept::kMeasured;
      smallest_ = value;
      smallestAt_ = copyAt_;
    }
  }
  void keepMeasured(int k, const Vector& x, Real value) {
    x.deepCopy(copy_);
    kept_ = Kept::kMeasured;
    smallest_ = value;
    smallestAt_ = k;
  }

  Measure measure_;
  Vector copy_;
  Kept kept_ = Kept::kZeroStart;
  int copyAt_ = 0;  // the iteration of an estimated copy
  Real smallest_ = 0;
  int smallestAt_ = 0;
  Real mark_ = 0;  // the estimate (or measured value) an estimate offer must halve
};

}  // namespace quarn
