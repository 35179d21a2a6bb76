// The Ruge-Stueben kernels for one execution space: bodies written once and run
// by the host chunk loop (SpLevelTransferOpsHost.cpp) or on the GPU
// (SpLevelTransferOps.cu and SpLevelTransferOpsLong.cu, which include
// GpuLaunch.h first). Branches are decided on the host from argument values.
//
// I1 plays no part, so the bodies are templated on the value and I2 alone, and
// the splitting, which reads no values, on I2 alone: the (int, int) and
// (long, int) instances share one body, and the value types one splitting.
//
// Complex values are ordered and classified by their real parts and measured by
// the library's scaled modulus; integer values run the same bodies in wrapping
// integer arithmetic, divisions truncating toward zero.
#pragma once

#include <limits>

#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/SpBlasOpsSteps.h"
#include "kernels/SpLevelTransferOps.h"
#include "kernels/ValueOps.h"
#include "utils/Parallel.h"

namespace quarn {
namespace rugestueben {

// a before b in the kernels' order: real parts compared, imaginary parts ignored.
template <class V>
QUARN_HOST_DEVICE inline bool below(const V& a, const V& b) {
  return real(a) < real(b);
}

// v times a real factor: both parts of a complex value; integers wrap.
template <class T>
QUARN_HOST_DEVICE inline Complex<T> scaled(const Complex<T>& v, T s) {
  return v * s;
}
template <class V>
QUARN_HOST_DEVICE inline V scaled(const V& v, V s) {
  return vops::mul(v, s);
}

// A candidate of an F row: a strong entry whose column is a coarse point.
template <class Index>
QUARN_HOST_DEVICE inline bool isCandidate(const Index* strong, const Index* cf, const Index* col, Index k) {
  return strong[k] != 0 && cf[col[k]] == kMarkerCoarse;
}

// Truncation keeps a candidate strictly below the row's lower bound or above its
// upper bound; one equal to a bound, or a NaN, is dropped.
template <class V>
QUARN_HOST_DEVICE inline bool keptByBounds(const V& a, const V& lo, const V& hi) {
  return below(a, lo) || below(hi, a);
}

// Strong connections of row i: a_min is the smallest off-diagonal value, starting
// from 0 (a NaN replaces it, and is replaced in turn). A row whose a_min is below
// eps in magnitude becomes 'F' with S values 0; any other row flags the
// off-diagonal entries below theta a_min.
template <class Value, class Index>
QUARN_HOST_DEVICE inline void connectRow(const COT_CSRRawMat<Value, Index>& A, RealType<Value> theta,
                                         RealType<Value> eps, const COT_CSRRawMat<Index, Index>& S, Index* cf,
                                         Index i) {
  const Index begin = A.row_begin[i], end = A.row_begin[i + 1];
  Value a_min = Value();
  for (Index p = begin; p < end; ++p) {
    S.val[p] = 0;
    if (A.col[p] != i && !below(a_min, A.val[p])) a_min = A.val[p];
  }
  if (vops::magnitude(a_min) < eps) {
    cf[i] = kMarkerFine;
    return;
  }
  const RealType<Value> t = vops::mul(real(a_min), theta);
  for (Index p = begin; p < end; ++p) S.val[p] = (A.col[p] != i && real(A.val[p]) < t) ? 1 : 0;
}

// The transpose of S's strong entries as one sequential task: the sizing call
// counts each column's strong entries into T's row starts and sums them; the
// filling call places row i in the lists of its strong columns, rows ascending,
// advancing the row starts as cursors and shifting them back afterwards.
template <class Index>
struct StrongTranspose {
  COT_CSRRawMat<Index, Index> S;
  COT_CSRRawMat<Index, Index> T;

  QUARN_HOST_DEVICE void run() const {
    const Index n = S.nrows;
    Index* start = T.row_begin;
    if (T.col == nullptr) {
      for (Index j = 0; j <= n; ++j) start[j] = 0;
      for (Index k = 0; k < S.row_begin[n]; ++k) {
        if (S.val[k] != 0) ++start[S.col[k] + 1];
      }
      for (Index j = 1; j <= n; ++j) start[j] += start[j - 1];
      return;
    }
    for (Index i = 0; i < n; ++i) {
      for (Index k = S.row_begin[i]; k < S.row_begin[i + 1]; ++k) {
        if (S.val[k] != 0) T.col[start[S.col[k]]++] = i;
      }
    }
    for (Index j = n; j > 0; --j) start[j] = start[j - 1];
    start[0] = 0;
  }
};

// The C/F splitting as one sequential task over the caller's arrays: weights
// counted from S's neighbour lists (the transfer hands it the points that
// depend strongly on each point), points sorted into buckets by weight, then
// coarse points taken from the top of the queue while the weights of their
// neighbours move up (new fine points' strong neighbours) or down (their own
// strong neighbours). A weight indexes both bucket tables (n + 1 and n entries), so a
// counted weight is capped at n - 1; a raise or a lower never leaves [0, n).
template <class Index>
struct Splitting {
  Index n;
  const Index* a_row_begin;
  const Index* a_col;
  const Index* s_row_begin;
  const Index* s_col;
  const Index* strong;  // S's values, at A's entry positions
  Index* cf;
  Index* weights;
  Index* bucket_start;
  Index* bucket_size;
  Index* order;
  Index* position;

