// SpBlasOps products and sums: properties against a dense reference that sums
// duplicates, the worked cases of each operation, the two-call protocol, empty
// sizes and launch shapes. Every case runs on cpu:0 and on the first (simulated)
// GPU. Test data are small integers, so products and sums are exact and results
// compare bitwise on both backends, a fused multiply-add included.
#include "kernels/SpBlasOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "common/DeviceArray.h"
#include "common/GpuWork.h"
#include "common/TestDevices.h"
#include "kernels/CsrTesting.h"
#include "kernels/Preamble.h"
#include "kernels/SpBlasOpsProductTesting.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace {

// ---- The operations driven through both calls --------------------------------

template <class V, class I>
TwoCallResult<V, I> matmul(const Device& d, const HostCsr<V, I>& a, const HostCsr<V, I>& b,
                           const TwoCallOptions& o = {}) {
  // Both operands go to the device once and serve both calls. The marker array has one slot per
  // column of B, with at least one so that a B without columns still has storage. It starts at -1,
  // or at 0 under garbageScratch, and the protocol test expects the same C from either start.
  DeviceCsr<V, I> A(d, a), B(d, b);
  DeviceArray<I> mark(d, std::max<I>(b.ncols, 1), o.garbageScratch ? I(0) : I(-1));
  // The lambda makes the same call in both passes and ignores the flag. Only the C view that
  // runTwoCalls hands in differs between the sizing pass and the fill pass.
  return runTwoCalls<V, I>(d, a.nrows, b.ncols, o, [&](COT_CSRRawMat<V, I> c, bool) {
    SpBlasOps<V, I>::csr_matmul(d, a.nrows, a.ncols, b.ncols, A.ptr(), A.col(), A.val(), B.ptr(), B.col(), B.val(),
                                c.row_begin, c.col, c.val, mark.data());
  });
}

// Pairs a sum's two-call result with both operands read back after the fill call. The property
// test uses this to check that csr_matadd leaves A and B sorted in place, and that csr_matadd_hash
// leaves them as they were.
template <class V, class I>
struct SumRun {
  // aAfter and bAfter hold the device operands' contents after both calls, not the host inputs.
  TwoCallResult<V, I> r;
  HostCsr<V, I> aAfter, bAfter;
};

// C = alpha A + beta B by the sorted merge; B may be A's own view.
template <class V, class I>
SumRun<V, I> matadd(const Device& d, V alpha, const HostCsr<V, I>& a, V beta, const HostCsr<V, I>& b,
                    const TwoCallOptions& o = {}, bool sameView = false) {
  DeviceCsr<V, I> A(d, a), B(d, b);
  // The merge scratch holds one slot per entry of A plus one per entry of B, or A's count twice
  // when B is A's own view, and never fewer than one. For example, 4 entries in A and 1 in B give
  // 5 slots.
  const size_t scratch = std::max<size_t>(a.nnz() + (sameView ? a.nnz() : b.nnz()), 1);
  DeviceArray<I> dcol(d, scratch, I(o.garbageScratch ? 3 : 0));
  DeviceArray<V> dval(d, scratch, smallValue<V>(o.garbageScratch ? 8 : 0, 0));
  // The scratch view carries only the column and value arrays; its sizes are zero and its row
  // pointers are null. It is passed as csr_matadd's last argument in both calls.
  const COT_CSRRawMat<V, I> D{0, 0, 0, nullptr, nullptr, dcol.data(), dval.data()};
  SumRun<V, I> run;
  run.r = runTwoCalls<V, I>(d, a.nrows, a.ncols, o, [&](COT_CSRRawMat<V, I> c, bool fill) {
    // With otherFactorsInIgnoredCall set, this wrapper swaps in alpha (7, 1) and beta zero during
    // its fill call. The protocol test still expects the reference C.
    const bool other = fill && o.otherFactorsInIgnoredCall;
    SpBlasOps<V, I>::csr_matadd(d, other ? smallValue<V>(7, 1) : alpha, A.view(), other ? V() : beta,
                                sameView ? A.view() : B.view(), c, D);
  });
  // The operands are read back only after the fill call, so the result shows what both calls
  // together did to A and B.
  run.aAfter = A.toHost();
  run.bAfter = B.toHost();
  return run;
}

// Runs the hash-table sum through both calls on one slot table sized for A's entries plus B's,
// with at least one slot. It can copy that table out between the calls, or give the fill call a
// freshly emptied table instead.
template <class V, class I>
SumRun<V, I> mataddHash(const Device& d, V alpha, const HostCsr<V, I>& a, V beta, const HostCsr<V, I>& b,
                        const TwoCallOptions& o = {}, std::vector<HashTableSlot<I, I>>* slotsAfter = nullptr,
                        bool clearSlotsBeforeFill = false) {
  using Slot = HashTableSlot<I, I>;
  DeviceCsr<V, I> A(d, a), B(d, b);
  const size_t count = std::max<size_t>(a.nnz() + b.nnz(), 1);
  // Under garbageScratch every slot starts marked used with key 0 and value 0, not empty.
  DeviceArray<Slot> slots(d, count, o.garbageScratch ? Slot{0, 0, kSlotUsed} : Slot{0, 0, kSlotEmpty});
  SumRun<V, I> run;
  run.r = runTwoCalls<V, I>(d, a.nrows, a.ncols, o, [&](COT_CSRRawMat<V, I> c, bool fill) {
    // Here the substitute factors go to the sizing call, leaving the fill call with the real alpha
    // and beta.
    const bool other = !fill && o.otherFactorsInIgnoredCall;
    // The copy is taken when the fill pass starts, so it shows the table exactly as the sizing
    // call left it.
    if (fill && slotsAfter != nullptr) *slotsAfter = slots.toHost();
    // Gives the fill call a table emptied after sizing, then returns so the regular call on the
    // sizing table is skipped.
    if (fill && clearSlotsBeforeFill) {
      DeviceArray<Slot> cleared(d, count, Slot{0, 0, kSlotEmpty});
      SpBlasOps<V, I>::csr_matadd_hash(d, alpha, A.view(), beta, B.view(), c, cleared.data());
      return;
    }
    SpBlasOps<V, I>::csr_matadd_hash(d, other ? smallValue<V>(7, 1) : alpha, A.view(), other ? V() : beta,
                                     B.view(), c, slots.data());
  });
  run.aAfter = A.toHost();
  run.bAfter = B.toHost();
  return run;
}

// C = the sum of the inputs' rows 0 to m - 1, C with ncols columns.
template <class V, class I>
TwoCallResult<V, I> mataddVec(const Device& d, I m, I ncols, const std::vector<HostCsr<V, I>>& inputs,
                              const TwoCallOptions& o = {}) {
  // Each DeviceCsr lives behind a unique_ptr so its address stays put while held grows. The raw
  // views pushed alongside point into these objects, so held must outlive every kernel call below.
  std::vector<std::unique_ptr<DeviceCsr<V, I>>> held;
  std::vector<COT_CSRRawMat<V, I>> views;
  for (const HostCsr<V, I>& in : inputs) {
    held.push_back(std::make_unique<DeviceCsr<V, I>>(d, in));
    views.push_back(held.back()->view());
  }
  if (views.empty()) views.push_back({});  // an array to point at; K = 0 reads none of it
  // The views are copied into a device array so that the kernel can read all K of them through one
  // pointer.
  DeviceArray<COT_CSRRawMat<V, I>> viewArray(d, views);
  // Like matmul's marker, this has one slot per output column, at least one, starting at -1 or at
  // 0 under garbageScratch.
  DeviceArray<I> mark(d, std::max<I>(ncols, 1), o.garbageScratch ? I(0) : I(-1));
  return runTwoCalls<V, I>(d, m, ncols, o, [&](COT_CSRRawMat<V, I> c, bool) {
    SpBlasOps<V, I>::csr_matadd_vec(d, m, static_cast<I>(inputs.size()), viewArray.data(), c, mark.data());
  });
}

