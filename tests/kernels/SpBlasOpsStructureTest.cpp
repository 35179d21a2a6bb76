// SpBlasOps structure operations: transpose, counts, row sorting, row and column
// selection, merging and appending blocks, conversion to dense and element
// access. Every case runs on cpu:0 and on the first (simulated) GPU with the
// arrays, and the arrays of views, in that device's memory. The operations do
// no arithmetic, so both backends must give the same bits; strict device memory
// proves that no host code reads device data to decide anything.
#include "kernels/SpBlasOps.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/DeviceArray.h"
#include "common/GpuWork.h"
#include "common/TestDevices.h"
#include "kernels/CsrTesting.h"
#include "kernels/Preamble.h"
#include "kernels/SpBlasOpsStructureImpl.h"
#include "kernels/SpBlasOpsStructureTesting.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace {

// ---- Properties, for three value/index pairs and both fixtures ----------------

using PropertyPairs = testing::Types<Pair<double, int>, Pair<Complex<double>, int>, Pair<long, long>>;

// Typed fixture shared by the property tests: it fixes the value and index types from the pair and
// offers two helpers that run one device operation on a host matrix and hand the result back.
template <class P>
class SpBlasOpsStructureProperty : public testing::Test {
 protected:
  using V = typename P::Value;
  using I = typename P::Index;
  using Ops = SpBlasOps<V, I>;
  using Csr = HostCsr<V, I>;
  using DCsr = DeviceCsr<V, I>;

  // The 4 x 5 fixture, and its copy whose row pointer starts at 2.
  static std::vector<Csr> fixtures() { return {test::fixture4x5<V, I>(), test::shiftedFixture4x5<V, I>()}; }

  // Uploads a, then transposes it into a fresh ncols x nrows matrix whose row pointer and columns
  // are preset to -7 and values to fixtureValue(99), so any slot the kernel leaves unwritten makes
  // the comparison fail.
  static std::unique_ptr<DCsr> transpose(const Device& d, const Csr& a) {
    DCsr in(d, a);
    auto out =
        std::make_unique<DCsr>(d, Csr{a.ncols, a.nrows, std::vector<I>(a.ncols + 1, I(-7)),
                                      std::vector<I>(a.nnz(), I(-7)), std::vector<V>(a.nnz(), fixtureValue<V>(99))});
    // The raw views carry the device pointers; both matrices stay alive until the call returns,
    // and out is returned by pointer so its device arrays outlive this function.
    const auto v = in.view(), o = out->view();
    Ops::csr_transpose(d, a.nrows, a.ncols, v.row_begin, v.col, v.val, o.row_begin, o.col, o.val);
    return out;
  }

  // Returns the dense image row-major, element (r, c) at r * ncols + c, with every slot preset to
  // fixtureValue(99) so unwritten zeros show up.
  static std::vector<V> dense(const Device& d, const Csr& a) {
    DCsr in(d, a);
    DeviceArray<V> out(d, a.nrows * a.ncols, fixtureValue<V>(99));
    const auto v = in.view();
    Ops::csr2dense(d, a.nrows, a.ncols, v.row_begin, v.col, v.val, out.data());
    return out.toHost();
  }
};
// Each typed test below runs once per value/index pair, on both fixtures and both parity devices.
TYPED_TEST_SUITE(SpBlasOpsStructureProperty, PropertyPairs);

// Transposing twice emits each row in column order; matching the stably sorted input requires the
// transpose to keep input order among entries sharing a column.
TYPED_TEST(SpBlasOpsStructureProperty, TransposingTwiceGivesTheStablySortedInput) {
  for (const Device& device : test::parityDevices()) {
    for (const auto& a : TestFixture::fixtures()) {
      // The first row pointer value tells the two fixtures apart in failure messages.
      SCOPED_TRACE(testing::Message() << device.getString() << " row pointer from " << a.ptr[0]);
      const auto t = TestFixture::transpose(device, a);
      // The first result is brought back to the host and fed in again, so the second transpose
      // also starts from a row pointer at 0.
      const auto tt = TestFixture::transpose(device, t->toHost());
      EXPECT_TRUE(sameCsr(tt->toHost(), test::stablySortedRows(a)));
    }
  }
}

// Positions and values at once: no conjugation, every entry where it belongs
// (the later of a repeated column wins in both, as the transpose keeps order).
TYPED_TEST(SpBlasOpsStructureProperty, DenseOfTheTransposeIsTheTransposedDense) {
  for (const Device& device : test::parityDevices()) {
    for (const auto& a : TestFixture::fixtures()) {
      SCOPED_TRACE(testing::Message() << device.getString() << " row pointer from " << a.ptr[0]);
      // Both dense images come from csr2dense on the same device, so any difference lies in the
      // transpose.
      const auto d = TestFixture::dense(device, a);
      const auto dt = TestFixture::dense(device, TestFixture::transpose(device, a)->toHost());
      std::vector<typename TestFixture::V> expected;
      // Column-major walk of d: element (c, r) of the transpose is d[r * ncols + c]; for the 4 x 5
      // fixture the first four expected values are d[0], d[5], d[10], d[15].
      for (int c = 0; c < a.ncols; ++c) {
        for (int r = 0; r < a.nrows; ++r) expected.push_back(d[r * a.ncols + c]);
      }
      EXPECT_TRUE(sameValues(dt, expected));
    }
  }
}

