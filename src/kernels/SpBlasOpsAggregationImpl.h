// The sparse kernels of smoothed aggregation, for one execution space: strength
// of connection, serial and parallel aggregation with their claim records, the
// tentative prolongation, the filtered matrix and the smoothed prolongation.
// Bodies are written once and run by the host chunk loop
// (SpBlasOpsAggregation.cpp) or on the GPU (SpBlasOpsAggregation.cu and
// SpBlasOpsAggregationLong.cu, which include GpuLaunch.h first).
//
// Strength and filter run one work item per row. Everything else is sequential
// (each row depends on the rows before it) and runs as single tasks. The
// aggregation, record and sizing steps never read a value, so they are written
// over Index alone and launched once per index type, whatever Value calls them.
#pragma once


#include "kernels/AggregateData.h"
#include "kernels/Complex.h"
#include "kernels/RawMat.h"
#include "kernels/SpBlasOpsSteps.h"
#include "kernels/ValueOps.h"
#include "utils/Parallel.h"

namespace quarn {

template <class Value, class Index, class Space>
struct SpBlasOpsAggregationImpl {
  using Real = RealType<Value>;
  using ValueBlock = COT_SpMVCSRRawMat<Value, Index>;
  using IndexBlock = COT_SpMVCSRRawMat<Index, Index>;
  using Record = AggregateData<Index>;

