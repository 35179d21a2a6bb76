// LU factorisation with partial pivoting, its determinant and the inverse from
// its factors, as sequential algorithms on one MatRef. The dense block kernels
// run each of them as a single task, on the host or in one GPU thread.
//
// Conventions (0-based, unlike LAPACK's getrf): ipiv[k] is the row exchanged with
// row k at step k; the info word is -1 after a complete factorisation and k when
// step k met a pivot of magnitude zero.
#pragma once

#include "kernels/Complex.h"
#include "kernels/MatOpsArith.h"
#include "kernels/MatRef.h"

namespace quarn {
namespace denselu {

template <class V, class I, class L>
QUARN_HOST_DEVICE inline void swapRows(const MatRef<V, I, L>& a, I r, I s) {
  for (I j = 0; j < a.cols; ++j) {
    const V t = a(r, j);
    a(r, j) = a(s, j);
    a(s, j) = t;
  }
}

template <class V, class I, class L>
QUARN_HOST_DEVICE inline void swapColumns(const MatRef<V, I, L>& a, I c, I d) {
  for (I i = 0; i < a.rows; ++i) {
    const V t = a(i, c);
    a(i, c) = a(i, d);
    a(i, d) = t;
  }
}

// The row of the largest magnitude in column k from row k down; ties keep the
// upper row and a NaN never wins. The complex magnitude is the scaled modulus, so
// tiny non-zero entries are not mistaken for zero.
template <class V, class I, class L>
QUARN_HOST_DEVICE inline I pivotRow(const MatRef<V, I, L>& a, I k, bool* zero) {
  I p = k;
  auto best = quarn::abs(a(k, k));
  for (I i = k + 1; i < a.rows; ++i) {
    const auto magnitude = quarn::abs(a(i, k));
    if (magnitude > best) {
      best = magnitude;
      p = i;
    }
  }
  *zero = best == 0;
  return p;
}

// Multipliers below pivot k, then the update of the trailing block.
template <class V, class I, class L>
QUARN_HOST_DEVICE inline void eliminate(const MatRef<V, I, L>& a, I k) {
  using namespace matarith;
  const V pivot = a(k, k);
  for (I i = k + 1; i < a.rows; ++i) a(i, k) = div(a(i, k), pivot);
  for (I i = k + 1; i < a.rows; ++i) {
    for (I j = k + 1; j < a.cols; ++j) a(i, j) = sub(a(i, j), mul(a(i, k), a(k, j)));
  }
}

// In-place P A = L U of the rows x cols matrix a, right-looking and unblocked.
// Runs min(rows, cols) steps, so a taller than wide matrix never leaves its
// storage; ipiv needs that many entries. Stops at the first zero pivot.
template <class V, class I, class L>
QUARN_HOST_DEVICE inline void factorize(const MatRef<V, I, L>& a, I* ipiv, I* info) {
  const I steps = a.rows < a.cols ? a.rows : a.cols;
  for (I k = 0; k < steps; ++k) {
    bool zero = false;
    const I p = pivotRow(a, k, &zero);
    ipiv[k] = p;
    if (zero) {
      *info = k;
      return;
    }
    if (p != k) swapRows(a, k, p);
    eliminate(a, k);
  }
  *info = -1;
}

// det = (-1)^(exchanges) * prod U(i, i), accumulated in *det step by step. A zero
// diagonal entry is where a factorisation stopped (its later pivots were never
// written) or a singular U: either way the determinant is 0 and nothing after it
// is read.
template <class V, class I, class L>
QUARN_HOST_DEVICE inline void determinant(const MatRef<const V, I, L>& lu, const I* ipiv, V* det) {
  using namespace matarith;
  V d = V(1);
  *det = d;
  for (I i = 0; i < lu.rows; ++i) {
    const V u = lu(i, i);
    if (u == V(0)) {
      *det = V(0);
      return;
    }
    d = mul(d, u);
    *det = d;
    if (ipiv[i] != i) {
      d = neg(d);
      *det = d;
    }
  }
}

// inv(U) over U, column by column. Column j is rewritten from row 0 down, and row
// i reads only completed columns and the rows of column j not yet rewritten.
template <class V, class I, class L>
QUARN_HOST_DEVICE inline void invertUpper(const MatRef<V, I, L>& a) {
  using namespace matarith;
  for (I j = 0; j < a.rows; ++j) {
    a(j, j) = reciprocal(a(j, j));
    for (I i = 0; i < j; ++i) {
      V s = V(0);
      for (I k = i; k < j; ++k) s = add(s, mul(a(i, k), a(k, j)));
      a(i, j) = mul(neg(a(j, j)), s);
    }
  }
}

// inv(L) over the strict lower triangle (unit diagonal implied, never touched),
// row by row, each row left to right.
template <class V, class I, class L>
QUARN_HOST_DEVICE inline void invertUnitLower(const MatRef<V, I, L>& a) {
  using namespace matarith;
  for (I i = 1; i < a.rows; ++i) {
    for (I c = 0; c < i; ++c) {
      V d = a(i, c);
      for (I k = c + 1; k < i; ++k) d = add(d, mul(a(i, k), a(k, c)));
      a(i, c) = neg(d);
    }
  }
}

// inv(U) inv(L) in place, column by column: column c reads only columns c and
// later, its upper part before its lower part is replaced.
template <class V, class I, class L>
QUARN_HOST_DEVICE inline void multiplyInverseFactors(const MatRef<V, I, L>& a) {
  using namespace matarith;
  const I n = a.rows;
  for (I c = 0; c < n; ++c) {
    for (I r = 0; r <= c; ++r) {
      V e = a(r, c);  // times the unit diagonal of inv(L)
      for (I k = c + 1; k < n; ++k) e = add(e, mul(a(r, k), a(k, c)));
      a(r, c) = e;
    }
    for (I r = c + 1; r < n; ++r) {
      V s = V(0);
      for (I k = r; k < n; ++k) s = add(s, mul(a(r, k), a(k, c)));
      a(r, c) = s;
    }
  }
}

// Replaces the factors of a complete factorisation (info -1) of the n x n matrix
// a by its inverse; any other info word leaves everything untouched.
template <class V, class I, class L>
QUARN_HOST_DEVICE inline void invert(const MatRef<V, I, L>& a, const I* ipiv, const I* info) {
  if (*info != -1 || a.rows < 1) return;
  invertUpper(a);
  invertUnitLower(a);
  multiplyInverseFactors(a);
  // Undo the row exchanges as column exchanges, last step first.
  for (I k = a.rows - 1; k >= 0; --k) {
    if (ipiv[k] != k) swapColumns(a, k, ipiv[k]);
  }
}

}  // namespace denselu
}  // namespace quarn
