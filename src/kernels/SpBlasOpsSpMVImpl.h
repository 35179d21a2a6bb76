// The sparse kernels' products with vectors and relaxation, for one execution space:
// kernel bodies written once and run by the host chunk loop (SpBlasOpsSpMV.cpp)
// or on the GPU (SpBlasOpsSpMV.cu and SpBlasOpsSpMVLong.cu, which include
// GpuLaunch.h first). Branches are decided on the host from argument values.
//
// Row kernels run one work item per row, writing only that row's output. The
// two sweeps are single tasks (spm::parallel_single), since each row reads the
// rows relaxed before it.
#pragma once

#include <cstddef>
#include <limits>
#include <type_traits>

#include "kernels/Complex.h"
#include "kernels/MatOpsArith.h"
#include "kernels/RawMat.h"
#include "kernels/ValueOps.h"
#include "utils/Parallel.h"

namespace quarn {
namespace spmv {

// The Lp norm of one row, folded entry by entry: the sum of |a|^p (float and
// Complex<float> in single precision, integers through double, truncated) and
// its root in double, as the dense row norms form them. p = +infinity gives the
// largest modulus instead (a NaN modulus sticks), 0 for an empty row; the choice
// is made once per call, on the host.
template <class Real>
struct RowNormLp {
  Real p;
  bool maximum;

  static RowNormLp of(Real p) {
    return RowNormLp{p, std::numeric_limits<Real>::has_infinity && p == std::numeric_limits<Real>::infinity()};
  }

  template <class Value>
  QUARN_HOST_DEVICE Real add(Real w, const Value& entry) const {
    const Real m = vops::magnitude(entry);
    return maximum ? vops::maxKeepingNaN(w, m) : matarith::normTerm(w, m, p);
  }
  QUARN_HOST_DEVICE Real root(Real w) const { return maximum ? w : matarith::normRoot(w, p); }
};

// Integer values have no quotient by zero (the host would trap): the kernels then
// leave the entry they would have written as it was. Floating and complex
// divisors of zero give their IEEE results.
template <class V>
QUARN_HOST_DEVICE inline bool hasQuotient(const V& divisor) {
  if constexpr (std::is_integral<V>::value) {
    return divisor != V(0);
  } else {
    return true;
  }
}

// u / c for a real c: both parts of a complex u divided by it.
template <class V, class R>
QUARN_HOST_DEVICE inline V divByReal(const V& u, const R& c) {
  if constexpr (IsComplex<V>::value) {
    return u / c;
  } else {
    return vops::div(u, c);
  }
}

// Sum of values[k] x[col_idx[k]] over row i, in storage order.
template <class Value, class Index>
QUARN_HOST_DEVICE inline Value rowProduct(const Index* row_ptr, const Index* col_idx, const Value* values,
                                          const Value* x, Index i) {
  Value s = Value();
  const Index end = row_ptr[i + 1];
  for (Index k = row_ptr[i]; k < end; ++k) s = vops::add(s, vops::mul(values[k], x[col_idx[k]]));
  return s;
}

// relax(row) for each position of a sweep, 0 up to n - 1 or n - 1 down to 0; the
// row is order[k] (negative: no row) or k itself. n <= 0 visits nothing.
template <class Index, class Relax>
QUARN_HOST_DEVICE inline void sweepRows(Index n, int forward, const Index* order, const Relax& relax) {
  const auto visit = [&](Index k) {
    const Index row = order != nullptr ? order[k] : k;
    if (row >= 0) relax(row);
  };
  if (forward != 0) {
    for (Index k = 0; k < n; ++k) visit(k);
  } else {
    for (Index k = n - 1; k >= 0; --k) visit(k);
  }
}

}  // namespace spmv

template <class Value, class Index, class Space>
struct SpBlasOpsSpMVImpl {
  using Real = RealType<Value>;
  using View = COT_SpMVCSRRawMat<Value, Index>;

  static void aAxpby(Space& space, Value alpha, Index n, Index ncols, const Index* row_ptr, const Index* row_end,
                     const Index* col_idx, const Value* values, const Value* x, Value beta, Value* y);
  static void aAxpby_multi(Space& space, Value alpha, Index n, Index ncols, const Index* row_ptr,
                           const Index* col_idx, const Value* values, Index nvec, Index ldx, const Value* x,
                           Value beta, Index ldy, Value* y);
  static void jacobi(Space& space, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                     const Value* values, const Value* x, const Value* b, Value* y, Value omega);
  static void richardson(Space& space, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                         const Value* values, const Value* x, const Value* b, Value* y, Value omega);
  static void jacobi_diagLp(Space& space, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                            const Value* values, const Value* x, const Value* b, Value* y, Value omega, Real p,
                            const Index* mask);
  static void csr_diag(Space& space, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                       const Value* values, Value* diag, Index row_shift, Index col_shift);
  static void par_csr_diag(Space& space, Index n, Index nblocks, View* blocks, Value* diag);
  static void par_csr_row_norm_lp(Space& space, Index n, Index nblocks, View* blocks, Real p, Real* out);
  static void sor(Space& space, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                  const Value* values, const Value* b, Value* x, Value omega, int forward, const Index* order);
  static void par_sor(Space& space, Index n, Index rank, Index nblocks, View* blocks, const Value* b,
                      const Value* diag, Value* x, Value omega, int forward, const Index* order);