  static void csr_strength(Space& space, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                           const Value* values, const Value* diag, Index* strength, Real eps, Index row_offset,
                           Index col_offset);
  static void csr_aggregate(Space& space, Index n, Index ncols, const Index* row_ptr, const Index* col_idx,
                            const Index* strength, Index* aggregates, Index* count, Index* renumber,
                            Index* neighbours);
  static void par_csr_aggregate(Space& space, Index n, Index rank, Index nstrength, IndexBlock* strength,
                                Index nsquared, IndexBlock* squared, Index* aggregates, Index* owners,
                                Index* counter, Index* undone, Record* records, Index* record_count, Index* work);
  static void par_csr_aggregate_select(Space& space, const Record* records, const Index* record_count, Index rank,
                                       Index* count, Record* out);
  static void csr_tentative_prolongation(Space& space, Index n, Index ncols, const Index* aggregates,
                                         Index* row_ptr, Index* col_idx, Value* values);
  static void csr_tentative_filter(Space& space, Index n, Index nblocks, ValueBlock* A, IndexBlock* S,
                                   ValueBlock* AF);
  static void csr_tentative_smooth(Space& space, Index n, Index ncols, Index m, const Index* rpA, const Index* colA,
                                   const Value* valA, const Index* rpT, const Index* colT, const Value* valT,
                                   const Index* strength, Index* rpP, Index* colP, Value* valP, Value omega,
                                   Index* marker);
};

namespace spaggregation {

// ---- Arithmetic --------------------------------------------------------------

// 1 - w; for a complex w the parts are 1 - Re w and -Im w.
template <class V>
QUARN_HOST_DEVICE inline V oneMinus(const V& w) {
  return vops::sub(V(1), w);
}
template <class T>
QUARN_HOST_DEVICE inline Complex<T> oneMinus(const Complex<T>& w) {
  return Complex<T>(T(1) - w.re, -w.im);
}

// The strength test a^2 > t d_c with t = eps^2 d_i. Complex values compare
// |a a| (the scaled modulus, so |a|^2 near the top of the range still compares)
// with Re(t d_c). Strict: equality and NaN are weak.
template <class V>
QUARN_HOST_DEVICE inline bool isStrong(const V& a, const V& t, const V& dc) {
  return vops::mul(a, a) > vops::mul(t, dc);
}
template <class T>
QUARN_HOST_DEVICE inline bool isStrong(const Complex<T>& a, const Complex<T>& t, const Complex<T>& dc) {
  return abs(a * a) > (t * dc).re;
}

// The value marking a slot no entry was written into.
template <class V>
QUARN_HOST_DEVICE inline V unfilledMark() {
  return V(static_cast<RealType<V>>(-10000));
}

// ---- Visits over column blocks -----------------------------------------------

// visit(p, block) for each entry p of row i in the blocks owned by rank (own
// blocks), blocks in array order, entries in stored order.
template <class Index, class Block, class Visit>
QUARN_HOST_DEVICE void loopLocalCol(Index i, Index rank, Index nblocks, const Block* blocks, const Visit& visit) {
  for (Index b = 0; b < nblocks; ++b) {
    if (static_cast<Index>(blocks[b].part) != rank) continue;
    for (Index p = blocks[b].row_begin[i]; p < blocks[b].row_end[i]; ++p) visit(p, blocks[b]);
  }
}

// The same over the blocks of other ranks' columns (remote blocks).
template <class Index, class Block, class Visit>
QUARN_HOST_DEVICE void loopRemoteCol(Index i, Index rank, Index nblocks, const Block* blocks, const Visit& visit) {
  for (Index b = 0; b < nblocks; ++b) {
    if (static_cast<Index>(blocks[b].part) == rank) continue;
    for (Index p = blocks[b].row_begin[i]; p < blocks[b].row_end[i]; ++p) visit(p, blocks[b]);
  }
}

// ---- Strength and filter, one row each ----------------------------------------

template <class Value, class Index>
QUARN_HOST_DEVICE void strengthRow(Index i, const Index* row_ptr, const Index* col_idx, const Value* values,
                                   const Value* diag, Index* strength, Value eps2, Index row_offset,
                                   Index col_offset) {
  const Value t = vops::mul(eps2, diag[i]);
  for (Index p = row_ptr[i]; p < row_ptr[i + 1]; ++p) {
    const Index c = col_idx[p];
    const bool diagonal = vops::add(i, row_offset) == vops::add(c, col_offset);
    strength[p] = !diagonal && isStrong(values[p], t, diag[c]) ? 1 : 0;
  }
}

// Row i of A_F over all blocks: strong entries copied, weak ones 0, every
// diagonal entry copied and the last one lowered by the sum of the weak ones.
// Every value of the row is written (A_F's values come unset).
template <class Value, class Index>
QUARN_HOST_DEVICE void filterRow(Index i, Index nblocks, const COT_SpMVCSRRawMat<Value, Index>* A,
                                 const COT_SpMVCSRRawMat<Index, Index>* S, const COT_SpMVCSRRawMat<Value, Index>* AF) {
  Value dropped = Value();
  Index diagBlock = -1, diagPos = -1;
  for (Index b = 0; b < nblocks; ++b) {
    const COT_SpMVCSRRawMat<Value, Index>& a = A[b];
    for (Index p = a.row_begin[i]; p < a.row_end[i]; ++p) {
      const Value v = a.val[p];
      if (vops::add(i, a.row_offset) == vops::add(a.col[p], a.col_offset)) {
        AF[b].val[p] = v;
        diagBlock = b;
        diagPos = p;
        continue;
      }
      const Value kept = S[b].val[p] != 0 ? v : Value();
      AF[b].val[p] = kept;
      dropped = vops::add(dropped, vops::sub(v, kept));
    }
  }
  if (diagBlock >= 0) AF[diagBlock].val[diagPos] = vops::sub(A[diagBlock].val[diagPos], dropped);
}

// ---- Serial aggregation ------------------------------------------------------

template <class Index>
QUARN_HOST_DEVICE bool hasStrongEntry(Index i, const Index* row_ptr, const Index* strength) {
  for (Index p = row_ptr[i]; p < row_ptr[i + 1]; ++p) {
    if (strength[p] != 0) return true;
  }
  return false;
}

// Greedy aggregation: seeds open aggregates in row order, the first ring takes
// every strong non-removed neighbour (moving it from an earlier aggregate), the
// second ring the undecided strong neighbours of the first; the survivors are
// then numbered by their smallest member. A row joins the neighbour list only
// when the ring moves it into this aggregate, so the list never outgrows n.
template <class Index>
QUARN_HOST_DEVICE void aggregateRows(Index n, const Index* row_ptr, const Index* col_idx, const Index* strength,
                                     Index* number, Index* count, Index* table, Index* list) {
  if (n <= 0) {
    *count = 0;
    return;
  }
  for (Index i = 0; i < n; ++i) number[i] = hasStrongEntry(i, row_ptr, strength) ? -1 : -2;
  Index cur = 0;
  for (Index i = 0; i < n; ++i) {
    if (number[i] != -1) continue;
    number[i] = cur;
    Index listed = 0;
    for (Index p = row_ptr[i]; p < row_ptr[i + 1]; ++p) {
      const Index c = col_idx[p];
      if (strength[p] == 0 || number[c] == -2 || number[c] == cur) continue;
      number[c] = cur;
      list[listed++] = c;
    }
    while (listed > 0) {
      const Index c = list[--listed];
      for (Index p = row_ptr[c]; p < row_ptr[c + 1]; ++p) {
        if (strength[p] != 0 && number[col_idx[p]] == -1) number[col_idx[p]] = cur;
      }
    }
    ++cur;
  }
  for (Index k = 0; k < n; ++k) table[k] = -1;
  Index next = 0;
  for (Index s = 0; s < n; ++s) {
    if (number[s] < 0) continue;
    if (table[number[s]] == -1) table[number[s]] = next++;
    number[s] = table[number[s]];
  }
  *count = next;
}

// ---- Parallel aggregation ----------------------------------------------------

// The arrays one parallel aggregation step works on.
template <class Index>
struct ParAggregation {
  using Block = COT_SpMVCSRRawMat<Index, Index>;
  Index n, rank, nstrength;
  const Block* strength;
  Index nsquared;
  const Block* squared;
  Index* state;
  Index* owner;
  Index* counter;
  Index* undone;
  AggregateData<Index>* records;
  Index* recordCount;
  Index* work;