// Sorts the fixture's rows on the device and compares with a host stable sort, covering the
// shifted fixture whose entries begin at position 2.
TYPED_TEST(SpBlasOpsStructureProperty, SortingRowsIsAStableSortInPlace) {
  using I = typename TestFixture::I;
  for (const Device& device : test::parityDevices()) {
    for (const auto& a : TestFixture::fixtures()) {
      SCOPED_TRACE(testing::Message() << device.getString() << " row pointer from " << a.ptr[0]);
      typename TestFixture::DCsr m(device, a);
      const auto v = m.view();
      // nrows and the raw arrays are passed without nnz; the row pointer alone bounds each row.
      TestFixture::Ops::csr_sort_rows(device, a.nrows, I(-1), v.row_begin, v.col, v.val);
      auto expected = a;  // entries outside the rows are left alone
      const auto sorted = test::stablySortedRows(a);
      // The sorted arrays are copied in starting at a.ptr[0], so with the shifted fixture slots 0
      // and 1 keep their original columns and values.
      std::copy(sorted.col.begin(), sorted.col.end(), expected.col.begin() + a.ptr[0]);
      std::copy(sorted.val.begin(), sorted.val.end(), expected.val.begin() + a.ptr[0]);
      EXPECT_TRUE(sameCsr(m.toHost(), expected));
    }
  }
}

// The counts are checked against fixed numbers and against the transpose; the fixture has 8
// entries, and 3 + 0 + 2 + 3 and 2 + 1 + 1 + 2 + 2 both give 8.
TYPED_TEST(SpBlasOpsStructureProperty, RowAndColumnCountsSumToTheEntryCount) {
  using I = typename TestFixture::I;
  for (const Device& device : test::parityDevices()) {
    for (const auto& a : TestFixture::fixtures()) {
      SCOPED_TRACE(testing::Message() << device.getString() << " row pointer from " << a.ptr[0]);
      typename TestFixture::DCsr m(device, a);
      // Each output has one extra slot preset to -7 that must survive, showing that exactly nrows
      // or ncols counts are written.
      DeviceArray<I> rowCounts(device, a.nrows + 1, I(-7)), colCounts(device, a.ncols + 1, I(-7));
      TestFixture::Ops::get_row_element_count(device, m.view(), I(-3), rowCounts.data());
      TestFixture::Ops::get_col_element_count(device, m.view(), a.ncols, colCounts.data());
      // Row 0 holds three entries although two share column 3, so duplicates count once each.
      EXPECT_EQ(rowCounts.toHost(), (std::vector<I>{3, 0, 2, 3, -7})) << "one entry a row, no more";
      // Column 3 gets 2 from the repeated entry of row 0; columns 0 and 4 get one from each of
      // rows 2 and 3.
      EXPECT_EQ(colCounts.toHost(), (std::vector<I>{2, 1, 1, 2, 2, -7})) << "one entry a column, no more";
      // The column counts are the row lengths of the transpose.
      const auto t = TestFixture::transpose(device, a)->toHost();
      // Each column count must equal the row length of the transpose, t.ptr[c + 1] - t.ptr[c].
      for (I c = 0; c < a.ncols; ++c) EXPECT_EQ(colCounts.toHost()[c], t.ptr[c + 1] - t.ptr[c]) << c;
    }
  }
}

// Column blocks [0, 2), [2, 3), [3, 5) cut with shift -s and merged back with
// col_offset s: each row comes back with its entries grouped by block, in input
// order within a block.
TYPED_TEST(SpBlasOpsStructureProperty, ColumnBlocksCutAndMergedGiveTheMatrixBack) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Ops = typename TestFixture::Ops;
  // Half-open column ranges that cover all 5 columns with no overlap; the middle block is one
  // column wide.
  const std::vector<std::pair<I, I>> ranges{{0, 2}, {2, 3}, {3, 5}};
  for (const Device& device : test::parityDevices()) {
    for (const auto& a : TestFixture::fixtures()) {
      SCOPED_TRACE(testing::Message() << device.getString() << " row pointer from " << a.ptr[0]);
      typename TestFixture::DCsr m(device, a);
      std::vector<std::unique_ptr<typename TestFixture::DCsr>> blocks;
      std::vector<COT_MergeCSRRawMat<V, I>> views;
      for (const auto& range : ranges) {
        std::vector<I> list;
        for (I c = range.first; c < range.second; ++c) list.push_back(c);
        DeviceArray<I> dlist(device, list);
        // A shift of -first makes each kept column block-local: for the range [3, 5), columns 3
        // and 4 become 0 and 1, and k is 2.
        const I k = I(list.size()), shift = -range.first;
        // Every block keeps all a.nrows rows but only k columns.
        blocks.push_back(TestFixture::DCsr::build(device, a.nrows, k, [&](COT_CSRRawMat<V, I> out) {
          Ops::get_selected_cols(device, m.view(), k, dlist.data(), out, shift);
        }));
        // A stored column outside [0, k) would mean the shift was applied to the wrong value.
        for (I c : blocks.back()->toHost().col) EXPECT_TRUE(c >= 0 && c < k) << "block-local column " << c;
        // The merge view gives the block a column offset of range.first, undoing the shift, with
        // row offset 0.
        views.push_back(blocks.back()->mergeView(I(0), range.first));
      }
      // The array of merge views itself goes into device memory, since the operation reads it on
      // the device.
      DeviceArray<COT_MergeCSRRawMat<V, I>> dviews(device, views);
      const auto merged = TestFixture::DCsr::build(device, a.nrows, a.ncols, [&](COT_CSRRawMat<V, I> out) {
        Ops::csr_merge_cols(device, I(views.size()), dviews.data(), out);
      });
      // Maps a column to its block index; row 0 with columns 3, 1, 3 therefore comes back as 1, 3,
      // 3, the two column-3 entries keeping their input order.
      const auto blockOf = [](I c) { return c < 2 ? 0 : c < 3 ? 1 : 2; };
      EXPECT_TRUE(sameCsr(merged->toHost(), test::stablySortedRows(a, blockOf)));
    }
  }
}