 private:
  static spm::RangePolicy<Space> rows(Space& space, Index n) { return spm::RangePolicy<Space>(&space, 0, n); }
};

// ---- Products with vectors -----------------------------------------------------

namespace spmv {

// y = alpha A x + beta y. A zero beta (-0 included, NaN not; complex: both parts)
// runs the body that never reads y, so y may hold anything, NaN included. (A free
// function: nvcc refuses device lambdas in private members.)
template <class Value, class Index, class Space>
void product(Space& space, Value alpha, Index n, const Index* row_ptr, const Index* col_idx, const Value* values,
             const Value* x, Value beta, Value* y) {
  using namespace vops;
  const spm::RangePolicy<Space> rows(&space, 0, n);
  if (isZero(beta)) {
    spm::parallel_for(rows, QUARN_LAMBDA(Index i) {
      y[i] = mul(alpha, spmv::rowProduct(row_ptr, col_idx, values, x, i));
    });
  } else {
    spm::parallel_for(rows, QUARN_LAMBDA(Index i) {
      const Value s = spmv::rowProduct(row_ptr, col_idx, values, x, i);
      y[i] = add(mul(beta, y[i]), mul(alpha, s));
    });
  }
}

}  // namespace spmv

// The row ends are not read: row i ends where row i + 1 begins.
template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::aAxpby(Space& space, Value alpha, Index n, Index, const Index* row_ptr,
                                                    const Index*, const Index* col_idx, const Value* values,
                                                    const Value* x, Value beta, Value* y) {
  spmv::product(space, alpha, n, row_ptr, col_idx, values, x, beta, y);
}

// One product per vector, each finished (on a GPU: synchronised) before the next.
template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::aAxpby_multi(Space& space, Value alpha, Index n, Index,
                                                          const Index* row_ptr, const Index* col_idx,
                                                          const Value* values, Index nvec, Index ldx,
                                                          const Value* x, Value beta, Index ldy, Value* y) {
  for (Index k = 0; k < nvec; ++k) {
    const std::ptrdiff_t vector = k;  // the offsets are addresses, formed in 64 bits
    spmv::product(space, alpha, n, row_ptr, col_idx, values, x + vector * ldx, beta, y + vector * ldy);
  }
}

// ---- Relaxation steps ------------------------------------------------------------

// y[i] += ((b[i] - (A x)[i]) omega) / a_ii, a_ii the last entry in column i (1
// when there is none).
template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::jacobi(Space& space, Index n, Index, const Index* row_ptr,
                                                    const Index* col_idx, const Value* values, const Value* x,
                                                    const Value* b, Value* y, Value omega) {
  using namespace vops;
  spm::parallel_for(rows(space, n), QUARN_LAMBDA(Index i) {
    Value s = Value(), d = Value(1);
    const Index end = row_ptr[i + 1];
    for (Index k = row_ptr[i]; k < end; ++k) {
      const Index c = col_idx[k];
      s = add(s, mul(values[k], x[c]));
      if (c == i) d = values[k];
    }
    if (!spmv::hasQuotient(d)) return;
    y[i] = add(div(mul(matarith::sub(b[i], s), omega), d), y[i]);
  });
}

template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::richardson(Space& space, Index n, Index, const Index* row_ptr,
                                                        const Index* col_idx, const Value* values, const Value* x,
                                                        const Value* b, Value* y, Value omega) {
  using namespace vops;
  spm::parallel_for(rows(space, n), QUARN_LAMBDA(Index i) {
    const Value s = spmv::rowProduct(row_ptr, col_idx, values, x, i);
    y[i] = add(mul(matarith::sub(b[i], s), omega), y[i]);
  });
}

// The Lp-scaled step y[i] += (b[i] - (A x)[i]) omega a_ii / c^2, c the row's Lp
// norm: a_ii / c^2 is the weight of the Lp-scaled smoother, which makes the step
// exact on a 1 x 1 matrix. Divided by c twice, since c^2 overflows float above
// 1.8e19. One pass gathers the sum, the norm and a_ii (last entry in column i,
// 1 when none). A negative mask entry copies x[i] instead.
template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::jacobi_diagLp(Space& space, Index n, Index, const Index* row_ptr,
                                                           const Index* col_idx, const Value* values,
                                                           const Value* x, const Value* b, Value* y, Value omega,
                                                           Real p, const Index* mask) {
  using namespace vops;
  const auto norm = spmv::RowNormLp<Real>::of(p);
  spm::parallel_for(rows(space, n), QUARN_LAMBDA(Index i) {
    if (mask != nullptr && mask[i] < 0) {
      y[i] = x[i];
      return;
    }
    Value s = Value(), a = Value(1);
    Real w = Real(0);
    const Index end = row_ptr[i + 1];
    for (Index k = row_ptr[i]; k < end; ++k) {
      const Index col = col_idx[k];
      s = add(s, mul(values[k], x[col]));
      w = norm.add(w, values[k]);
      if (col == i) a = values[k];
    }
    const Real c = norm.root(w);
    if (!spmv::hasQuotient(c)) return;
    const Value u = mul(mul(matarith::sub(b[i], s), omega), a);
    y[i] = add(spmv::divByReal(spmv::divByReal(u, c), c), y[i]);
  });
}

// ---- Diagonals and row norms -------------------------------------------------------

// The first entry of row i whose shifted column equals the shifted row; a row
// without one leaves diag[i] as the caller set it.
template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::csr_diag(Space& space, Index n, Index, const Index* row_ptr,
                                                      const Index* col_idx, const Value* values, Value* diag,
                                                      Index row_shift, Index col_shift) {
  spm::parallel_for(rows(space, n), QUARN_LAMBDA(Index i) {
    const Index global = i + row_shift;
    const Index end = row_ptr[i + 1];
    for (Index k = row_ptr[i]; k < end; ++k) {
      if (col_idx[k] + col_shift == global) {
        diag[i] = values[k];
        return;
      }
    }
  });
}

// Zero, then the first diagonal entry of each view in turn, so the last view with
// one wins. Views whose columns cannot meet the rows of the first view are
// skipped. Without views nothing is written (callers fill first).
template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::par_csr_diag(Space& space, Index n, Index nblocks, View* blocks,
                                                          Value* diag) {
  if (nblocks < 1) return;
  spm::parallel_for(rows(space, n), QUARN_LAMBDA(Index i) {
    diag[i] = Value();
    const Index first_row = blocks[0].row_offset, last_row = first_row + blocks[0].nrows;
    for (Index v = 0; v < nblocks; ++v) {
      const View& block = blocks[v];
      if (last_row < block.col_offset || block.col_offset + block.ncols < first_row) continue;
      const Index global = i + block.row_offset;
      const Index end = block.row_begin[i + 1];
      for (Index k = block.row_begin[i]; k < end; ++k) {
        if (block.col[k] + block.col_offset == global) {
          diag[i] = block.val[k];
          break;
        }
      }
    }
  });
}

// The Lp norm of every row over all views alike; p = +infinity gives the largest
// modulus. Without views nothing is written.
template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::par_csr_row_norm_lp(Space& space, Index n, Index nblocks, View* blocks,
                                                                 Real p, Real* out) {
  if (nblocks < 1) return;
  const auto norm = spmv::RowNormLp<Real>::of(p);
  spm::parallel_for(rows(space, n), QUARN_LAMBDA(Index i) {
    Real w = Real(0);
    for (Index v = 0; v < nblocks; ++v) {
      const View& block = blocks[v];
      const Index end = block.row_begin[i + 1];
      for (Index k = block.row_begin[i]; k < end; ++k) w = norm.add(w, block.val[k]);
    }
    out[i] = norm.root(w);
  });
}

// ---- SOR sweeps: single tasks --------------------------------------------------------

// x[d] = ((b[d] - s) omega) / a + (1 - omega) x[d], s the row's sum without its
// entries in column d, a the last of them (1 when none). Rows relaxed earlier in
// the sweep are read with their new values.
template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::sor(Space& space, Index n, Index, const Index* row_ptr,
                                                 const Index* col_idx, const Value* values, const Value* b, Value* x,
                                                 Value omega, int forward, const Index* order) {
  using namespace vops;
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    spmv::sweepRows(n, forward, order, [&](Index d) {
      Value s = Value(), a = Value(1);
      const Index end = row_ptr[d + 1];
      for (Index k = row_ptr[d]; k < end; ++k) {
        const Index c = col_idx[k];
        if (c == d) {
          a = values[k];
        } else {
          s = add(s, mul(values[k], x[c]));
        }
      }
      if (!spmv::hasQuotient(a)) return;
      const Value step = div(mul(matarith::sub(b[d], s), omega), a);
      x[d] = add(step, mul(matarith::sub(Value(1), omega), x[d]));
    });
  });
}

// x[r] += ((b[r] - s) omega) / diag[r], s summed over all views in array order:
// own blocks (part == rank) read x as it stands, the others their ghost buffer.
template <class Value, class Index, class Space>
void SpBlasOpsSpMVImpl<Value, Index, Space>::par_sor(Space& space, Index n, Index rank, Index nblocks, View* blocks,
                                                     const Value* b, const Value* diag, Value* x, Value omega,
                                                     int forward, const Index* order) {
  using namespace vops;
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    spmv::sweepRows(n, forward, order, [&](Index r) {
      Value s = Value();
      for (Index v = 0; v < nblocks; ++v) {
        const View& block = blocks[v];
        const Value* source = static_cast<Index>(block.part) == rank ? x : block.x;
        const Index end = block.row_end[r];
        for (Index k = block.row_begin[r]; k < end; ++k) s = add(s, mul(source[block.col[k]], block.val[k]));
      }
      if (!spmv::hasQuotient(diag[r])) return;
      x[r] = add(div(mul(matarith::sub(b[r], s), omega), diag[r]), x[r]);
    });
  });
}

}  // namespace quarn