  // Row c joins aggregate k of this rank; an undecided row leaves the undone count.
  QUARN_HOST_DEVICE void take(Index c, Index k) const {
    if (state[c] == -1) --*undone;
    owner[c] = rank;
    state[c] = k;
  }

  // Claims row c of rank o for aggregate k through ghost buffer x, once per sweep.
  QUARN_HOST_DEVICE void claim(Index* x, Index o, Index c, Index k) const {
    if (x[c] != -1) return;
    x[c] = k;
    records[*recordCount] = AggregateData<Index>{o, c, k};
    ++*recordCount;
  }

  // The ghost buffer of the first squared-strength block of owner o, or null.
  QUARN_HOST_DEVICE Index* ghostsOf(Index o) const {
    for (Index b = 0; b < nsquared; ++b) {
      if (static_cast<Index>(squared[b].part) == o) return squared[b].x;
    }
    return nullptr;
  }

  QUARN_HOST_DEVICE void initialise() const {
    Index removed = 0;
    for (Index i = 0; i < n; ++i) {
      Index links = 0;
      loopLocalCol(i, rank, nstrength, strength, [&](Index p, const Block& b) { links += b.val[p] != 0 ? 1 : 0; });
      loopRemoteCol(i, rank, nsquared, squared, [&](Index p, const Block& b) { links += b.val[p] != 0 ? 1 : 0; });
      state[i] = links != 0 ? -1 : -2;
      if (links == 0) ++removed;
      owner[i] = -1;
    }
    *undone = n - (*undone + removed);
  }

  QUARN_HOST_DEVICE void apply() const {
    for (Index r = 0; r < *recordCount; ++r) {
      const AggregateData<Index> rec = records[r];
      if (state[rec.index] == -1) --*undone;
      owner[rec.index] = rec.rank;
      state[rec.index] = rec.aggregate;
    }
  }

  QUARN_HOST_DEVICE void sweep() const {
    for (Index a = 0; a < n; ++a) {
      if (state[a] != -1) continue;
      bool boundary = false;
      loopRemoteCol(a, rank, nsquared, squared, [&](Index p, const Block& b) { boundary |= b.val[p] != 0; });
      if (boundary) {
        sweepBoundaryRow(a);
      } else {
        sweepInteriorRow(a);
      }
    }
  }

  // Strong own connections only; rows the first ring moves in are listed once.
  QUARN_HOST_DEVICE void sweepInteriorRow(Index a) const {
    const Index k = (*counter)++;
    take(a, k);
    Index listed = 0;
    loopLocalCol(a, rank, nstrength, strength, [&](Index p, const Block& b) {
      const Index c = b.col[p];
      if (b.val[p] == 0 || state[c] == -2 || (state[c] == k && owner[c] == rank)) return;
      take(c, k);
      work[listed++] = c;
    });
    while (listed > 0) {
      const Index c = work[--listed];
      loopLocalCol(c, rank, nstrength, strength, [&](Index p, const Block& b) {
        if (b.val[p] != 0 && state[b.col[p]] == -1) take(b.col[p], k);
      });
    }
  }