// In the diagonal cases, d1 is scaled by alpha. d2 is scaled by beta and multiplies the stored
// diagonal. An absent d1 counts as 0 and an absent d2 as 1.
template <class V, class I>
struct Diagonals {
  std::vector<V> d1, d2;  // empty: passed as null
};

// Forms alpha d1_i + beta d2_i a_ii on each diagonal position of a block placed at the given row
// and column offsets. Where a row has no such entry, it appends alpha d1_i. Every other entry is
// copied.
template <class V, class I>
TwoCallResult<V, I> axpbyDiag(const Device& d, V alpha, V beta, const Diagonals<V, I>& diags,
                              const HostCsr<V, I>& a, I rowOffset, I colOffset, const TwoCallOptions& o = {},
                              bool nullArrays = false) {
  DeviceCsr<V, I> A(d, a);
  std::unique_ptr<DeviceArray<V>> d1, d2;
  // An empty vector gets no device copy, so the operation receives a null pointer for that
  // diagonal.
  if (!diags.d1.empty()) d1 = std::make_unique<DeviceArray<V>>(d, diags.d1);
  if (!diags.d2.empty()) d2 = std::make_unique<DeviceArray<V>>(d, diags.d2);
  // The offsets place the block inside a larger matrix. Local row i meets the diagonal at local
  // column i + rowOffset - colOffset; with offsets 4 and 2, row 0's diagonal is column 2.
  COT_MergeCSRRawMat<V, I> block = A.mergeView(rowOffset, colOffset);
  // Nulls the block's column and value arrays, as for a block that holds no entries at all.
  if (nullArrays) {
    block.col = nullptr;
    block.val = nullptr;
  }
  return runTwoCalls<V, I>(d, a.nrows, a.ncols, o, [&](COT_CSRRawMat<V, I> c, bool fill) {
    // The output merge view reuses C's row begin and end pointers with zero offsets, so C lines up
    // with the block's own rows and columns.
    const COT_MergeCSRRawMat<V, I> out{c.nrows, c.ncols, 0, c.row_begin, c.row_end, c.col, c.val, 0, 0};
    // With the option set, the sizing call gets alpha (7, 1), beta zero and no diagonals. The fill
    // call then uses the real factors.
    if (!fill && o.otherFactorsInIgnoredCall) {
      SpBlasOps<V, I>::csr_axpby_diag(d, smallValue<V>(7, 1), nullptr, V(), nullptr, block, out);
      return;
    }
    SpBlasOps<V, I>::csr_axpby_diag(d, alpha, d1 ? d1->data() : nullptr, beta, d2 ? d2->data() : nullptr, block,
                                    out);
  });
}

// Builds the reference product densely. Both operands go through denseSum first, so duplicate
// columns are added before they are multiplied; this is the merge the suite name asks of
// csr_matmul.
template <class V, class I>
std::vector<V> denseProduct(const HostCsr<V, I>& a, const HostCsr<V, I>& b) {
  // Dense layouts are row-major: entry (r, c) of an R by N matrix sits at r * N + c.
  const std::vector<V> da = test::denseSum(a), db = test::denseSum(b);
  std::vector<V> c(static_cast<size_t>(a.nrows) * b.ncols, V());
  for (I i = 0; i < a.nrows; ++i) {
    for (I j = 0; j < a.ncols; ++j) {
      for (I k = 0; k < b.ncols; ++k) {
        V& cell = c[static_cast<size_t>(i) * b.ncols + k];
        // vops is used rather than the built-in operators, so complex products and integer
        // arithmetic follow the same rules as the kernels.
        const V product = vops::mul(da[static_cast<size_t>(i) * a.ncols + j], db[static_cast<size_t>(j) * b.ncols + k]);
        cell = vops::add(cell, product);
      }
    }
  }
  return c;
}

// The dense reference for alpha A + beta B, after summing each operand's duplicates. It assumes A
// and B have the same shape.
template <class V, class I>
std::vector<V> denseAxpby(V alpha, const HostCsr<V, I>& a, V beta, const HostCsr<V, I>& b) {
  std::vector<V> c = test::denseSum(a);
  const std::vector<V> db = test::denseSum(b);
  // The operation is elementwise: with alpha 2, a cell of A holding 1 and beta -3 on a B cell of 2
  // gives 2 - 6 = -4.
  for (size_t p = 0; p < c.size(); ++p) c[p] = vops::add(vops::mul(alpha, c[p]), vops::mul(beta, db[p]));
  return c;
}

// ---- Properties, for every value type and both index types -------------------

template <class P>
class SpBlasOpsProductProperty : public testing::Test {};
using Pairs =
    testing::Types<Pair<int, int>, Pair<long, int>, Pair<float, int>, Pair<double, int>, Pair<Complex<float>, int>,
                   Pair<Complex<double>, int>, Pair<int, long>, Pair<double, long>, Pair<Complex<double>, long>>;
// The suite covers 9 pairs: six value types with int indices and three with long indices.
TYPED_TEST_SUITE(SpBlasOpsProductProperty, Pairs);

// The rng is seeded inside the device loop, so each device sees the same six random pairs of
// matrices.
TYPED_TEST(SpBlasOpsProductProperty, ProductEqualsTheDenseProductWithDuplicatesMerged) {
  using V = typename TypeParam::Value;
  using I = typename TypeParam::Index;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // The fixed seed makes every run and both backends draw the same matrices.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 6; ++trial) {
      // Trial 5, for example, gives a 2 by 4 A times a 4 by 4 B; across the trials m runs from 1
      // to 4, n from 2 to 4 and k from 3 to 4.
      const I m = 1 + trial % 4, n = 2 + trial % 3, k = 3 + trial % 2;
      const HostCsr<V, I> a = test::randomCsr<V, I>(rng, m, n, true), b = test::randomCsr<V, I>(rng, n, k, true);
      const HostCsr<V, I> c = matmul(device, a, b).c;
      // denseSum of C is compared, so the order of C's entries within each row is left free. The
      // next check then demands no repeated columns.
      EXPECT_TRUE(sameValues(test::denseSum(c), denseProduct(a, b))) << "trial " << trial;
      EXPECT_TRUE(test::rowsHaveDistinctColumns(c)) << "trial " << trial;
    }
  }
}