  QUARN_HOST_DEVICE void run() const {
    if (n <= 0) {
      bucket_start[0] = 0;
      return;
    }
    countWeights();
    sortIntoBuckets();
    for (Index t = n - 1; t >= 0; --t) {
      const Index p = order[t];
      const Index w = weights[p];
      if (w == 0) {
        for (Index i = 0; i < n; ++i) {
          if (cf[i] == kMarkerUndecided) cf[i] = kMarkerCoarse;
        }
        return;
      }
      --bucket_size[w];
      if (cf[p] == kMarkerFine) continue;
      cf[p] = kMarkerCoarse;
      for (Index k = s_row_begin[p]; k < s_row_begin[p + 1]; ++k) {
        const Index q = s_col[k];
        if (cf[q] != kMarkerUndecided) continue;
        cf[q] = kMarkerFine;
        for (Index e = a_row_begin[q]; e < a_row_begin[q + 1]; ++e) {
          const Index r = a_col[e];
          if (strong[e] != 0 && cf[r] == kMarkerUndecided && weights[r] + 1 < n) raise(r);
        }
      }
      for (Index e = a_row_begin[p]; e < a_row_begin[p + 1]; ++e) {
        const Index r = a_col[e];
        if (strong[e] != 0 && cf[r] == kMarkerUndecided && weights[r] > 0) lower(r);
      }
    }
  }

 private:
  // 1 for an undecided column, 2 for any other, over every stored entry of S's
  // row; the running count stops at n - 1 (and so cannot overflow).
  QUARN_HOST_DEVICE void countWeights() const {
    const Index cap = n - 1;
    for (Index i = 0; i < n; ++i) {
      Index w = 0;
      for (Index k = s_row_begin[i]; k < s_row_begin[i + 1]; ++k) {
        const Index step = cf[s_col[k]] == kMarkerUndecided ? 1 : 2;
        w = cap - w < step ? cap : w + step;
      }
      weights[i] = w;
    }
  }

  // Bucket w starts at the number of points of weight below w and holds its
  // points in ascending number.
  QUARN_HOST_DEVICE void sortIntoBuckets() const {
    for (Index w = 0; w <= n; ++w) bucket_start[w] = 0;
    for (Index w = 0; w < n; ++w) bucket_size[w] = 0;
    for (Index i = 0; i < n; ++i) ++bucket_start[weights[i] + 1];
    for (Index w = 1; w <= n; ++w) bucket_start[w] += bucket_start[w - 1];
    for (Index i = 0; i < n; ++i) {
      const Index w = weights[i];
      const Index at = bucket_start[w] + bucket_size[w]++;
      order[at] = i;
      position[i] = at;
    }
  }

  QUARN_HOST_DEVICE void exchange(Index a, Index b) const {
    const Index pa = order[a], pb = order[b];
    position[pa] = b;
    position[pb] = a;
    order[a] = pb;
    order[b] = pa;
  }

  // r moves to the first position of bucket v + 1, after the points already there.
  QUARN_HOST_DEVICE void raise(Index r) const {
    const Index v = weights[r];
    exchange(position[r], bucket_start[v] + bucket_size[v] - 1);
    --bucket_size[v];
    ++bucket_size[v + 1];
    bucket_start[v + 1] = bucket_start[v] + bucket_size[v];
    weights[r] = v + 1;
  }