// Row blocks {0, 1}, {}, {2, 3} cut with get_selected_rows, then stacked by
// csr_merge_rows and by a sequence of csr_append_rows: the input comes back.
TYPED_TEST(SpBlasOpsStructureProperty, RowBlocksCutAndStackedGiveTheMatrixBack) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Ops = typename TestFixture::Ops;
  // Three row lists in order, the middle one empty, so the stacking must cope with a block of zero
  // rows.
  const std::vector<std::vector<I>> lists{{0, 1}, {}, {2, 3}};
  for (const Device& device : test::parityDevices()) {
    for (const auto& a : TestFixture::fixtures()) {
      SCOPED_TRACE(testing::Message() << device.getString() << " row pointer from " << a.ptr[0]);
      typename TestFixture::DCsr m(device, a);
      std::vector<std::unique_ptr<typename TestFixture::DCsr>> blocks;
      std::vector<COT_MergeCSRRawMat<V, I>> views;
      I firstRow = 0;
      for (const auto& list : lists) {
        // An empty list is replaced on the device by {-1} so the array holds an element; count is
        // taken from list, so the call still sees 0 rows.
        DeviceArray<I> dlist(device, list.empty() ? std::vector<I>{-1} : list);
        const I count = I(list.size());
        blocks.push_back(TestFixture::DCsr::build(device, count, a.ncols, [&](COT_CSRRawMat<V, I> out) {
          // The last argument 0 asks for the compacted form: the block has count rows, one per
          // list entry.
          Ops::get_selected_rows(device, m.view(), count, dlist.data(), out, 0);
        }));
        views.push_back(blocks.back()->mergeView(firstRow + 100, I(0)));  // row_offset is not read
        // firstRow runs 0, 2, 2 over the three blocks, ending at 4.
        firstRow += count;
      }
      const test::HostCsr<V, I> expected = test::normalized(a);

      DeviceArray<COT_MergeCSRRawMat<V, I>> dviews(device, views);
      const auto merged = TestFixture::DCsr::build(device, a.nrows, a.ncols, [&](COT_CSRRawMat<V, I> out) {
        Ops::csr_merge_rows(device, I(views.size()), dviews.data(), out);
      });
      EXPECT_TRUE(sameCsr(merged->toHost(), expected)) << "csr_merge_rows";

      // Destination preset to -7 and fixtureValue(99) with exactly nrows + 1 pointer slots and nnz
      // entries, so every slot must come from the appends.
      HostCsr<V, I> garbage{a.nrows, a.ncols, std::vector<I>(a.nrows + 1, I(-7)), std::vector<I>(a.nnz(), I(-7)),
                            std::vector<V>(a.nnz(), fixtureValue<V>(99))};
      typename TestFixture::DCsr appended(device, garbage);
      I row = 0;
      for (const auto& block : blocks) {
        const auto src = block->view();
        // Each block is appended at the row where the previous one ended; the empty middle block
        // lands at row 2 and must write no entries.
        Ops::csr_append_rows(device, appended.view(), row, I(-12345), src);
        // The position advances by the block's row count, taken from its view.
        row += src.nrows;
      }
      EXPECT_TRUE(sameCsr(appended.toHost(), expected)) << "csr_append_rows";
    }
  }
}

// ---- Worked cases ---------------------------------------------------------------

using D = double;
using DOps = SpBlasOps<D, int>;
using DCsr = DeviceCsr<D, int>;
using DHost = HostCsr<D, int>;

// Checks sort_row directly on host arrays and then the same row through csr_sort_rows on every
// parity device.
TEST(SpBlasOpsStructureSortRow, IsStableAndSortsNegativeColumnsFirst) {
  struct Case {
    std::vector<int> cols;
    std::vector<int> sortedCols;
    // For example, order {1, 3, 0, 2} means position 0 ends up with the value that started at
    // position 1.
    std::vector<int> order;  // the value each position ends up with
  };
  const Case cases[] = {
      {{3, 1, 3, 1}, {1, 1, 3, 3}, {1, 3, 0, 2}},   // (3,a) (1,b) (3,c) (1,d) -> (1,b) (1,d) (3,a) (3,c)
      {{0, -2, 5, -7, -2}, {-7, -2, -2, 0, 5}, {3, 1, 4, 0, 2}},
      {{1, 2, 4}, {1, 2, 4}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<int> cols = c.cols;
    std::vector<Complex<double>> vals;
    // Value k marks input position k, so the final values show where each entry went.
    for (int k = 0; k < int(cols.size()); ++k) vals.push_back(fixtureValue<Complex<double>>(k));
    sort_row<int, Complex<double>>(cols.data(), vals.data(), int(cols.size()));
    EXPECT_EQ(cols, c.sortedCols);
    for (std::size_t p = 0; p < vals.size(); ++p) {
      EXPECT_TRUE(test::sameScalar(vals[p], fixtureValue<Complex<double>>(c.order[p]))) << p;
    }
    for (const Device& device : test::parityDevices()) {  // the same row through csr_sort_rows
      SCOPED_TRACE(device.getString());
      // The device pass uses long values equal to the input positions, so the sorted values must
      // equal order exactly.
      std::vector<long> lcols(c.cols.begin(), c.cols.end());
      // A single row of 10 columns holding all the case's entries, row pointer {0, n}.
      HostCsr<long, long> row{1, 10, {0, long(c.cols.size())}, lcols, {}};
      for (int k = 0; k < int(lcols.size()); ++k) row.val.push_back(k);
      DeviceCsr<long, long> m(device, row);
      const auto v = m.view();
      SpBlasOps<long, long>::csr_sort_rows(device, 1, 0, v.row_begin, v.col, v.val);
      EXPECT_EQ(m.toHost().col, std::vector<long>(c.sortedCols.begin(), c.sortedCols.end()));
      EXPECT_EQ(m.toHost().val, std::vector<long>(c.order.begin(), c.order.end()));
    }
  }
  int cols[2] = {5, 1};
  double vals[2] = {1.0, 2.0};
  // Counts -1 and 1 leave the unsorted pair {5, 1} as it was.
  sort_row<int, double>(cols, vals, -1);
  sort_row<int, double>(cols, vals, 1);
  EXPECT_EQ(cols[0], 5) << "counts below 2 touch nothing";
}

// Source rows (2, 0, 2) of the fixture, compacted into 3 rows and at their own
// positions among 4.
TEST(SpBlasOpsStructureSelectedRows, ListedTwiceInBothForms) {
  // Row 2 holds columns 4, 0 (values 3, 4) and row 0 holds columns 3, 1, 3 (values 0, 1, 2), which
  // fixes both expected matrices.
  const DHost a = test::fixture4x5<D, int>();
  const auto v = [](int k) { return fixtureValue<D>(k); };
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DCsr m(device, a);
    DeviceArray<int> list(device, std::vector<int>{2, 0, 2});
    const auto compacted = DCsr::build(device, 3, 5, [&](COT_CSRRawMat<D, int> out) {
      DOps::get_selected_rows(device, m.view(), 3, list.data(), out, 0);
    });
    // Compacted: rows 2, 0, 2 in list order, 2 + 3 + 2 = 7 entries, and row 2 copied twice.
    EXPECT_TRUE(sameCsr(compacted->toHost(), DHost{3, 5, {0, 2, 5, 7}, {4, 0, 3, 1, 3, 4, 0},
                                                   {v(3), v(4), v(0), v(1), v(2), v(3), v(4)}}));
    const auto kept = DCsr::build(device, 4, 5, [&](COT_CSRRawMat<D, int> out) {
      DOps::get_selected_rows(device, m.view(), 3, list.data(), out, 7);
    });
    // With the last argument 7 the output has all 4 rows: rows 0 and 2 keep their entries at their
    // own positions, row 2 only once although listed twice, and unlisted rows 1 and 3 come out
    // empty.
    EXPECT_TRUE(sameCsr(kept->toHost(), DHost{4, 5, {0, 3, 3, 5, 5}, {3, 1, 3, 4, 0},
                                              {v(0), v(1), v(2), v(3), v(4)}}));
  }
}