// Checks all three sum kernels against one dense reference. Each kernel also has its own promise
// about order and about the operands.
TYPED_TEST(SpBlasOpsProductProperty, EachSumEqualsTheDenseSum) {
  using V = typename TypeParam::Value;
  using I = typename TypeParam::Index;
  // Complex types get alpha (2, -1) and beta (-3, 2). Real types get whatever smallValue makes of
  // these pairs.
  const V alpha = smallValue<V>(2, -1), beta = smallValue<V>(-3, 2), one = smallValue<V>(1, 0);
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    std::mt19937 rng(5);
    for (int trial = 0; trial < 6; ++trial) {
      const I m = 1 + trial % 4, n = 2 + trial;
      const HostCsr<V, I> a = test::randomCsr<V, I>(rng, m, n, true), b = test::randomCsr<V, I>(rng, m, n, true);
      const std::vector<V> expected = denseAxpby(alpha, a, beta, b);

      // The sorted merge must give sorted rows, and it leaves each operand stably sorted in place:
      // equal columns keep their stored order.
      const SumRun<V, I> merged = matadd(device, alpha, a, beta, b);
      EXPECT_TRUE(sameValues(test::denseSum(merged.r.c), expected)) << "csr_matadd, trial " << trial;
      EXPECT_TRUE(test::rowsSorted(merged.r.c)) << trial;
      EXPECT_TRUE(sameCsr(merged.aAfter, test::stablySortedRows(a))) << "A sorted in place, trial " << trial;
      EXPECT_TRUE(sameCsr(merged.bAfter, test::stablySortedRows(b))) << "B sorted in place, trial " << trial;

      // The hash sum promises distinct columns per row but no order, and it leaves both operands
      // untouched.
      const SumRun<V, I> hashed = mataddHash(device, alpha, a, beta, b);
      EXPECT_TRUE(sameValues(test::denseSum(hashed.r.c), expected)) << "csr_matadd_hash, trial " << trial;
      EXPECT_TRUE(test::rowsHaveDistinctColumns(hashed.r.c)) << trial;
      EXPECT_TRUE(sameCsr(hashed.aAfter, a) && sameCsr(hashed.bAfter, b)) << "operands untouched, trial " << trial;

      // csr_matadd_vec has no factors, so its reference uses ones for alpha and beta.
      const HostCsr<V, I> summed = mataddVec<V, I>(device, m, n, {a, b}).c;
      EXPECT_TRUE(sameValues(test::denseSum(summed), denseAxpby(one, a, one, b))) << "csr_matadd_vec, trial " << trial;
      EXPECT_TRUE(test::rowsHaveDistinctColumns(summed)) << trial;
    }
  }
}

// With no repeated columns, each kernel stores every column once. Sorting the hash and vec results
// then makes them comparable entry for entry with the merge result.
TYPED_TEST(SpBlasOpsProductProperty, WithoutDuplicatesTheThreeSumsAgreeEntryForEntry) {
  using V = typename TypeParam::Value;
  using I = typename TypeParam::Index;
  const V one = smallValue<V>(1, 0);
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    std::mt19937 rng(23);
    for (int trial = 0; trial < 4; ++trial) {
      const I m = 2 + trial, n = 3 + trial;
      // false asks for rows without repeated columns; the other property tests pass true.
      const HostCsr<V, I> a = test::randomCsr<V, I>(rng, m, n, false), b = test::randomCsr<V, I>(rng, m, n, false);
      const HostCsr<V, I> merged = matadd(device, one, a, one, b).r.c;
      // Only the merge is sorted by construction; the other two are sorted here with
      // stablySortedRows before the comparison.
      EXPECT_TRUE(sameCsr(test::stablySortedRows(mataddHash(device, one, a, one, b).r.c), merged)) << trial;
      EXPECT_TRUE(sameCsr(test::stablySortedRows(mataddVec<V, I>(device, m, n, {a, b}).c), merged)) << trial;
    }
  }
}

// S = I - omega D^-1 A on the 1-D Laplacian, formed as the smoothed-aggregation
// set-up forms it: rows scaled by -omega / a_ii, then one added to the diagonal.
TEST(SpBlasOpsProduct, RowScalingThenDiagonalUpdateGiveTheJacobiSmoothingOperator) {
  // omega is 2/3 and every diagonal of the Laplacian is 2. So 1 / a_ii is 0.5, and S's diagonal is
  // 1 - omega = 1/3.
  const int n = 6;
  const double omega = 2.0 / 3.0;
  std::vector<CsrRow<double, int>> rows;
  for (int i = 0; i < n; ++i) {
    CsrRow<double, int> row;
    if (i + 1 < n) row.emplace_back(i + 1, -1.0);
    if (i > 0) row.emplace_back(i - 1, -1.0);
    row.emplace_back(i, 2.0);  // the diagonal last: replaced where it stands
    rows.push_back(row);
  }
  const HostCsr<double, int> lap = csrFromRows<double, int>(n, rows);
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceCsr<double, int> A(device, lap);
    DeviceArray<double> inverseDiagonal(device, n, 0.5);
    // Scales row i in place by -omega * 0.5. A diagonal 2 becomes -2/3, and each -1 off the
    // diagonal becomes 1/3.
    SpBlasOps<double, int>::csr_matmul_aDA(device, -omega, inverseDiagonal.data(), A.mergeView(0, 0));
    const HostCsr<double, int> scaled = A.toHost();
    // With alpha 1, d1 all ones, beta 1 and no d2, each diagonal becomes 1 + the scaled a_ii = 1 -
    // 2/3.
    const HostCsr<double, int> s =
        axpbyDiag<double, int>(device, 1.0, 1.0, {std::vector<double>(n, 1.0), {}}, scaled, 0, 0).c;
    const std::vector<double> got = test::denseSum(s), dense = test::denseSum(lap);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        // Compared within 1e-15, not bitwise, because omega and the scaled values are rounded
        // doubles.
        const double expected = (i == j ? 1.0 : 0.0) - omega * dense[i * n + j] / 2.0;
        EXPECT_NEAR(got[i * n + j], expected, 1e-15) << i << "," << j;
      }
    }
    // Unchanged row pointers show that every row's diagonal was updated where it stood and none
    // was appended.
    EXPECT_EQ(s.ptr, lap.ptr) << "no diagonal was missing";
  }
}

// ---- Worked cases --------------------------------------------------------------

using C = Complex<double>;

// Each case is a one-or-two-row product whose expected C is spelled out, entry order included.
TEST(SpBlasOpsProduct, ProductCases) {
  struct Case {
    const char* name;
    HostCsr<double, int> a, b, expected;
  };
  // In the first case, C's row is 1 times B's row 0 plus 2 times its row 1. That gives 3 + 14 at
  // column 5, 4 + 12 at column 1 and 10 at column 3, in the order the columns are first touched.
  const std::vector<Case> cases = {
      {"first-touch order 5, 1, 3",
       csrFromRows<double, int>(2, {{{0, 1.0}, {1, 2.0}}}),
       csrFromRows<double, int>(6, {{{5, 3.0}, {1, 4.0}}, {{3, 5.0}, {1, 6.0}, {5, 7.0}}}),
       csrFromRows<double, int>(6, {{{5, 3.0 + 14.0}, {1, 4.0 + 12.0}, {3, 10.0}}})},
      {"[1 1] [1; -1] is an explicit 0", csrFromRows<double, int>(2, {{{0, 1.0}, {1, 1.0}}}),
       csrFromRows<double, int>(1, {{{0, 1.0}}, {{0, -1.0}}}), csrFromRows<double, int>(1, {{{0, 0.0}}})},
      {"an empty row of A and a row of B never reached",
       csrFromRows<double, int>(3, {{}, {{2, 2.0}}}),
       csrFromRows<double, int>(2, {{{0, 9.0}}, {{1, 9.0}}, {{0, 3.0}}}),
       csrFromRows<double, int>(2, {{}, {{0, 6.0}}})},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const Case& c : cases) EXPECT_TRUE(sameCsr(matmul(device, c.a, c.b).c, c.expected)) << c.name;
    // (1 + 2i)(3 + 4i) = 3 + 4i + 6i - 8 = -5 + 10i.
    const HostCsr<C, int> a = csrFromRows<C, int>(1, {{{0, C(1, 2)}}}), b = csrFromRows<C, int>(1, {{{0, C(3, 4)}}});
    EXPECT_TRUE(sameCsr(matmul(device, a, b).c, csrFromRows<C, int>(1, {{{0, C(-5, 10)}}})));
  }
}