  // r moves to the last position of bucket v - 1, before the points already there.
  QUARN_HOST_DEVICE void lower(Index r) const {
    const Index v = weights[r];
    exchange(position[r], bucket_start[v]);
    --bucket_size[v];
    ++bucket_size[v - 1];
    ++bucket_start[v];
    weights[r] = v - 1;
  }
};

// Row i of P in the sizing call: 1 for a coarse row, else the number of its
// candidates (all, or those the truncation keeps). Truncating, the row's bounds
// are the smallest and largest candidate values, from 0, times eps_trunc.
template <class Value, class Index>
QUARN_HOST_DEVICE inline void countRow(const COT_CSRRawMat<Value, Index>& A, const Index* strong, const Index* cf,
                                       Index* p_row_begin, Index do_trunc, RealType<Value> eps_trunc,
                                       Value* Amin, Value* Amax, Index i) {
  if (cf[i] == kMarkerCoarse) {
    p_row_begin[i + 1] = 1;
    return;
  }
  const Index begin = A.row_begin[i], end = A.row_begin[i + 1];
  Index count = 0;
  if (do_trunc == 0) {
    for (Index k = begin; k < end; ++k) count += isCandidate(strong, cf, A.col, k) ? 1 : 0;
    p_row_begin[i + 1] = count;
    return;
  }
  Value lo = Value(), hi = Value();
  for (Index k = begin; k < end; ++k) {
    if (!isCandidate(strong, cf, A.col, k)) continue;
    const Value a = A.val[k];
    if (!below(lo, a)) lo = a;
    if (below(hi, a)) hi = a;
  }
  lo = scaled(lo, eps_trunc);
  hi = scaled(hi, eps_trunc);
  Amin[i] = lo;
  Amax[i] = hi;
  for (Index k = begin; k < end; ++k) {
    count += isCandidate(strong, cf, A.col, k) && keptByBounds(A.val[k], lo, hi) ? 1 : 0;
  }
  p_row_begin[i + 1] = count;
}

// Row i of P in the filling call: (cidx[i], 1) for a coarse row; for an F row the
// direct-interpolation weight of each kept candidate, negative and non-negative
// couplings apart. Truncation scales the kept weights of each side by the ratio
// of all its candidates to the kept ones; the dropped sums hold exactly the
// candidates the second pass leaves out. A zero diagonal gives zero weights
// rather than infinities that every coarser level would inherit.
template <class Value, class Index>
QUARN_HOST_DEVICE inline void fillRow(const COT_CSRRawMat<Value, Index>& A, const Index* strong, const Index* cf,
                                      const COT_CSRRawMat<Value, Index>& P, Index do_trunc, const Index* cidx,
                                      const Value* Amin, const Value* Amax, RealType<Value> eps, Index i) {
  using Real = RealType<Value>;
  Index pos = P.row_begin[i];
  if (cf[i] == kMarkerCoarse) {
    P.col[pos] = cidx[i];
    P.val[pos] = Value(1);
    return;
  }
  const Index begin = A.row_begin[i], end = A.row_begin[i + 1];
  const bool trunc = do_trunc != 0;
  Value dia = Value(), neg_all = Value(), neg_C = Value(), neg_drop = Value();
  Value pos_all = Value(), pos_C = Value(), pos_drop = Value();
  for (Index k = begin; k < end; ++k) {
    const Value a = A.val[k];
    if (A.col[k] == i) {
      dia = a;
      continue;
    }
    const bool candidate = isCandidate(strong, cf, A.col, k);
    const bool dropped = candidate && trunc && !keptByBounds(a, Amin[i], Amax[i]);
    if (real(a) < Real(0)) {
      neg_all = vops::add(neg_all, a);
      if (candidate) neg_C = vops::add(neg_C, a);
      if (dropped) neg_drop = vops::add(neg_drop, a);
    } else {
      pos_all = vops::add(pos_all, a);
      if (candidate) pos_C = vops::add(pos_C, a);
      if (dropped) pos_drop = vops::add(pos_drop, a);
    }
  }
  Real f_neg = Real(1), f_pos = Real(1);
  if (trunc) {
    const Real kept_neg = vops::magnitude(vops::sub(neg_C, neg_drop));
    const Real kept_pos = vops::magnitude(vops::sub(pos_C, pos_drop));
    if (kept_neg > eps) f_neg = vops::div(vops::magnitude(neg_C), kept_neg);
    if (kept_pos > eps) f_pos = vops::div(vops::magnitude(pos_C), kept_pos);
  }
  if (real(pos_all) > Real(0) && vops::magnitude(pos_C) < eps) dia = vops::add(dia, pos_all);
  const Real d = vops::magnitude(dia);
  Real alpha = Real(0), beta = Real(0);
  if (d != Real(0)) {
    const Real mag_neg_C = vops::magnitude(neg_C), mag_pos_C = vops::magnitude(pos_C);
    if (mag_neg_C > eps) {
      alpha = vops::div(vops::mul(vops::mul(Real(-1), f_neg), vops::magnitude(neg_all)), vops::mul(d, mag_neg_C));
    }
    if (mag_pos_C > eps) {
      beta = vops::div(vops::mul(vops::mul(Real(-1), f_pos), vops::magnitude(pos_all)), vops::mul(d, mag_pos_C));
    }
  }
  for (Index k = begin; k < end; ++k) {
    if (!isCandidate(strong, cf, A.col, k)) continue;
    const Value a = A.val[k];
    if (trunc && !keptByBounds(a, Amin[i], Amax[i])) continue;
    P.col[pos] = cidx[A.col[k]];
    P.val[pos] = vops::mul(Value(real(a) < Real(0) ? alpha : beta), a);
    ++pos;
  }
}

// The two value-dependent operations for one value, index and space. The
// members are defined out of the class, so that the front ends' extern
// declarations keep them out of every unit but the backend's own.
template <class Value, class Index, class Space>
struct Kernels {
  using Real = RealType<Value>;
  using Csr = COT_CSRRawMat<Value, Index>;
  using Strength = COT_CSRRawMat<Index, Index>;