// The list 4, 5, 6 with shift -4 keeps columns 5 and 6 of the row 2, 5, 6, 9 at
// 1 and 2: the shift moves A's column, not its place in the list. Columns 4 and
// 9 of the other rows check the list's ends.
TEST(SpBlasOpsStructureSelectedCols, ShiftMovesTheColumnNotItsPlaceInTheList) {
  // Rows hold columns {2, 5, 6, 9}, {} and {6, 4, 6}; the repeated column 6 in row 2 must be kept
  // twice.
  const DHost a{3, 10, {0, 4, 4, 7}, {2, 5, 6, 9, 6, 4, 6}, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5}};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DCsr m(device, a);
    DeviceArray<int> list(device, std::vector<int>{4, 5, 6});
    const auto out = DCsr::build(device, 3, 3, [&](COT_CSRRawMat<D, int> o) {
      DOps::get_selected_cols(device, m.view(), 3, list.data(), o, -4);
    });
    // Row 0 keeps 5 and 6 as 1 and 2, row 2 keeps 6, 4, 6 as 2, 0, 2 in input order, and columns 2
    // and 9 fall outside the list.
    EXPECT_TRUE(sameCsr(out->toHost(), DHost{3, 3, {0, 2, 2, 5}, {1, 2, 2, 0, 2}, {1.5, 2.5, 4.5, 5.5, 6.5}}));
  }
}

// Blocks A (2 rows), B (null row pointer, 3 rows), C (1 row) appended at rows 0,
// 2 and 5. Then the mend of the merging caller's gap: blocks that all have null
// row pointers still give a complete all-zero row pointer.
TEST(SpBlasOpsStructureAppendRows, SequenceAndBlocksWithoutRowPointers) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Block A has 2 rows and 3 entries, starting at 0.
    DCsr blockA(device, DHost{2, 4, {0, 2, 3}, {3, 0, 1}, {1.0, 2.0, 3.0}});
    // Block C's single row starts at position 5; the filler 9s before it must not be copied, so
    // only column 2 with value 4.0 arrives.
    DCsr blockC(device, DHost{1, 4, {5, 6}, {9, 9, 9, 9, 9, 2}, {9, 9, 9, 9, 9, 4.0}});
    const COT_CSRRawMat<D, int> blockB{3, 4, 0, nullptr, nullptr, nullptr, nullptr};  // 3 rows, no row pointer
    // Six-row destination with garbage pointer and 4 entry slots, filled by three appends at rows
    // 0, 2 and 5.
    DCsr dst(device, DHost{6, 4, std::vector<int>(7, -7), std::vector<int>(4, -7), std::vector<D>(4, -7.0)});
    DOps::csr_append_rows(device, dst.view(), 0, 99, blockA.view());
    DOps::csr_append_rows(device, dst.view(), 2, -99, blockB);
    DOps::csr_append_rows(device, dst.view(), 5, 0, blockC.view());
    // Block B adds rows 2 to 4 with no entries, so the pointer stays at 3 until block C's entry
    // brings it to 4.
    EXPECT_TRUE(sameCsr(dst.toHost(), DHost{6, 4, {0, 2, 3, 3, 3, 3, 4}, {3, 0, 1, 2}, {1.0, 2.0, 3.0, 4.0}}));

    const auto noRowPointer = [](int rows) {
      return COT_CSRRawMat<D, int>{rows, 4, 0, nullptr, nullptr, nullptr, nullptr};
    };
    // Five rows and no entries; the 2 + 0 + 3 rows appended below cover all of them, including an
    // empty block at row 2.
    DCsr empty(device, DHost{5, 4, std::vector<int>(6, -7), {}, {}}, test::EmptyEntries::kExact);
    DOps::csr_append_rows(device, empty.view(), 0, 0, noRowPointer(2));
    DOps::csr_append_rows(device, empty.view(), 2, 0, noRowPointer(0));
    DOps::csr_append_rows(device, empty.view(), 2, 0, noRowPointer(3));
    // Every one of the 6 pointer slots must be written with 0, even though no block has a row
    // pointer.
    EXPECT_EQ(empty.toHost().ptr, std::vector<int>(6, 0));
  }
}