// Fixed cases for csr_matadd: the pairing of repeated columns, A and B sharing one view, explicit
// zeros, negative columns and complex factors.
TEST(SpBlasOpsProduct, SortedMergeCases) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Column 4 twice in A (1, then 2), once in B (10): the first pairs with B's.
    // A's row stored 5, 4, 1, 4 comes back sorted, values moved along.
    const HostCsr<double, int> a = csrFromRows<double, int>(6, {{{5, 7.0}, {4, 1.0}, {1, 3.0}, {4, 2.0}}});
    const HostCsr<double, int> b = csrFromRows<double, int>(6, {{{4, 10.0}}});
    // Sorted, A is 1 (3), 4 (1), 4 (2), 5 (7). Its first column 4 meets B's 10 times 3, giving 1 +
    // 30 = 31, and the second column 4 stays 2.
    const SumRun<double, int> run = matadd(device, 1.0, a, 3.0, b);
    EXPECT_TRUE(sameCsr(run.r.c, csrFromRows<double, int>(6, {{{1, 3.0}, {4, 31.0}, {4, 2.0}, {5, 7.0}}})));
    EXPECT_TRUE(
        sameCsr(run.aAfter, csrFromRows<double, int>(6, {{{1, 3.0}, {4, 1.0}, {4, 2.0}, {5, 7.0}}})));

    // A and B one view: every entry meets itself, repeated columns their own copies.
    const HostCsr<double, int> self = csrFromRows<double, int>(3, {{{2, 1.0}, {0, 2.0}, {2, 3.0}}, {}});
    // self sorts to 0 (2), 2 (1), 2 (3). Each entry paired with itself gives 2 + 20 = 22, 1 + 10 =
    // 11 and 3 + 30 = 33.
    const SumRun<double, int> same = matadd(device, 1.0, self, 10.0, self, TwoCallOptions{}, true);
    EXPECT_TRUE(sameCsr(same.r.c, csrFromRows<double, int>(3, {{{0, 22.0}, {2, 11.0}, {2, 33.0}}, {}})));

    // alpha 0 and a cancellation still store their entries; negative columns sort first.
    const HostCsr<double, int> p = csrFromRows<double, int>(3, {{{1, 2.0}, {-1, 4.0}}});
    const HostCsr<double, int> q = csrFromRows<double, int>(3, {{{1, -2.0}}});
    // p sorts to -1 (4), 1 (2). Adding q's -2 at column 1 stores 0.0 rather than dropping the
    // entry.
    EXPECT_TRUE(sameCsr(matadd(device, 1.0, p, 1.0, q).r.c, csrFromRows<double, int>(3, {{{-1, 4.0}, {1, 0.0}}})));
    // With alpha 0, p's column -1 is kept as 0.0, and column 1 becomes 0 + (-2) = -2.
    EXPECT_TRUE(sameCsr(matadd(device, 0.0, p, 1.0, q).r.c, csrFromRows<double, int>(3, {{{-1, 0.0}, {1, -2.0}}})));

    const HostCsr<C, int> z = csrFromRows<C, int>(1, {{{0, C(2, 3)}}}), empty = csrFromRows<C, int>(1, {{}});
    // i (2 + 3i) = 2i - 3, and the empty B adds nothing even with beta (5, 5).
    EXPECT_TRUE(sameCsr(matadd(device, C(0, 1), z, C(5, 5), empty).r.c, csrFromRows<C, int>(1, {{{0, C(-3, 2)}}})));
  }
}

// In each case the result is alpha d1_i + beta d2_i a_ii on diagonal positions. An absent d1 reads
// 0 and an absent d2 reads 1, and beta equal to zero drops the beta term even when a_ii or d2_i is
// NaN.
TEST(SpBlasOpsProduct, DiagonalUpdateCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double alpha, beta;
    Diagonals<double, int> diags;
    HostCsr<double, int> a;
    int rowOffset, colOffset;
    HostCsr<double, int> expected;
  };
  // In the first case, row 1's column 3 is its diagonal, giving 2 * 2 + 3 * 7 = 25. Rows 0 and 2
  // get 2 * d1_i appended, 2 and 6, and rows 3 and 4 fall outside the five columns.
  const std::vector<Case> cases = {
      {"row offset 4, column offset 2, 5 columns: rows 0 to 2 hold their diagonal", 2.0, 3.0,
       {{1.0, 2.0, 3.0, 4.0, 5.0}, {}},
       csrFromRows<double, int>(5, {{{0, 1.0}}, {{3, 7.0}, {0, 2.0}}, {}, {{1, 5.0}}, {}}), 4, 2,
       csrFromRows<double, int>(5, {{{0, 1.0}, {2, 2.0}}, {{3, 25.0}, {0, 2.0}}, {{4, 6.0}}, {{1, 5.0}}, {}})},
      {"two diagonal entries in one row, each from its own value", 1.0, 2.0, {{10.0}, {3.0}},
       csrFromRows<double, int>(2, {{{0, 1.0}, {1, 5.0}, {0, 2.0}}}), 0, 0,
       csrFromRows<double, int>(2, {{{0, 16.0}, {1, 5.0}, {0, 22.0}}})},
      {"beta 0 drops a NaN diagonal", 1.0, 0.0, {{4.0}, {nan}}, csrFromRows<double, int>(1, {{{0, nan}}}), 0, 0,
       csrFromRows<double, int>(1, {{{0, 4.0}}})},
      {"beta -0 is zero", 1.0, -0.0, {{4.0}, {}}, csrFromRows<double, int>(1, {{{0, nan}}}), 0, 0,
       csrFromRows<double, int>(1, {{{0, 4.0}}})},
      {"beta NaN is not zero", 1.0, nan, {{4.0}, {}}, csrFromRows<double, int>(1, {{{0, 1.0}}}), 0, 0,
       csrFromRows<double, int>(1, {{{0, nan}}})},
      {"d1 absent reads 0, also for an appended diagonal", 2.0, 3.0, {{}, {5.0, 5.0}},
       csrFromRows<double, int>(2, {{{0, 1.0}}, {{0, 1.0}}}), 0, 0,
       csrFromRows<double, int>(2, {{{0, 15.0}}, {{0, 1.0}, {1, 0.0}}})},
      {"no diagonal position in the block: an exact copy", 2.0, 3.0, {{1.0, 1.0}, {}},
       csrFromRows<double, int>(2, {{{1, 1.0}, {0, 2.0}}, {{0, 3.0}}}), 10, 0,
       csrFromRows<double, int>(2, {{{1, 1.0}, {0, 2.0}}, {{0, 3.0}}})},
  };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const Case& c : cases) {
      // csrFromRows takes the column count first, so each case's matrix has that many columns and
      // one row per inner list.
      EXPECT_TRUE(sameCsr(axpbyDiag(device, c.alpha, c.beta, c.diags, c.a, c.rowOffset, c.colOffset).c, c.expected))
          << c.name;
    }
    // A complex beta with a zero real part is not zero: (0, 1) (1, 0) (2, 0) = (0, 2).
    const HostCsr<C, int> z = csrFromRows<C, int>(1, {{{0, C(2, 0)}}});
    // Both diagonals are absent, so the result is beta times a_ii: (0, 1) (2, 0) = (0, 2). The
    // alpha term reads d1 as 0.
    EXPECT_TRUE(sameCsr(axpbyDiag<C, int>(device, C(1, 0), C(0, 1), {}, z, 0, 0).c,
                        csrFromRows<C, int>(1, {{{0, C(0, 2)}}})));
  }
}