  // Waits while a higher rank has an undecided row among the row's remote
  // squared-strength entries; otherwise takes every undecided own neighbour and
  // claims every undecided remote one, weak ones included.
  QUARN_HOST_DEVICE void sweepBoundaryRow(Index a) const {
    bool wait = false;
    loopRemoteCol(a, rank, nsquared, squared, [&](Index p, const Block& b) {
      wait |= b.x[b.col[p]] == -1 && rank < static_cast<Index>(b.part);
    });
    if (wait) return;
    const Index k = (*counter)++;
    take(a, k);
    loopLocalCol(a, rank, nstrength, strength, [&](Index p, const Block& b) {
      const Index c = b.col[p];
      if (c != a && state[c] == -1) take(c, k);
    });
    loopRemoteCol(a, rank, nstrength, strength, [&](Index p, const Block& b) {
      const Index o = static_cast<Index>(b.part);
      Index* x = ghostsOf(o);
      if (x != nullptr) claim(x, o, b.col[p], k);
    });
    loopLocalCol(a, rank, nsquared, squared, [&](Index p, const Block& b) {
      const Index c = b.col[p];
      if (c != a && state[c] == -1) take(c, k);
    });
    loopRemoteCol(a, rank, nsquared, squared,
                  [&](Index p, const Block& b) { claim(b.x, static_cast<Index>(b.part), b.col[p], k); });
  }
};

// ---- Claim records ------------------------------------------------------------

template <class Index>
QUARN_HOST_DEVICE void selectClaims(const AggregateData<Index>* records, const Index* recordCount, Index rank,
                                    Index* count, AggregateData<Index>* out) {
  if (out == nullptr) {
    Index found = 0;
    for (Index r = 0; r < *recordCount; ++r) found += records[r].rank == rank ? 1 : 0;
    *count = found;
    return;
  }
  Index j = 0;
  for (Index r = 0; r < *recordCount; ++r) {
    if (records[r].rank == rank) out[j++] = records[r];
  }
}

// ---- Tentative and smoothed prolongation -------------------------------------

// One entry for each row with an aggregate, then the running sum.
template <class Index>
QUARN_HOST_DEVICE void countTentativeRows(Index n, const Index* aggregates, Index* row_ptr) {
  for (Index i = 0; i < n; ++i) row_ptr[i + 1] = aggregates[i] >= 0 ? 1 : 0;
  spsteps::accumulateRowCounts(n, row_ptr);
}

// Marks every slot, then writes a row's entry into its first slot; a row with
// an aggregate but no slot is skipped, so nothing lands outside the row.
template <class Value, class Index>
QUARN_HOST_DEVICE void fillTentativeRows(Index n, const Index* aggregates, const Index* row_ptr, Index* col_idx,
                                         Value* values) {
  for (Index i = 0; i < n; ++i) {
    for (Index s = row_ptr[i]; s < row_ptr[i + 1]; ++s) {
      col_idx[s] = -1;
      values[s] = unfilledMark<Value>();
    }
  }
  for (Index i = 0; i < n; ++i) {
    if (aggregates[i] < 0 || row_ptr[i] >= row_ptr[i + 1]) continue;
    col_idx[row_ptr[i]] = aggregates[i];
    values[row_ptr[i]] = Value(1);
  }
}

template <class Index>
QUARN_HOST_DEVICE void resetMarker(Index m, Index* marker) {
  for (Index c = 0; c < m; ++c) marker[c] = -1;
}

// The distinct P_tent columns reached from row i through its diagonal and
// strong entries; marker[c] == i marks column c counted for row i.
template <class Index>
QUARN_HOST_DEVICE void countSmoothRows(Index n, const Index* rpA, const Index* colA, const Index* rpT,
                                       const Index* colT, const Index* strength, Index* rpP, Index* marker) {
  for (Index i = 0; i < n; ++i) {
    Index count = 0;
    for (Index k = rpA[i]; k < rpA[i + 1]; ++k) {
      const Index j = colA[k];
      if (j != i && strength[k] == 0) continue;
      for (Index t = rpT[j]; t < rpT[j + 1]; ++t) {
        const Index c = colT[t];
        if (marker[c] != i) {
          marker[c] = i;
          ++count;
        }
      }
    }
    rpP[i + 1] = count;
  }
}

// P(i, :) = (1 - w) P_tent(i, :) + sum over strong a_ij of (-w a_ij / d_F) P_tent(j, :),
// d_F = a_ii plus the weak entries (a zero d_F gives factor 0). Columns in
// order of first appearance; marker[c] is the slot where c was last placed.
template <class Value, class Index>
QUARN_HOST_DEVICE void fillSmoothRows(Index n, const Index* rpA, const Index* colA, const Value* valA,
                                      const Index* rpT, const Index* colT, const Value* valT,
                                      const Index* strength, const Index* rpP, Index* colP, Value* valP,
                                      Value negOmega, Value diagWeight, Index* marker) {
  for (Index i = 0; i < n; ++i) {
    Value dF = Value();
    for (Index k = rpA[i]; k < rpA[i + 1]; ++k) {
      if (colA[k] == i || strength[k] == 0) dF = vops::add(dF, valA[k]);
    }
    const Value factor = vops::isZero(dF) ? Value() : vops::div(negOmega, dF);
    const Index first = rpP[i];
    for (Index s = first; s < rpP[i + 1]; ++s) {
      colP[s] = -1;
      valP[s] = unfilledMark<Value>();
    }
    Index next = first;
    for (Index k = rpA[i]; k < rpA[i + 1]; ++k) {
      const Index j = colA[k];
      if (j != i && strength[k] == 0) continue;
      const Value w = j == i ? diagWeight : vops::mul(valA[k], factor);
      for (Index t = rpT[j]; t < rpT[j + 1]; ++t) {
        const Index c = colT[t];
        const Value contribution = vops::mul(valT[t], w);
        if (marker[c] < first) {
          marker[c] = next;
          colP[next] = c;
          valP[next] = contribution;
          ++next;
        } else {
          valP[marker[c]] = vops::add(valP[marker[c]], contribution);
        }
      }
    }
  }
}

// ---- Launches over Index alone ------------------------------------------------
// Each is one single task (or one step of several), instantiated once per index
// type and execution space for every value type.

template <class Index, class Space>
void launchAggregate(Space& space, Index n, const Index* row_ptr, const Index* col_idx, const Index* strength,
                     Index* number, Index* count, Index* table, Index* list) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    aggregateRows(n, row_ptr, col_idx, strength, number, count, table, list);
  });
}