// Every element is zeroed first (the array starts as garbage), and of the two
// entries of row 0 in column 3 the later one stays.
TEST(SpBlasOpsStructureDense, ZeroesEverythingAndTheLaterDuplicateWins) {
  const auto v = [](int k) { return fixtureValue<D>(k); };
  // Row 0 holds (3, v0), (1, v1), (3, v2), so column 3 ends with v2.
  const std::vector<D> expected{0,    v(1), 0,    v(2), 0,     // row 0: (3, v0) replaced by (3, v2)
                                0,    0,    0,    0,    0,     // row 1: empty
                                v(4), 0,    0,    0,    v(3),  //
                                v(6), 0,    v(5), 0,    v(7)};
  for (const Device& device : test::parityDevices()) {
    for (const DHost& a : {test::fixture4x5<D, int>(), test::shiftedFixture4x5<D, int>()}) {
      SCOPED_TRACE(testing::Message() << device.getString() << " row pointer from " << a.ptr[0]);
      DCsr m(device, a);
      // 21 slots for a 4 x 5 image: the last one is a sentinel that must keep -1.
      DeviceArray<D> dense(device, 21, -1.0);
      const auto mv = m.view();
      // Sizes are passed as 4 and 5 explicitly; the shifted fixture must yield the same image,
      // since only the row pointer values differ.
      DOps::csr2dense(device, 4, 5, mv.row_begin, mv.col, mv.val, dense.data());
      std::vector<D> got = dense.toHost();
      EXPECT_EQ(got.back(), -1.0) << "nothing beyond m x n";
      got.pop_back();
      EXPECT_TRUE(sameValues(got, expected));
    }
  }
}

// The extent is formed in 64 bits: an int matrix above 2^31 elements keeps its
// size, and a product of 0 or less zeroes nothing.
TEST(SpBlasOpsStructureDense, ExtentIsSixtyFourBitForIntIndices) {
  // 65536 x 65536 is 2^32, which does not fit in int; the extent must still be exact.
  EXPECT_EQ(spstructure::denseExtent<int>(65536, 65536), int64_t(1) << 32);
  EXPECT_EQ(spstructure::denseExtent<int>(INT_MAX, 3), int64_t(INT_MAX) * 3);
  // 46341 squared is 2147488281, just past INT_MAX 2147483647.
  EXPECT_EQ(spstructure::denseExtent<int>(46341, 46341), int64_t(46341) * 46341) << "just above 2^31";
  EXPECT_EQ(spstructure::denseExtent<long>(3, 4), 12);
  EXPECT_EQ(spstructure::denseExtent<int>(3, 0), 0);
  EXPECT_EQ(spstructure::denseExtent<int>(0, 7), 0);
  // -2 x -3 gives 6, yet the extent is 0, so negative sizes never yield a positive extent.
  EXPECT_EQ(spstructure::denseExtent<int>(-2, -3), 0) << "a positive product of negative sizes";
  EXPECT_EQ(spstructure::denseExtent<long>(-2, 5), 0);
}

// ---- Element access ---------------------------------------------------------------

// One table over the fixture, with garbage preset in found and out. Rows outside
// [0, rows) read nothing, not even the row pointer: the 0 x 0 case passes null.
TEST(SpBlasOpsStructureElement, LookupAndUpdateTable) {
  using C = Complex<double>;
  using COps = SpBlasOps<C, int>;
  // The complex fixture, so a lookup that conjugated or dropped the imaginary part would fail.
  const HostCsr<C, int> a = test::fixture4x5<C, int>();
  const auto v = [](int k) { return fixtureValue<C>(k); };
  struct Case {
    const char* name;
    int rows, i, j;
    bool nullMatrix;
    int found;
    // Index into the fixture's val array, -1 when the element is not stored.
    int position;  // the entry read and overwritten, when found
  };
  const Case cases[] = {
      {"stored", 4, 2, 0, false, 1, 4},         {"stored, unsorted row", 4, 3, 4, false, 1, 7},
      {"absent", 4, 2, 1, false, 0, -1},        {"empty row", 4, 1, 0, false, 0, -1},
      {"repeated column: first", 4, 0, 3, false, 1, 0}, {"negative column", 4, 0, -1, false, 0, -1},
      {"i = -1", 4, -1, 3, false, 0, -1},       {"i = rows", 4, 4, 0, false, 0, -1},
      {"i beyond rows", 4, 1000000, 0, false, 0, -1}, {"0 x 0 matrix", 0, 0, 0, true, 0, -1},
  };
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name);
      DeviceCsr<C, int> m(device, a);
      const auto mv = m.view();
      // Only the 0 x 0 case passes null arrays, with rows 0 so nothing may be read.
      const int* ptr = c.nullMatrix ? nullptr : mv.row_begin;
      const int* col = c.nullMatrix ? nullptr : mv.col;
      C* val = c.nullMatrix ? nullptr : mv.val;
      // found preset to 7 and out to (5, 5) so both must be written even when nothing is stored.
      DeviceArray<int> found(device, 1, 7);
      DeviceArray<C> out(device, 1, C(5.0, 5.0));
      COps::get_element_value(device, c.rows, 5, ptr, col, val, c.i, c.j, out.data(), found.data());
      EXPECT_EQ(found.toHost()[0], c.found);
      // A miss must write the zero value C(), not leave out unchanged.
      EXPECT_TRUE(test::sameScalar(out.toHost()[0], c.found ? v(c.position) : C())) << "lookup value";

      DeviceArray<int> updated(device, 1, 7);
      const C nv(-8.0, -0.25);
      // Same search as the lookup, then writes nv at the match; updated reports the same found
      // value.
      COps::set_element_value(device, c.rows, 5, ptr, col, val, c.i, c.j, nv, updated.data());
      EXPECT_EQ(updated.toHost()[0], c.found);
      // Only val[position] may change; column indices and the row pointer must stay as they were.
      std::vector<C> expected = a.val;
      if (c.found) expected[c.position] = nv;
      EXPECT_TRUE(sameValues(m.toHost().val, expected)) << "only the first match changes";
      EXPECT_EQ(m.toHost().col, a.col);
      EXPECT_EQ(m.toHost().ptr, a.ptr);
    }
  }
}