// A block with rows but no entries (zero row pointer, no col or val arrays)
// still gets alpha d1_i wherever its diagonal lies in the block.
TEST(SpBlasOpsProduct, DiagonalUpdateOfABlockWithoutEntriesAppendsEveryDiagonal) {
  // Three empty rows with two columns. With row offset 1, only row 0's diagonal, local column 1,
  // lies inside the block.
  HostCsr<double, int> empty = csrFromRows<double, int>(2, {{}, {}, {}});
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // The last true nulls the block's column and value arrays, so the operation can lean only on
    // row pointers and sizes. Row 0 gets 2 * d1_0 = 2.
    const HostCsr<double, int> c =
        axpbyDiag<double, int>(device, 2.0, 1.0, {{1.0, 2.0, 3.0}, {}}, empty, 1, 0, TwoCallOptions{}, true).c;
    EXPECT_TRUE(sameCsr(c, csrFromRows<double, int>(2, {{{1, 2.0}}, {}, {}})));
    // A square block at offset 0 has a diagonal in every row, so 2 * 1, 2 * 2 and 2 * 3 are
    // appended.
    const HostCsr<double, int> square =
        axpbyDiag<double, int>(device, 2.0, 1.0, {{1.0, 2.0, 3.0}, {}}, csrFromRows<double, int>(3, {{}, {}, {}}), 0,
                               0, TwoCallOptions{}, true)
            .c;
    EXPECT_TRUE(sameCsr(square, csrFromRows<double, int>(3, {{{0, 2.0}}, {{1, 4.0}}, {{2, 6.0}}})));
  }
}

// csr_matmul_aDA scales row i by alpha d_i. csr_matmul_aAD scales each entry by alpha x[col], the
// stored local column. Each factor is formed first and then applied, which fixes the rounding
// shown.
TEST(SpBlasOpsProduct, DiagonalScalingCases) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // The factor 0.1 * 3 is rounded before it meets 3: 0.9000000000000001, not 0.9.
    // Position 0 lies before every row and row 1 is empty: both stay as they are.
    DeviceArray<int> rp(device, std::vector<int>{1, 3, 3});
    DeviceArray<double> val(device, std::vector<double>{5.0, 3.0, -1.0});
    DeviceArray<double> d(device, std::vector<double>{3.0, 7.0});
    // Row pointers {1, 3, 3} make row 0 cover positions 1 and 2 and row 1 cover none, so position
    // 0 stays 5.
    const COT_MergeCSRRawMat<double, int> block{2, 4, 2, rp.data(), rp.data() + 1, nullptr, val.data(), 0, 0};
    SpBlasOps<double, int>::csr_matmul_aDA(device, 0.1, d.data(), block);
    EXPECT_TRUE(sameValues(val.toHost(), {5.0, 0.9000000000000001, -0.30000000000000004}));

    DeviceArray<int> rp1(device, std::vector<int>{0, 1});
    DeviceArray<C> cval(device, std::vector<C>{C(1, 0)});
    DeviceArray<C> cd(device, std::vector<C>{C(0, 1)});
    SpBlasOps<C, int>::csr_matmul_aDA(device, C(0, 1), cd.data(),
                                      {1, 1, 1, rp1.data(), rp1.data() + 1, nullptr, cval.data(), 0, 0});
    EXPECT_TRUE(sameValues(cval.toHost(), {C(-1, 0)}));

    // Column scaling by the stored local column: the block starts at global column
    // 100, its column 0 is scaled by x[0].
    DeviceArray<int> rp2(device, std::vector<int>{0, 2});
    DeviceArray<int> col2(device, std::vector<int>{1, 0});
    DeviceArray<C> val2(device, std::vector<C>{C(1, 1), C(3, 4)});
    DeviceArray<C> x(device, std::vector<C>{C(0, 1), C(5, 0)});
    // x is indexed by the stored column, not by global column 100 + col. Entry 0 gets 2 * 5 (1 +
    // i) = 10 + 10i, and entry 1 gets 2i (3 + 4i) = -8 + 6i.
    const COT_SpMVCSRRawMat<C, int> spmv{
        1, 2, 2, rp2.data(), rp2.data() + 1, col2.data(), val2.data(), 0, 100, 0, x.data(), nullptr};
    SpBlasOps<C, int>::csr_matmul_aAD(device, C(2, 0), spmv);
    EXPECT_TRUE(sameValues(val2.toHost(), {C(10, 10), C(-8, 6)}));

    // Entry 0, column 1: 0.1 * 0.5 = 0.05, times 3 is 0.15000000000000002. Entry 1, column 0: 0.1
    // * 3, times 3 is 0.9000000000000001.
    DeviceArray<double> dval(device, std::vector<double>{3.0, 3.0});
    DeviceArray<double> dx(device, std::vector<double>{3.0, 0.5});
    const COT_SpMVCSRRawMat<double, int> real{1, 2, 2, rp2.data(), rp2.data() + 1, col2.data(), dval.data(), 0, 0,
                                              0, dx.data(), nullptr};
    SpBlasOps<double, int>::csr_matmul_aAD(device, 0.1, real);
    EXPECT_TRUE(sameValues(dval.toHost(), {0.15000000000000002, 0.9000000000000001}));
  }
}