  static void connect(Space& space, Csr A, Real theta, Strength S, Index* cf);
  static void interpolation(Space& space, Csr A, Strength S, const Index* cf, Csr P, Index* nc, Index do_trunc,
                            Real eps_trunc, Index* cidx, Value* Amin, Value* Amax);

 private:
  static spm::RangePolicy<Space> range(Space& space, int64_t n) { return spm::RangePolicy<Space>(&space, 0, n); }
};

// One row a thread; rows write disjoint S values and markers.
template <class Value, class Index, class Space>
void Kernels<Value, Index, Space>::connect(Space& space, Csr A, Real theta, Strength S, Index* cf) {
  const Real eps = Real(2) * std::numeric_limits<Real>::epsilon();  // 0 for the integer types
  spm::parallel_for(range(space, A.nrows), QUARN_LAMBDA(Index i) { connectRow(A, theta, eps, S, cf, i); });
}

template <class Value, class Index, class Space>
void Kernels<Value, Index, Space>::interpolation(Space& space, Csr A, Strength S, const Index* cf, Csr P, Index* nc,
                                                 Index do_trunc, Real eps_trunc, Index* cidx, Value* Amin,
                                                 Value* Amax) {
  const Index* strong = S.val;
  if (spsteps::isFillCall(P)) {
    const Real eps = std::numeric_limits<Real>::epsilon();  // 0 for the integer types
    spm::parallel_for(range(space, A.nrows), QUARN_LAMBDA(Index i) {
      fillRow(A, strong, cf, P, do_trunc, cidx, Amin, Amax, eps, i);
    });
    return;
  }
  // Coarse numbering in row order on one thread, so the coarse columns grow
  // with the row and need no atomics.
  const Index n = A.nrows;
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    for (Index i = 0; i < n; ++i) {
      if (cf[i] == kMarkerCoarse) cidx[i] = (*nc)++;
    }
  });
  Index* p_row_begin = P.row_begin;
  spm::parallel_for(range(space, n), QUARN_LAMBDA(Index i) {
    countRow(A, strong, cf, p_row_begin, do_trunc, eps_trunc, Amin, Amax, i);
  });
  spsteps::prefixSumRowBegin(space, n, p_row_begin);
}

template <class Index, class Space>
void split(Space& space, const Splitting<Index>& task) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) { task.run(); });
}

template <class Index, class Space>
void transposeStrong(Space& space, const StrongTranspose<Index>& task) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) { task.run(); });
}

}  // namespace rugestueben

// The backend of every SpLevelTransferOps operation for one execution space:
// the front ends' arguments, the backend in place of the device.
template <class Value, class I1, class I2, class Space>
struct SpLevelTransferOpsImpl {
  using Real = RealType<Value>;
  using Csr = COT_CSRRawMat<Value, I2>;
  using Strength = COT_CSRRawMat<I2, I2>;

  static void rs_connect(Space& space, Csr A, Real theta, Strength S, I2* cf) {
    rugestueben::Kernels<Value, I2, Space>::connect(space, A, theta, S, cf);
  }

  static void rs_strong_transpose(Space& space, Strength S, Strength T) {
    rugestueben::transposeStrong(space, rugestueben::StrongTranspose<I2>{S, T});
  }

  // A's values are not read.
  static void rs_cfsplit(Space& space, Csr A, Strength S, I2* cf, I2* weights, I2* bucket_start, I2* bucket_size,
                         I2* order, I2* position) {
    rugestueben::split(space, rugestueben::Splitting<I2>{A.nrows, A.row_begin, A.col, S.row_begin, S.col, S.val, cf,
                                                         weights, bucket_start, bucket_size, order, position});
  }

  static void rs_interpolation(Space& space, Csr A, Strength S, const I2* cf, Csr P, I2* nc, I2 do_trunc,
                               Real eps_trunc, I2* cidx, Value* Amin, Value* Amax) {
    rugestueben::Kernels<Value, I2, Space>::interpolation(space, A, S, cf, P, nc, do_trunc, eps_trunc, cidx, Amin,
                                                          Amax);
  }
};

}  // namespace quarn