// ---- The two-call protocol and empty sizes -----------------------------------------

using View = COT_CSRRawMat<D, int>;
using MergeView = COT_MergeCSRRawMat<D, int>;

// One two-call operation on the fixture A (in the device's memory), writing out.
struct TwoCallCase {
  // Case label, also used to pair a case with its expected filled entries.
  const char* name;
  // Output row count; the row pointer holds outRows + 1 slots.
  int outRows;
  // Runs the operation on the fixture into out; the same call serves both the sizing and the fill
  // pass.
  std::function<void(const Device&, const DCsr& a, View out)> call;
  std::vector<int> rowPointer;  // what the sizing call writes
};

// Builds the shared table of two-call cases; each returned function owns copies of its list and
// parameters because it outlives this call.
std::vector<TwoCallCase> twoCallCases() {
  const auto selectRows = [](std::vector<int> list, int keep) {
    return [list, keep](const Device& d, const DCsr& a, View out) {
      DeviceArray<int> dlist(d, list.empty() ? std::vector<int>{-1} : list);
      DOps::get_selected_rows(d, a.view(), int(list.size()), dlist.data(), out, keep);
    };
  };
  // Overrides A's row count to rows, so the fixture's pointers can stand for an A with no rows;
  // the shift is 1.
  const auto selectCols = [](std::vector<int> list, int rows) {
    return [list, rows](const Device& d, const DCsr& a, View out) {
      DeviceArray<int> dlist(d, list.empty() ? std::vector<int>{-1} : list);
      View av = a.view();
      av.nrows = rows;
      // A shift of 1 adds 1 to each kept column, so columns 0 and 4 land at 1 and 5.
      DOps::get_selected_cols(d, av, int(list.size()), dlist.data(), out, 1);
    };
  };
  // Copies of the fixture's view as blocks; the first n of them are passed.
  const auto mergeCols = [](int n) {
    return [n](const Device& d, const DCsr& a, View out) {
      // Two copies of the fixture, the second with column offset 5, so each row comes out twice:
      // 3, 0, 2, 3 entries become 6, 0, 4, 6.
      DeviceArray<MergeView> blocks(d, std::vector<MergeView>{a.mergeView(0, 0), a.mergeView(0, 5)});
      DOps::csr_merge_cols(d, n, blocks.data(), out);
    };
  };
  const auto mergeRows = [](int n, int rowsOfBlock1) {
    return [n, rowsOfBlock1](const Device& d, const DCsr& a, View out) {
      // The second block has row offset 4 and column offset 5 and takes rowsOfBlock1 of the
      // fixture's rows: with 2 it adds rows of 3 and 0 entries after the fixture's 3, 0, 2, 3.
      std::vector<MergeView> views{a.mergeView(0, 0), a.mergeView(4, 5)};
      views[1].nrows = rowsOfBlock1;
      DeviceArray<MergeView> blocks(d, views);
      DOps::csr_merge_rows(d, n, blocks.data(), out);
    };
  };
  return {
      {"rows (3, 0), compacted", 2, selectRows({3, 0}, 0), {0, 3, 6}},
      {"rows (1): only an empty row", 1, selectRows({1}, 0), {0, 0}},
      {"rows, count 0", 3, selectRows({}, 0), {0, 0, 0, 0}},
      {"rows, count 0, out.nrows 0", 0, selectRows({}, 1), {0}},
      {"cols (0, 4)", 4, selectCols({0, 4}, 4), {0, 0, 0, 2, 4}},
      {"cols (7): nothing kept", 4, selectCols({7}, 4), {0, 0, 0, 0, 0}},
      {"cols, k 0", 4, selectCols({}, 4), {0, 0, 0, 0, 0}},
      {"cols, A with 0 rows", 0, selectCols({0, 4}, 0), {0}},
      {"merge cols, 2 blocks", 4, mergeCols(2), {0, 6, 6, 10, 16}},
      {"merge cols, nblocks 0", 4, mergeCols(0), {0, 0, 0, 0, 0}},
      {"merge cols, out.nrows 0", 0, mergeCols(2), {0}},
      {"merge rows, blocks of 4 and 2 rows", 6, mergeRows(2, 2), {0, 3, 3, 5, 8, 11, 11}},
      {"merge rows, second block without rows", 4, mergeRows(2, 0), {0, 3, 3, 5, 8}},
      {"merge rows, nblocks 0", 0, mergeRows(0, 4), {0}},
  };
}