// Integer sets wrap (two's complement) in every product and sum, alike on both
// backends.
TEST(SpBlasOpsProduct, IntegerSetsWrap) {
  // big is the largest int, so big * 2 and big + big both come out as -2 in two's complement.
  const int big = std::numeric_limits<int>::max();
  const HostCsr<int, int> a = csrFromRows<int, int>(1, {{{0, big}}}), b = csrFromRows<int, int>(1, {{{0, 2}}});
  const HostCsr<int, int> minusTwo = csrFromRows<int, int>(1, {{{0, -2}}});
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // big * 2 = 2^32 - 2, which reads -2.
    EXPECT_TRUE(sameCsr(matmul(device, a, b).c, minusTwo)) << "csr_matmul";
    // 2 * big + 0 * 2 gives the same -2.
    EXPECT_TRUE(sameCsr(matadd(device, 2, a, 0, b).r.c, minusTwo)) << "csr_matadd";
    const int lowestPlusOne = std::numeric_limits<int>::min() + 1;
    // big + 2 wraps to the lowest int plus one.
    EXPECT_TRUE(sameCsr(mataddHash(device, 1, a, 1, b).r.c, csrFromRows<int, int>(1, {{{0, lowestPlusOne}}})))
        << "csr_matadd_hash";
    EXPECT_TRUE(sameCsr(mataddVec<int, int>(device, 1, 1, {a, a}).c, minusTwo)) << "csr_matadd_vec";
    // alpha big times d1 1, plus beta 1 times a_ii big, is big + big = -2.
    EXPECT_TRUE(sameCsr(axpbyDiag<int, int>(device, big, 1, {{1}, {}}, a, 0, 0).c, minusTwo)) << "csr_axpby_diag";
  }
}

// A HIP or unknown device runs nothing: every output keeps its contents.
TEST(SpBlasOpsProduct, DevicesWithoutBackendWriteNothing) {
  using Ops = SpBlasOps<double, int>;
  // Every output starts at the sentinel 7 and the input value at 2.0, so any write by an operation
  // would show in the checks below.
  std::vector<int> rp{0, 1}, col{0}, rpC{7, 7}, colC{7}, mark{7};
  std::vector<double> val{2.0}, valC{7.0}, d{3.0};
  std::vector<HashTableSlot<int, int>> slots(2, HashTableSlot<int, int>{7, 7, kSlotUsed});
  const COT_CSRRawMat<double, int> A{1, 1, 1, rp.data(), rp.data() + 1, col.data(), val.data()};
  const COT_CSRRawMat<double, int> sizing{1, 1, 0, rpC.data(), rpC.data() + 1, nullptr, nullptr};
  const COT_CSRRawMat<double, int> fill{1, 1, 1, rpC.data(), rpC.data() + 1, colC.data(), valC.data()};
  const COT_MergeCSRRawMat<double, int> block{1, 1, 1, rp.data(), rp.data() + 1, col.data(), val.data(), 0, 0};
  const COT_MergeCSRRawMat<double, int> out{1, 1, 1, rpC.data(), rpC.data() + 1, colC.data(), valC.data(), 0, 0};
  // The views point at host vectors. The test expects no operation to read or write them for these
  // devices.
  for (const Device& device : {Device(2, 0), Device(7, 0)}) {
    Ops::csr_matmul(device, 1, 1, 1, rp.data(), col.data(), val.data(), rp.data(), col.data(), val.data(),
                    rpC.data(), nullptr, nullptr, mark.data());
    Ops::csr_matadd(device, 1.0, A, 1.0, A, sizing, fill);
    Ops::csr_matadd_hash(device, 1.0, A, 1.0, A, fill, slots.data());
    Ops::csr_matadd_vec(device, 1, 1, &A, sizing, mark.data());
    Ops::csr_axpby_diag(device, 1.0, d.data(), 1.0, d.data(), block, out);
    Ops::csr_matmul_aDA(device, 2.0, d.data(), block);
    Ops::csr_matmul_aAD(device, 2.0, {1, 1, 1, rp.data(), rp.data() + 1, col.data(), val.data(), 0, 0, 0, d.data(),
                                      nullptr});
  }
  // Checked once after both devices have run, so a write by either would fail the test.
  EXPECT_EQ(rpC, (std::vector<int>{7, 7}));
  EXPECT_EQ(colC, std::vector<int>{7});
  EXPECT_EQ(mark, std::vector<int>{7});
  EXPECT_EQ(valC, std::vector<double>{7.0});
  EXPECT_EQ(val, std::vector<double>{2.0});
  EXPECT_EQ(slots[0].state, kSlotUsed);
}

// ---- The row hash table --------------------------------------------------------

TEST(SpBlasOpsProduct, SlotHashValues) {
  // The exact values are pinned for both index widths, so both backends hash alike.
  EXPECT_EQ(slot_hash(0), 0);
  EXPECT_EQ(slot_hash(1), 0x0D96746F);
  EXPECT_EQ(slot_hash(2), 0x30F4C306);
  EXPECT_EQ(slot_hash(3), 0x45378B1F);
  EXPECT_EQ(slot_hash(5), 0x7975E6B5);
  EXPECT_EQ(slot_hash(-1), 0);
  EXPECT_EQ(slot_hash(1L), 0x65DD227916EA28B7L);
  EXPECT_EQ(slot_hash(2L), 0x344544F22DD4516EL);
  EXPECT_EQ(slot_hash(-1L), 0L);
  // -k - 1 is the bitwise complement of k, and each such pair must hash alike, as 0 and -1 both
  // do.
  for (int k : {7, -8, 123456, -123457}) EXPECT_EQ(slot_hash(k), slot_hash(-k - 1)) << k;
}

// Builds a five-slot table by hand to pin the probe order: a taken home moves on to the next slot,
// and slot 4 wraps to 0.
TEST(SpBlasOpsProduct, SlotInsertAndFindProbeLinearlyAndWrap) {
  using Slot = HashTableSlot<int, int>;
  std::vector<Slot> table(5, Slot{-9, -9, kSlotEmpty});
  // Homes: 3 -> 4, 1 -> 0, 5 -> 4 (taken by 3, then 0 by 1: placed in slot 1).
  EXPECT_EQ(slot_insert(table.data(), 5, 3, 0), SlotInsertOutcome::inserted);
  EXPECT_EQ(slot_insert(table.data(), 5, 1, 1), SlotInsertOutcome::inserted);
  EXPECT_EQ(slot_insert(table.data(), 5, 1, 2), SlotInsertOutcome::present);
  EXPECT_EQ(slot_insert(table.data(), 5, 5, 2), SlotInsertOutcome::inserted);
  EXPECT_EQ(slot_insert(table.data(), 5, 3, 3), SlotInsertOutcome::present);
  EXPECT_EQ(table[4].key, 3);
  EXPECT_EQ(table[0].key, 1);
  EXPECT_EQ(table[1].key, 5);
  EXPECT_EQ(table[1].value, 2);
  EXPECT_EQ(table[2].state, kSlotEmpty);
  EXPECT_EQ(table[3].state, kSlotEmpty);
  EXPECT_EQ((slot_find<int, int>(table.data(), 5, 5)), &table[1]);
  EXPECT_EQ((slot_find<int, int>(table.data(), 5, 2)), nullptr);
  // 0 and -1 share every home slot and are told apart by their keys.
  std::vector<Slot> pair(2, Slot{0, 0, kSlotEmpty});
  EXPECT_EQ(slot_insert(pair.data(), 2, 0, 0), SlotInsertOutcome::inserted);
  EXPECT_EQ(slot_insert(pair.data(), 2, -1, 1), SlotInsertOutcome::inserted);
  // Both slots are taken, so a third key has nowhere to go: insert gives up, and find reports it
  // missing.
  EXPECT_EQ(slot_insert(pair.data(), 2, 4, 2), SlotInsertOutcome::givenUp);
  EXPECT_EQ((slot_find<int, int>(pair.data(), 2, -1)->value), 1);
  EXPECT_EQ((slot_find<int, int>(pair.data(), 2, 4)), nullptr);
}