template <class Index, class Space>
void launchParAggregate(Space& space, const ParAggregation<Index>& step) {
  if (step.work != nullptr) {
    spm::parallel_single(space, QUARN_LAMBDA(Index) { step.sweep(); });
  } else if (step.records != nullptr || step.recordCount != nullptr) {
    spm::parallel_single(space, QUARN_LAMBDA(Index) { step.apply(); });
  } else {
    spm::parallel_single(space, QUARN_LAMBDA(Index) { step.initialise(); });
  }
}

template <class Index, class Space>
void launchSelectClaims(Space& space, const AggregateData<Index>* records, const Index* recordCount, Index rank,
                        Index* count, AggregateData<Index>* out) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) { selectClaims(records, recordCount, rank, count, out); });
}

template <class Index, class Space>
void launchCountTentative(Space& space, Index n, const Index* aggregates, Index* row_ptr) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) { countTentativeRows(n, aggregates, row_ptr); });
}

// The sizing call of the smoothed prolongation: marker reset, count, prefix sum.
template <class Index, class Space>
void launchCountSmooth(Space& space, Index n, Index m, const Index* rpA, const Index* colA, const Index* rpT,
                       const Index* colT, const Index* strength, Index* rpP, Index* marker) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) { resetMarker(m, marker); });
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    countSmoothRows(n, rpA, colA, rpT, colT, strength, rpP, marker);
  });
  spsteps::prefixSumRowBegin(space, n, rpP);
}

template <class Index, class Space>
void launchResetMarker(Space& space, Index m, Index* marker) {
  spm::parallel_single(space, QUARN_LAMBDA(Index) { resetMarker(m, marker); });
}

}  // namespace spaggregation

// ---- Operations ----------------------------------------------------------------

// eps^2 once per call (as (eps^2, 0) for complex values), eps^2 d_i once per row.
template <class Value, class Index, class Space>
void SpBlasOpsAggregationImpl<Value, Index, Space>::csr_strength(Space& space, Index n, Index /*ncols*/,
                                                                 const Index* row_ptr, const Index* col_idx,
                                                                 const Value* values, const Value* diag,
                                                                 Index* strength, Real eps, Index row_offset,
                                                                 Index col_offset) {
  const Value eps2 = Value(vops::mul(eps, eps));
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, n), QUARN_LAMBDA(Index i) {
    spaggregation::strengthRow(i, row_ptr, col_idx, values, diag, strength, eps2, row_offset, col_offset);
  });
}