// A sizing call happens whenever col or val is null, leaves the present array
// untouched, and can be repeated (an output without entries gets a second one).
TEST(SpBlasOpsStructureTwoCalls, AnyNullArrayMakesASizingCall) {
  // Runs every case with col only, val only, and neither array present; each must be a sizing
  // pass.
  const DHost a = test::fixture4x5<D, int>();
  for (const Device& device : test::parityDevices()) {
    for (const TwoCallCase& c : twoCallCases()) {
      for (const char* form : {"col only", "val only", "neither"}) {
        SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name << ", " << form);
        DCsr m(device, a);
        // Pointer preset to -7 with outRows + 1 slots; col and val have 3 slots, preset to -7.
        DeviceArray<int> ptr(device, c.outRows + 1, -7), col(device, 3, -7);
        DeviceArray<D> val(device, 3, -7.0);
        // The first letter of form picks the present array; "neither" leaves both null.
        const bool withCol = form[0] == 'c', withVal = form[0] == 'v';
        // row_end is row_begin shifted by one, so both ends share a single pointer array.
        const View out{c.outRows, 9, 0, ptr.data(), ptr.data() + 1, withCol ? col.data() : nullptr,
                       withVal ? val.data() : nullptr};
        // Two calls must write the same pointer, so a sizing pass must not depend on what a
        // previous one left.
        for (int call = 0; call < 2; ++call) {
          c.call(device, m, out);
          EXPECT_EQ(ptr.toHost(), c.rowPointer) << "call " << call;
        }
        // Whichever array was present must stay untouched by a sizing pass.
        EXPECT_EQ(col.toHost(), std::vector<int>(3, -7));
        EXPECT_EQ(val.toHost(), std::vector<D>(3, -7.0));
        EXPECT_TRUE(sameCsr(m.toHost(), a)) << "the source is only read";
      }
    }
  }
}

// The fill call writes exactly the counted entries at the row starts.
TEST(SpBlasOpsStructureTwoCalls, FillCallWritesTheCountedEntries) {
  // Runs each two-call case to completion and checks the pointer, then the entries for the cases
  // listed in filled.
  const DHost a = test::fixture4x5<D, int>();
  const auto v = [](int k) { return fixtureValue<D>(k); };
  struct Filled {
    const char* name;
    std::vector<int> cols;
    std::vector<D> vals;
  };
  const std::vector<Filled> filled{
      {"rows (3, 0), compacted", {2, 0, 4, 3, 1, 3}, {v(5), v(6), v(7), v(0), v(1), v(2)}},
      {"cols (0, 4)", {5, 1, 1, 5}, {v(3), v(4), v(6), v(7)}},
      {"merge cols, 2 blocks",
       {3, 1, 3, 8, 6, 8, 4, 0, 9, 5, 2, 0, 4, 7, 5, 9},
       {v(0), v(1), v(2), v(0), v(1), v(2), v(3), v(4), v(3), v(4), v(5), v(6), v(7), v(5), v(6), v(7)}},
      {"merge rows, blocks of 4 and 2 rows",
       {3, 1, 3, 4, 0, 2, 0, 4, 8, 6, 8},
       {v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(0), v(1), v(2)}},
  };
  for (const Device& device : test::parityDevices()) {
    for (const TwoCallCase& c : twoCallCases()) {
      SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name);
      DCsr m(device, a);
      const auto out = DCsr::build(device, c.outRows, 9, [&](View o) { c.call(device, m, o); });
      const DHost got = out->toHost();
      EXPECT_EQ(got.ptr, c.rowPointer);
      for (const Filled& f : filled) {
        // Only four cases have listed entries; the others check just their pointer here.
        if (std::string(f.name) != c.name) continue;
        EXPECT_EQ(got.col, f.cols);
        EXPECT_TRUE(sameValues(got.val, f.vals));
      }
      // A zero total in the last pointer slot means the fill pass must produce no entries.
      if (c.rowPointer.back() == 0) EXPECT_TRUE(got.col.empty());
    }
  }
}

// Transpose, counts, sorting, dense conversion and appending on empty sizes:
// each writes what it must and nothing more.
TEST(SpBlasOpsStructureEmpty, EmptySizesWriteOnlyWhatTheyMust) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // flat is a row pointer of empty rows that starts at 2, so row lengths are 0 although the
    // values are not.
    DeviceArray<int> ptr(device, 4, -7), col(device, 2, -7), flat(device, std::vector<int>{2, 2, 2, 2});
    DeviceArray<D> val(device, 2, -7.0), dense(device, 4, -7.0);
    DeviceArray<int> t1(device, 5, -7), t2(device, 5, -7), t3(device, 5, -7);
    // With 0 rows and 3 columns the transposed pointer gets ncols + 1 = 4 zeros; the fifth slot
    // must stay -7.
    DOps::csr_transpose(device, 0, 3, nullptr, nullptr, nullptr, t1.data(), col.data(), val.data());
    EXPECT_EQ(t1.toHost(), (std::vector<int>{0, 0, 0, 0, -7})) << "transpose, rows 0";
    // With 0 columns only t2[0] is written, even though flat describes 2 rows.
    DOps::csr_transpose(device, 2, 0, flat.data(), nullptr, nullptr, t2.data(), nullptr, nullptr);
    EXPECT_EQ(t2.toHost(), (std::vector<int>{0, -7, -7, -7, -7})) << "transpose, cols 0: entry 0 only";
    // Two empty rows over 4 columns give 5 zeros, one per column plus the end.
    DOps::csr_transpose(device, 2, 4, flat.data(), nullptr, nullptr, t3.data(), nullptr, nullptr);
    EXPECT_EQ(t3.toHost(), std::vector<int>(5, 0)) << "transpose, rows without entries";
    // No transpose above has entries, so col and val must keep their -7s.
    EXPECT_EQ(col.toHost(), std::vector<int>(2, -7));
    EXPECT_EQ(val.toHost(), std::vector<D>(2, -7.0));

    // A 0 x 3 view with pointers into ptr and no entry arrays.
    const View none{0, 3, 0, ptr.data(), ptr.data() + 1, nullptr, nullptr};
    DeviceArray<int> rowCounts(device, 2, -7), colCounts(device, 4, -7);
    DOps::get_row_element_count(device, none, 3, rowCounts.data());
    EXPECT_EQ(rowCounts.toHost(), std::vector<int>(2, -7)) << "row counts of no rows write nothing";
    DOps::get_col_element_count(device, none, 3, colCounts.data());
    // Column counts write exactly n = 3 zeros even with no rows; the fourth slot stays -7.
    EXPECT_EQ(colCounts.toHost(), (std::vector<int>{0, 0, 0, -7})) << "column counts clear n entries";

    // Zero rows: the call is given only null arrays.
    DOps::csr_sort_rows(device, 0, 0, nullptr, nullptr, nullptr);
    DOps::csr2dense(device, 0, 4, nullptr, nullptr, nullptr, dense.data());
    DOps::csr2dense(device, 3, 0, flat.data(), nullptr, nullptr, dense.data());
    // A negative column count also writes nothing.
    DOps::csr2dense(device, 2, -2, flat.data(), nullptr, nullptr, dense.data());
    EXPECT_EQ(dense.toHost(), std::vector<D>(4, -7.0)) << "no elements, nothing written";

    // Appending no rows at row 2 leaves the destination pointer as it was.
    DOps::csr_append_rows(device, View{0, 0, 0, ptr.data(), ptr.data() + 1, nullptr, nullptr}, 2, 0, none);
    EXPECT_EQ(ptr.toHost(), std::vector<int>(4, -7)) << "appending no rows at row 2";
    // At row 0, the empty append still writes the starting pointer, 0.
    DOps::csr_append_rows(device, View{0, 0, 0, ptr.data(), ptr.data() + 1, nullptr, nullptr}, 0, 0, none);
    EXPECT_EQ(ptr.toHost(), (std::vector<int>{0, -7, -7, -7})) << "appending no rows at row 0";
  }
}