// Checks the hash sum's output order and the slot table left by the sizing call.
TEST(SpBlasOpsProduct, HashSumCases) {
  using Slot = HashTableSlot<int, int>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // One row: A 3, 1 (10, 20), B 1, 5, 3 (1, 2, 3); alpha 2, beta -1.
    std::vector<Slot> slots;
    const SumRun<double, int> run = mataddHash<double, int>(
        device, 2.0, csrFromRows<double, int>(6, {{{3, 10.0}, {1, 20.0}}}), -1.0,
        csrFromRows<double, int>(6, {{{1, 1.0}, {5, 2.0}, {3, 3.0}}}), TwoCallOptions{}, &slots);
    // Column 3 gets 2 * 10 - 3 = 17, column 1 gets 40 - 1 = 39 and column 5 gets -2. The order is
    // first occurrence: A's columns, then B's new one.
    EXPECT_TRUE(sameCsr(run.r.c, csrFromRows<double, int>(6, {{{3, 17.0}, {1, 39.0}, {5, -2.0}}})));
    // The table has one slot per entry of A and B: 2 + 3 = 5.
    ASSERT_EQ(slots.size(), 5u);
    // Each used slot's value is its column's position within C's row: 3 first, 1 second, 5 third,
    // placed as in the probe test.
    EXPECT_TRUE(slots[4].state == kSlotUsed && slots[4].key == 3 && slots[4].value == 0);
    EXPECT_TRUE(slots[0].state == kSlotUsed && slots[0].key == 1 && slots[0].value == 1);
    EXPECT_TRUE(slots[1].state == kSlotUsed && slots[1].key == 5 && slots[1].value == 2);
    EXPECT_TRUE(slots[2].state == kSlotEmpty && slots[3].state == kSlotEmpty);

    // Two rows: order of first occurrence, A's columns before B's.
    const HostCsr<double, int> a = csrFromRows<double, int>(4, {{{2, 1.0}, {0, 2.0}}, {{1, 3.0}}});
    const HostCsr<double, int> b = csrFromRows<double, int>(4, {{{0, 10.0}}, {{3, 20.0}, {1, 30.0}}});
    EXPECT_TRUE(sameCsr(mataddHash(device, 1.0, a, 1.0, b).r.c,
                        csrFromRows<double, int>(4, {{{2, 1.0}, {0, 12.0}}, {{1, 33.0}, {3, 20.0}}})));
  }
}

// A fill call whose tables were cleared after the sizing call finds no column:
// it skips those entries and writes nothing outside each row's range.
TEST(SpBlasOpsProduct, HashFillWithClearedSlotsStaysInsideEachRow) {
  // The same two rows as in the last hash case, so sizing gives C two entries per row.
  const HostCsr<double, int> a = csrFromRows<double, int>(4, {{{2, 1.0}, {0, 2.0}}, {{1, 3.0}}});
  const HostCsr<double, int> b = csrFromRows<double, int>(4, {{{0, 10.0}}, {{3, 20.0}, {1, 30.0}}});
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // The true makes the fill call run on a freshly emptied table.
    const HostCsr<double, int> c = mataddHash<double, int>(device, 1.0, a, 1.0, b, TwoCallOptions{}, nullptr, true).r.c;
    // The row pointers come from the sizing call alone, two entries per row.
    EXPECT_EQ(c.ptr, (std::vector<int>{0, 2, 4}));
    // -7 is what each column slot held before the fill call; its survival shows that no column was
    // written.
    EXPECT_EQ(c.col, (std::vector<int>(4, -7))) << "no column written";
    EXPECT_TRUE(sameValues(c.val, std::vector<double>(4, 0.0))) << "each row zeroed, nothing added";
  }
}

// Checks csr_matadd_vec on two inputs, on no inputs at all, and on m smaller than the inputs' row
// count.
TEST(SpBlasOpsProduct, SumOfSeveralMatricesCases) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const HostCsr<double, int> a0 = csrFromRows<double, int>(8, {{{5, 1.0}, {2, 2.0}}});
    const HostCsr<double, int> a1 = csrFromRows<double, int>(8, {{{2, 10.0}, {7, 20.0}, {1, 30.0}}});
    // First occurrence over the inputs in order: 5 and 2 from a0, then 7 and 1 from a1. Column 2
    // sums 2 + 10 = 12.
    EXPECT_TRUE(sameCsr(mataddVec<double, int>(device, 1, 8, {a0, a1}).c,
                        csrFromRows<double, int>(8, {{{5, 1.0}, {2, 12.0}, {7, 20.0}, {1, 30.0}}})));
    // With no inputs, each of the three rows is empty.
    EXPECT_TRUE(sameCsr(mataddVec<double, int>(device, 3, 8, {}).c, csrFromRows<double, int>(8, {{}, {}, {}})))
        << "K = 0";
    // Only rows 0 to m - 1 are summed; cancellations are stored.
    const HostCsr<double, int> b0 = csrFromRows<double, int>(2, {{{1, 3.0}}, {{0, 1.0}}});
    const HostCsr<double, int> b1 = csrFromRows<double, int>(2, {{{1, -3.0}, {1, 0.0}}, {{1, 1.0}}});
    // Row 0 is 3 - 3 + 0 = 0 at column 1, stored once; the inputs' row 1 lies beyond m = 1.
    EXPECT_TRUE(sameCsr(mataddVec<double, int>(device, 1, 2, {b0, b1}).c, csrFromRows<double, int>(2, {{{1, 0.0}}})));
  }
}

// ---- The two-call protocol, empty sizes and launch shapes ----------------------

struct TwoCallOperation {
  // name must match the kernel's name, since LaunchShapes pairs expectations with operations by
  // position and checks it.
  const char* name;
  std::function<TwoCallResult<double, int>(const Device&, const TwoCallOptions&)> run;
};

// Each two-call operation on a small fixture with unsorted rows, repeated
// columns (the diagonal among them) and an empty row; m rows (0 or 3).
std::vector<TwoCallOperation> twoCallOperations(int m) {
  const std::vector<CsrRow<double, int>> aRows = {{{2, 1.0}, {0, 2.0}, {2, 4.0}}, {}, {{1, 3.0}, {2, -1.0}}};
  const std::vector<CsrRow<double, int>> bRows = {{{0, 5.0}}, {{1, 6.0}, {1, 1.0}}, {}};
  using Rows = std::vector<CsrRow<double, int>>;
  // Both fixtures keep the first m rows. For m = 3, A has unsorted row 0 with column 2 twice, an
  // empty row 1, and row 2 holding its diagonal.
  const HostCsr<double, int> a = csrFromRows<double, int>(3, Rows(aRows.begin(), aRows.begin() + m));
  const HostCsr<double, int> b = csrFromRows<double, int>(3, Rows(bRows.begin(), bRows.begin() + m));
  // B for the product is always the full three-row fixture, so an m by 3 A multiplies a 3 by 3 B
  // for any m.
  const HostCsr<double, int> square = csrFromRows<double, int>(3, aRows);
  return {
      {"csr_matmul", [=](const Device& d, const TwoCallOptions& o) { return matmul(d, a, square, o); }},
      {"csr_matadd", [=](const Device& d, const TwoCallOptions& o) { return matadd(d, 2.0, a, 3.0, b, o).r; }},
      {"csr_matadd_hash",
       [=](const Device& d, const TwoCallOptions& o) { return mataddHash(d, 2.0, a, 3.0, b, o).r; }},
      {"csr_matadd_vec",
       [=](const Device& d, const TwoCallOptions& o) { return mataddVec<double, int>(d, m, 3, {a, b}, o); }},
      {"csr_axpby_diag",
       [=](const Device& d, const TwoCallOptions& o) {
         return axpbyDiag<double, int>(d, 2.0, 3.0, {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}}, a, 0, 0, o);
       }},
  };
}