template <class Value, class Index, class Space>
void SpBlasOpsAggregationImpl<Value, Index, Space>::csr_aggregate(Space& space, Index n, Index /*ncols*/,
                                                                  const Index* row_ptr, const Index* col_idx,
                                                                  const Index* strength, Index* aggregates,
                                                                  Index* count, Index* renumber,
                                                                  Index* neighbours) {
  spaggregation::launchAggregate(space, n, row_ptr, col_idx, strength, aggregates, count, renumber, neighbours);
}

// The mode follows the null pointers: a work array sweeps, records or a count
// apply, neither initialises.
template <class Value, class Index, class Space>
void SpBlasOpsAggregationImpl<Value, Index, Space>::par_csr_aggregate(
    Space& space, Index n, Index rank, Index nstrength, IndexBlock* strength, Index nsquared, IndexBlock* squared,
    Index* aggregates, Index* owners, Index* counter, Index* undone, Record* records, Index* record_count,
    Index* work) {
  const spaggregation::ParAggregation<Index> step{n,       rank,       nstrength, strength, nsquared,
                                                  squared, aggregates, owners,    counter,  undone,
                                                  records, record_count, work};
  spaggregation::launchParAggregate(space, step);
}

template <class Value, class Index, class Space>
void SpBlasOpsAggregationImpl<Value, Index, Space>::par_csr_aggregate_select(Space& space, const Record* records,
                                                                             const Index* record_count, Index rank,
                                                                             Index* count, Record* out) {
  spaggregation::launchSelectClaims(space, records, record_count, rank, count, out);
}

template <class Value, class Index, class Space>
void SpBlasOpsAggregationImpl<Value, Index, Space>::csr_tentative_prolongation(Space& space, Index n,
                                                                               Index ncols,
                                                                               const Index* aggregates,
                                                                               Index* row_ptr, Index* col_idx,
                                                                               Value* values) {
  const COT_CSRRawMat<Value, Index> out{n, ncols, 0, row_ptr, row_ptr + 1, col_idx, values};
  if (!spsteps::isFillCall(out)) {
    spaggregation::launchCountTentative(space, n, aggregates, row_ptr);
    return;
  }
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    spaggregation::fillTentativeRows(n, aggregates, row_ptr, col_idx, values);
  });
}

template <class Value, class Index, class Space>
void SpBlasOpsAggregationImpl<Value, Index, Space>::csr_tentative_filter(Space& space, Index n, Index nblocks,
                                                                         ValueBlock* A, IndexBlock* S,
                                                                         ValueBlock* AF) {
  if (nblocks <= 0) return;
  spm::parallel_for(spm::RangePolicy<Space>(&space, 0, n),
                    QUARN_LAMBDA(Index i) { spaggregation::filterRow(i, nblocks, A, S, AF); });
}

// Sizing: three single tasks; filling: two. -w and 1 - w are formed once, here.
template <class Value, class Index, class Space>
void SpBlasOpsAggregationImpl<Value, Index, Space>::csr_tentative_smooth(
    Space& space, Index n, Index ncols, Index m, const Index* rpA, const Index* colA, const Value* valA,
    const Index* rpT, const Index* colT, const Value* valT, const Index* strength, Index* rpP, Index* colP,
    Value* valP, Value omega, Index* marker) {
  const COT_CSRRawMat<Value, Index> out{n, ncols, 0, rpP, rpP + 1, colP, valP};
  if (!spsteps::isFillCall(out)) {
    spaggregation::launchCountSmooth(space, n, m, rpA, colA, rpT, colT, strength, rpP, marker);
    return;
  }
  const Value negOmega = vops::neg(omega);
  const Value diagWeight = spaggregation::oneMinus(omega);
  spaggregation::launchResetMarker(space, m, marker);
  spm::parallel_single(space, QUARN_LAMBDA(Index) {
    spaggregation::fillSmoothRows(n, rpA, colA, valA, rpT, colT, valT, strength, rpP, colP, valP, negOmega,
                                  diagWeight, marker);
  });
}

}  // namespace quarn