// ---- Launch shapes -------------------------------------------------------------------

TEST(SpBlasOpsStructureLaunches, StepsOfEachOperation) {
  // Launch counting needs a GPU and a runtime that counts work; otherwise the test is skipped.
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  // Index 1 of the parity devices is the GPU; index 0 is cpu:0.
  const Device device = test::parityDevices()[1];
  if (!countsGpuWork(device)) GTEST_SKIP() << "the runtime does not count launches";
  const DHost a = test::fixture4x5<D, int>();
  DCsr m(device, a);
  DeviceArray<int> ptr(device, 5, -7), col(device, 8, -7), list(device, std::vector<int>{0, 2});
  DeviceArray<int> flat(device, std::vector<int>{0, 0, 0, 0}), transposed(device, 6, -7);
  DeviceArray<D> val(device, 8, 0.0), dense(device, 12, 0.0);
  DeviceArray<MergeView> blocks(device, std::vector<MergeView>{m.mergeView(0, 0)});
  const auto mv = m.view();
  // Sizing views have col null and val present; sizingNoRows has 0 rows, and fill has 8 entry
  // slots, enough for the fixture.
  const View sizing{4, 5, 0, ptr.data(), ptr.data() + 1, nullptr, val.data()};
  const View sizingNoRows{0, 5, 0, ptr.data(), ptr.data() + 1, nullptr, val.data()};
  const View fill{4, 5, 8, ptr.data(), ptr.data() + 1, col.data(), val.data()};
  struct Case {
    const char* name;
    std::function<void()> call;
    // Expected device launches for one call; every launch must also be waited for once.
    long launches;
  };
  const Case cases[] = {
      {"get_selected_cols sizing, 0 rows", [&] {
         DOps::get_selected_cols(device, View{0, 5, 0, mv.row_begin, mv.row_end, mv.col, mv.val}, 2, list.data(),
                                 sizing, 0);
       }, 1},
      {"get_selected_cols sizing", [&] { DOps::get_selected_cols(device, mv, 2, list.data(), sizing, 0); }, 2},
      {"get_selected_cols fill", [&] { DOps::get_selected_cols(device, mv, 2, list.data(), fill, 0); }, 1},
      {"get_selected_rows sizing", [&] { DOps::get_selected_rows(device, mv, 2, list.data(), sizing, 0); }, 1},
      {"get_selected_rows fill", [&] { DOps::get_selected_rows(device, mv, 2, list.data(), fill, 0); }, 1},
      {"csr_merge_rows sizing, nblocks 0", [&] { DOps::csr_merge_rows(device, 0, blocks.data(), sizingNoRows); }, 2},
      {"csr_merge_rows fill, nblocks 0", [&] { DOps::csr_merge_rows(device, 0, blocks.data(), fill); }, 0},
      {"csr_merge_cols sizing", [&] { DOps::csr_merge_cols(device, 1, blocks.data(), sizing); }, 2},
      {"csr_append_rows, null source row pointer", [&] {
         // A source without a row pointer needs one launch fewer than one with pointers.
         DOps::csr_append_rows(device, fill, 0, 0, View{3, 5, 0, nullptr, nullptr, nullptr, nullptr});
       }, 1},
      {"csr_append_rows", [&] { DOps::csr_append_rows(device, fill, 0, 0, mv); }, 2},
      {"csr2dense 3 x 4", [&] { DOps::csr2dense(device, 3, 4, mv.row_begin, mv.col, mv.val, dense.data()); }, 2},
      {"csr2dense 3 x 0", [&] { DOps::csr2dense(device, 3, 0, flat.data(), nullptr, nullptr, dense.data()); }, 1},
      {"csr_sort_rows, 0 rows", [&] { DOps::csr_sort_rows(device, 0, 5, mv.row_begin, mv.col, mv.val); }, 0},
      {"csr_transpose", [&] {
         DOps::csr_transpose(device, 4, 5, mv.row_begin, mv.col, mv.val, transposed.data(), col.data(), val.data());
       }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counters are cleared before each case so every count covers exactly one call.
    resetGpuWork();
    c.call();
    EXPECT_EQ(gpuWork().launches, c.launches);
    EXPECT_EQ(gpuWork().syncs, c.launches) << "every launch is waited for";
  }
}

}  // namespace
}  // namespace quarn