// Each variation changes how the two calls are made, or what the scratch holds, and must reproduce
// the plain run's C.
TEST(SpBlasOpsProductTwoCalls, EveryVariationOfTheProtocolGivesTheSameResult) {
  TwoCallOptions colOnly, valOnly, otherFactors, repeated, garbage;
  colOnly.sizing = TwoCallOptions::kColOnly;
  valOnly.sizing = TwoCallOptions::kValOnly;
  otherFactors.otherFactorsInIgnoredCall = true;
  repeated.repeatFill = true;
  garbage.garbageScratch = true;
  const std::pair<const char*, TwoCallOptions> variations[] = {{"sizing call with C.col only", colOnly},
                                                               {"sizing call with C.val only", valOnly},
                                                               {"other factors in the ignoring call", otherFactors},
                                                               {"fill call repeated", repeated},
                                                               {"garbage in the scratch", garbage}};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    for (const TwoCallOperation& op : twoCallOperations(3)) {
      // The reference is each operation run with default options on the same device.
      const HostCsr<double, int> reference = op.run(device, TwoCallOptions{}).c;
      // A non-empty reference keeps the comparison from passing only because both results are
      // empty.
      EXPECT_GT(reference.nnz(), 0) << op.name;
      for (const auto& v : variations) {
        EXPECT_TRUE(sameCsr(op.run(device, v.second).c, reference)) << op.name << ": " << v.first;
      }
    }
  }
}

TEST(SpBlasOpsProductTwoCalls, EmptySizes) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // With m = 0 the fixtures have no rows, and each operation must still write the single row
    // pointer 0.
    for (const TwoCallOperation& op : twoCallOperations(0)) {
      const HostCsr<double, int> c = op.run(device, TwoCallOptions{}).c;
      EXPECT_EQ(c.ptr, std::vector<int>{0}) << op.name << ": m = 0";
    }
    // k = 0: B without columns gives empty rows (the marker array is never indexed).
    const HostCsr<double, int> a = csrFromRows<double, int>(1, {{{0, 1.0}}, {}});
    // csrFromRows(0, {{}}) is one row over zero columns, so the product of A (2 by 1) and B is 2
    // by 0.
    const HostCsr<double, int> b = csrFromRows<double, int>(0, {{}});
    EXPECT_EQ(matmul(device, a, b).c.ptr, (std::vector<int>{0, 0, 0})) << "k = 0";
    // nrows = 0 for the in-place products: nothing is touched.
    DeviceArray<int> rp(device, std::vector<int>{0});
    DeviceArray<double> val(device, std::vector<double>{4.0});
    // Both in-place products are given null diagonals or null x, and zero rows. The value must
    // stay 4.0.
    SpBlasOps<double, int>::csr_matmul_aDA(device, 2.0, nullptr,
                                           {0, 0, 0, rp.data(), rp.data() + 1, nullptr, val.data(), 0, 0});
    SpBlasOps<double, int>::csr_matmul_aAD(
        device, 2.0, {0, 0, 0, rp.data(), rp.data() + 1, nullptr, val.data(), 0, 0, 0, nullptr, nullptr});
    EXPECT_EQ(val.toHost(), std::vector<double>{4.0});
  }
}

TEST(SpBlasOpsProductTwoCalls, LaunchShapes) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  // The last parity device is the GPU.
  const Device gpu = test::parityDevices().back();
  // Skips when the runtime keeps no count, which would make every expectation read zero.
  if (!test::countsGpuWork(gpu)) GTEST_SKIP() << "the runtime counts nothing";
  struct Expected {
    const char* name;
    long sizing, fill;  // launches (each followed by one synchronisation)
  };
  // Per-row sizing: one per-row launch and the prefix-sum single task; with no
  // rows only the single task. Fill: one per-row launch. Single-task operations:
  // one launch per call.
  const Expected withRows[] = {{"csr_matmul", 1, 1},
                               {"csr_matadd", 2, 1},
                               {"csr_matadd_hash", 2, 1},
                               {"csr_matadd_vec", 1, 1},
                               {"csr_axpby_diag", 2, 1}};
  // Without rows, csr_matadd, csr_matadd_hash and csr_axpby_diag make only the single-task launch
  // when sizing, and no launch when filling.
  const Expected withoutRows[] = {{"csr_matmul", 1, 1},
                                  {"csr_matadd", 1, 0},
                                  {"csr_matadd_hash", 1, 0},
                                  {"csr_matadd_vec", 1, 1},
                                  {"csr_axpby_diag", 1, 0}};
  for (int m : {3, 0}) {
    const std::vector<TwoCallOperation> ops = twoCallOperations(m);
    for (size_t k = 0; k < ops.size(); ++k) {
      // The expectation arrays follow twoCallOperations' order, and the name check below stops at
      // the first mismatch.
      const Expected& e = m > 0 ? withRows[k] : withoutRows[k];
      ASSERT_STREQ(ops[k].name, e.name);
      const TwoCallResult<double, int> r = ops[k].run(gpu, TwoCallOptions{});
      EXPECT_EQ(r.sizing.launches, e.sizing) << e.name << ", m = " << m;
      EXPECT_EQ(r.sizing.syncs, e.sizing) << e.name << ", m = " << m;
      EXPECT_EQ(r.fill.launches, e.fill) << e.name << ", m = " << m;
      EXPECT_EQ(r.fill.syncs, e.fill) << e.name << ", m = " << m;
    }
  }
  // The in-place products: one per-row launch.
  DeviceArray<int> rp(gpu, std::vector<int>{0, 1, 1});
  DeviceArray<int> col(gpu, std::vector<int>{0});
  DeviceArray<double> val(gpu, std::vector<double>{4.0});
  DeviceArray<double> d(gpu, std::vector<double>{2.0, 2.0});
  test::resetGpuWork();
  SpBlasOps<double, int>::csr_matmul_aDA(gpu, 1.0, d.data(),
                                         {2, 1, 1, rp.data(), rp.data() + 1, nullptr, val.data(), 0, 0});
  SpBlasOps<double, int>::csr_matmul_aAD(
      gpu, 1.0, {2, 1, 1, rp.data(), rp.data() + 1, col.data(), val.data(), 0, 0, 0, d.data(), nullptr});
  // The work counters are reset just before the two products, so they count only those two
  // launches.
  EXPECT_EQ(test::gpuWork().launches, 2);
  EXPECT_EQ(test::gpuWork().syncs, 2);
  // aDA gives 4 * 1 * 2 = 8, and aAD gives 8 * 1 * d[0] = 16.
  EXPECT_EQ(val.toHost(), std::vector<double>{16.0});
}

}  // namespace
}  // namespace quarn
