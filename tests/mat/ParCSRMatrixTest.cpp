// The distributed CSR matrix's record: creation, block installation and
// lookup, raw views, traversal, row sorting, element access and the dump.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "common/TestDevices.h"
#include "mat/ParCSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

using Mat = ParCSRMatrixT<double, long, int>;
using Csr = CSRMatrixT<double, int>;
using Part = PartitionerT<long, int>;

// Builds a partitioner that splits size indices into the given number of parts.
Part partition(long size, int parts) {
  Part p;
  p.create(size, parts);
  return p;
}

// 3 x 4 with entries (0, 1) = 1, (2, 0) = 2, (2, 3) = 3.
Csr small(const Device& device = Device(0, 0)) {
  // Row 0 holds column 1, row 1 is empty and row 2 holds columns 0 and 3.
  return test::makeCsr<double>(3, 4, {0, 1, 1, 3}, {1, 0, 3}, {1, 2, 3}, device);
}

// One row of the creation table: a factory plus the shape, communicator, part counts, entry count
// and ownership end that the result must report.
struct CreationCase {
  const char* name;
  std::function<Mat()> make;
  long rows, cols;
  int comm, rowParts, colParts;
  long nnz;
  // The end of the owned row range. Its begin is 0 in every case.
  long ownedEnd;
};

TEST(ParCSRMatrix, CreationTable) {
  // A 4 x 2 CSR matrix whose row pointers are all zero, so it has no entries.
  const Csr empty = test::makeCsr<double>(4, 2, {0, 0, 0, 0, 0}, {}, {});
  const std::vector<CreationCase> cases = {
      {"default", [] { return Mat(); }, 0, 0, 0x44000001, 0, 0, 0, 0},
      {"create 5 x 0",
       [] {
         Mat m;
         // A matrix with zero columns gets no row or column parts, so its owned range ends at 0.
         m.create(5, 0, Device(0, 0), 7);
         return m;
       },
       5, 0, 7, 0, 0, 0, 0},
      {"create 5 x 3",
       [] {
         Mat m;
         m.create(5, 3, Device(0, 0), 7);
         return m;
       },
       5, 3, 7, 1, 1, 0, 5},
      {"partitioners, no blocks",
       [] {
         Mat m;
         std::vector<Csr> none;
         // Partitioners with an empty block list still fix the shape and give one part each way.
         m.create(partition(6, 1), partition(4, 1), none, Device(0, 0), 9);
         return m;
       },
       6, 4, 9, 1, 1, 0, 6},
      {"createSeq of an empty A",
       [&empty] {
         Mat m;
         // createSeq keeps the empty matrix's 4 x 2 shape but installs no block.
         m.createSeq(empty, 3);
         return m;
       },
       4, 2, 3, 1, 1, 0, 4},
      {"createSeq",
       [] {
         Mat m;
         m.createSeq(small(), 3);
         return m;
       },
       3, 4, 3, 1, 1, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat m = c.make();
    EXPECT_EQ(m.getRows(), c.rows);
    EXPECT_EQ(m.getCols(), c.cols);
    EXPECT_EQ(m.getComm(), c.comm);
    EXPECT_EQ(m.getDevice(), Device(0, 0));
    EXPECT_EQ(m.getRowPartitioner().getNumParts(), c.rowParts);
    EXPECT_EQ(m.getColPartitioner().getNumParts(), c.colParts);
    EXPECT_EQ(m.getNnzs(), c.nnz);
    long begin = -1, end = -1;
    m.getOwnerShipRange(&begin, &end);
    EXPECT_EQ(begin, 0);
    EXPECT_EQ(end, c.ownedEnd);
    // Passing nullptr for begin is accepted, and end is still written.
    m.getOwnerShipRange(nullptr, &end);  // a null begin still writes end
    EXPECT_EQ(end, c.ownedEnd);
    if (c.nnz == 0) {
      // A matrix with no entries still answers block 0, with zero rows on the matrix's device.
      const Csr block = m.getLocalMatrix(0);
      EXPECT_EQ(block.getRows(), 0);
      EXPECT_EQ(block.getDevice(), Device(0, 0));
    }
  }
}

TEST(ParCSRMatrix, SetLocalMatrixInstallsOnlyBlocksWithEntries) {
  Mat m;
  std::vector<Csr> none;
  // Eight columns in two parts, and no blocks yet.
  m.create(partition(3, 1), partition(8, 2), none, Device(0, 0), kWorld);
  const Csr first = small();
  // first becomes block 0, and the empty second block is not installed.
  m.setLocalMatrix({first, Csr()});
  EXPECT_EQ(m.getNnzs(), 3);
  EXPECT_EQ(m.getLocalMatrix(1).getRows(), 0);
  // A later block without entries leaves block 0 in place.
  m.setLocalMatrix({Csr()});
  EXPECT_EQ(m.getLocalMatrix(0).getValues(), first.getValues());
  // -1 is block 0, shared: writing through it changes the matrix.
  Csr diagonal = m.getLocalMatrix(-1);
  EXPECT_EQ(diagonal.getValues(), first.getValues());
  diagonal.setElementValue(2, 3, 30);
  EXPECT_EQ(m.getElementValue(2, 3, nullptr), 30);
}

TEST(ParCSRMatrix, HandlesShareTheRecordUntilACreation) {
  Mat a;
  a.create(3, 4, Device(0, 0), kWorld);
  // b and c are copies that share a's record.
  const Mat b = a;
  const Mat c = b;
  a.setLocalMatrix({small()});
  EXPECT_EQ(c.getNnzs(), 3);  // a third handle sees blocks installed later
  // Re-creating a gives a a new record, so c keeps its 3 x 4 shape and its 3 entries.
  a.create(2, 2, Device(0, 0), kWorld);
  EXPECT_EQ(c.getRows(), 3);
  EXPECT_EQ(c.getNnzs(), 3);
  EXPECT_EQ(a.getNnzs(), 0);
}

TEST(ParCSRMatrixDeathTest, BlockCountMustMatchTheColumnParts) {
  Mat m;
  std::vector<Csr> two = {small(), small()};
  // Two blocks against one column part is a fatal check.
  EXPECT_DEATH(m.create(partition(3, 1), partition(4, 1), two, Device(0, 0), kWorld),
               "Check failed: col_blocks.size\\(\\) == colPartitioner.getNumParts\\(\\) \\(2 vs. 1\\) num of col "
               "blocks should equal to the col partitioner size");
}

// 3 x 10 cut into column parts of 4, 3 and 3 columns, blocks 0 and 2 stored.
Mat threeParts(const Device& device) {
  Mat m;
  // Block 0 stores (0, 3) = 1 and (2, 0) = 2. Block 2 stores local (1, 2) = 3, which is global
  // column 7 + 2 = 9.
  std::vector<Csr> blocks = {test::makeCsr<double>(3, 4, {0, 1, 1, 2}, {3, 0}, {1, 2}, device), Csr(),
                             test::makeCsr<double>(3, 3, {0, 0, 1, 1}, {2}, {3}, device)};
  m.create(partition(3, 1), partition(10, 3), blocks, device, kWorld);
  return m;
}

TEST(ParCSRMatrix, RawViewsDescribeTheStoredBlocks) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Mat m = threeParts(device);
    Mat::RawViews views;
    // getRawMat writes one view per stored block into a host array with a single column. This
    // holds on either device.
    m.getRawMat(views);
    ASSERT_EQ(views.getRows(), 2);
    EXPECT_EQ(views.getCols(), 1);
    EXPECT_EQ(views.getDevice(), Device(0, 0));
    const Mat::RawView* v = views.getData();
    // The views skip the empty part 1. Block 2's column offset is 4 + 3 = 7.
    EXPECT_EQ(v[0].part, 0);
    EXPECT_EQ(v[1].part, 2);
    EXPECT_EQ(v[0].col_offset, 0);
    EXPECT_EQ(v[1].col_offset, 7);
    EXPECT_EQ(v[0].ncols, 4);
    EXPECT_EQ(v[1].ncols, 3);
    EXPECT_EQ(v[0].nnz, 2);
    EXPECT_EQ(v[0].row_offset, 0);
    for (int k = 0; k < 2; ++k) {
      // row_end points one past row_begin into the same row-pointer array. Neither view binds an x
      // or a y.
      EXPECT_EQ(v[k].row_end, v[k].row_begin + 1);
      EXPECT_EQ(v[k].x, nullptr);
      EXPECT_EQ(v[k].y, nullptr);
    }
    // Device addresses in a host array: the block's own arrays.
    const Csr block2 = m.getLocalMatrix(2);
    // The views hold the block's own device pointers, not copies.
    EXPECT_EQ(v[1].row_begin, block2.getRowPtr());
    EXPECT_EQ(v[1].col, block2.getColIdx());
    EXPECT_EQ(v[1].val, block2.getValues());
    // A second call reuses the storage; fewer blocks keep it too.
    const Mat::RawView* before = views.getData();
    // With enough room already, the array is refilled in place. With a single block it shrinks to
    // one row and keeps the same storage.
    m.getRawMat(views);
    EXPECT_EQ(views.getData(), before);
    Mat one;
    one.createSeq(small(device), kWorld);
    one.getRawMat(views);
    EXPECT_EQ(views.getRows(), 1);
    EXPECT_EQ(views.getData(), before);
  }
}

TEST(ParCSRMatrix, RawViewsOfNoBlocksAndOfAForeignArray) {
  Mat::RawViews views;
  // A default matrix yields an empty 0 x 1 array.
  Mat().getRawMat(views);
  EXPECT_EQ(views.getRows(), 0);
  EXPECT_EQ(views.getCols(), 1);
  // An array too small gets new host storage; its former sharer keeps the old.
  views.create(1, 1, Device(0, 0));
  const Mat::RawViews sharer = views;
  threeParts(Device(0, 0)).getRawMat(views);
  EXPECT_EQ(views.getRows(), 2);
  EXPECT_NE(views.getData(), sharer.getData());
  EXPECT_EQ(sharer.getRows(), 1);
}

TEST(ParCSRMatrix, TraversalVisitsEveryStoredEntryAndMayWrite) {
  Mat m;
  m.create(4, 4, Device(0, 0), kWorld);
  m.beginAssemble();
  m.setValue(0, 1, 1.0, kSetValue);
  m.setValue(0, 2, 2.0, kSetValue);
  m.setValue(3, 3, 3.0, kSetValue);
  // SetValueMode(2) stores nothing at (2, 0), but the existing comment notes it leaves row 2
  // behind, empty.
  m.setValue(2, 0, 4.0, SetValueMode(2));  // leaves an empty row behind
  std::map<long, long> rowCounts;
  // The row callback receives each row that exists with its entry count: row 0 has 2, row 2 has 0
  // and row 3 has 1. The entry callback adds 1 to each value through its reference.
  m.traversal([&rowCounts](long row, long count) { return rowCounts[row] = count, false; },
              [](long, long, double& v) { return v += 1, false; });
  EXPECT_EQ(rowCounts, (std::map<long, long>{{0, 2}, {2, 0}, {3, 1}}));
  std::map<std::pair<long, long>, double> entries;
  // All three entries are collected, each carrying the +1 written by the previous traversal (1, 2,
  // 3 became 2, 3, 4).
  m.traversal({}, [&entries](long r, long c, double& v) { return entries[{r, c}] = v, true; });
  EXPECT_EQ(entries, (std::map<std::pair<long, long>, double>{{{0, 1}, 2.0}, {{0, 2}, 3.0}, {{3, 3}, 4.0}}));
  // Empty callbacks are accepted.
  m.traversal({}, {});
}

TEST(ParCSRMatrix, SortRowsOrdersEveryBlock) {
  for (const Device& device : test::parityDevices()) {
    Mat m;
    m.createSeq(test::makeCsr<double>(2, 4, {0, 3, 3}, {3, 1, 0}, {1, 2, 3}, device), kWorld);
    // Row 0's columns 3, 1, 0 become 0, 1, 3. Their values 1, 2, 3 move with them and become 3, 2,
    // 1.
    m.sortRows();
    const test::HostCsr<double> h = test::host(m.getLocalMatrix(0));
    EXPECT_EQ(h.col, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(h.val, (std::vector<double>{3, 2, 1}));
  }
  // A matrix without blocks can be sorted too.
  Mat().sortRows();
}

template <class M>
class ParCSRMatrixElementTest : public testing::Test {};
TYPED_TEST_SUITE(ParCSRMatrixElementTest, test::AllParCSRMatrices);

// The 4 x 4 fixture holding (1, 1) = 5 and (1, 3) = 7.
TYPED_TEST(ParCSRMatrixElementTest, ReadsAndWritesStoredEntriesOnly) {
  using V = test::ValueT<TypeParam>;
  using G = typename test::GlobalOf<TypeParam>::type;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Row pointers {0, 0, 2, 2, 2} put both entries in row 1.
    TypeParam m = test::makeParCsr<TypeParam>(4, 4, {0, 0, 2, 2, 2}, {1, 3}, test::vals<V>({5, 7}), device);
    bool found = false;
    EXPECT_EQ(m.getElementValue(1, 3, &found), V(7));
    EXPECT_TRUE(found);
    // An entry that is not stored reads as 0 with found false. Setting it returns false and
    // inserts nothing, so there are still 2 entries.
    EXPECT_EQ(m.getElementValue(1, 2, &found), V(0));
    EXPECT_FALSE(found);
    EXPECT_FALSE(m.setElementValue(1, 2, V(9)));
    EXPECT_EQ(m.getNnzs(), 2);
    EXPECT_TRUE(m.setElementValue(1, 3, V(9)));
    EXPECT_EQ(m.getElementValue(1, 3, nullptr), V(9));
    // Outside the matrix, negative rows included: false or zero, not found.
    for (const auto& [row, col] : std::vector<std::pair<G, G>>{{4, 1}, {1, 4}, {-1, 1}, {-3, 3}, {1, -1}}) {
      // found is set to true first, so each check shows the lookup clearing it.
      found = true;
      EXPECT_EQ(m.getElementValue(row, col, &found), V(0)) << row << ", " << col;
      EXPECT_FALSE(found);
      EXPECT_FALSE(m.setElementValue(row, col, V(1)));
    }
  }
}

TEST(ParCSRMatrix, ElementAccessFollowsThePartitions) {
  // Columns 4 to 6 are part 1, which stores no block.
  Mat m = threeParts(Device(0, 0));
  bool found = false;
  EXPECT_EQ(m.getElementValue(0, 3, &found), 1.0);  // block 0, local column 3
  EXPECT_TRUE(found);
  EXPECT_EQ(m.getElementValue(1, 9, &found), 3.0);  // block 2, local column 2
  EXPECT_TRUE(found);
  // Columns 4 to 6 belong to part 1, which stores no block, so they can be neither read nor
  // written.
  for (long col = 4; col <= 6; ++col) {
    EXPECT_EQ(m.getElementValue(0, col, &found), 0.0);
    EXPECT_FALSE(found);
    EXPECT_FALSE(m.setElementValue(0, col, 1.0));
  }
  // Rows of another process's part are not found here.
  Mat rows;
  std::vector<Csr> blocks = {test::makeCsr<double>(2, 4, {0, 1, 2}, {0, 1}, {1, 2})};
  // Four rows are split into two parts. This process's block covers rows 0 and 1, so rows 2 and 3
  // are not found.
  rows.create(partition(4, 2), partition(4, 1), blocks, Device(0, 0), kWorld);
  EXPECT_EQ(rows.getElementValue(0, 0, &found), 1.0);
  EXPECT_EQ(rows.getElementValue(2, 0, &found), 0.0);
  EXPECT_FALSE(found);
  EXPECT_FALSE(rows.setElementValue(3, 1, 5.0));
  // More parts than columns: every part past the first three is empty.
  Mat wide;
  blocks = {test::makeCsr<double>(1, 1, {0, 1}, {0}, {4}), Csr(), Csr(), Csr(), Csr()};
  // Five column parts over three columns. Column 0 is in block 0, and column 2 falls in an empty
  // part.
  wide.create(partition(1, 1), partition(3, 5), blocks, Device(0, 0), kWorld);
  EXPECT_EQ(wide.getElementValue(0, 0, &found), 4.0);
  EXPECT_EQ(wide.getElementValue(0, 2, &found), 0.0);
  EXPECT_FALSE(found);
}

TEST(ParCSRMatrix, DumpPrintsEveryBlockDensely) {
  // Strict mode prints each value on its own line in row-major order. Otherwise each row is
  // printed on one line, with values separated by spaces.
  for (const bool strict : {false, true}) {
    for (const Device& device : test::parityDevices()) {
      SCOPED_TRACE(device.getString());
      test::StrictMatrixMarket mode(strict);
      Mat m;
      m.createSeq(test::makeCsr<double>(3, 3, {0, 1, 2, 2}, {0, 2}, {1, 2}, device), kWorld);
      std::ostringstream os;
      m.saveToStream(os);
      const std::string zero = "0.000000e+00";
      // The "block 0" label runs straight into the MatrixMarket header, with no newline between
      // them.
      const std::string head =
          "the matrix for process 0/1 is\nblock 0%%MatrixMarket matrix array real general\n3 3\n";
      const std::string body =
          strict ? "1.000000e+00\n" + zero + "\n" + zero + "\n" + zero + "\n" + zero + "\n2.000000e+00\n" + zero +
                       "\n" + zero + "\n" + zero + "\n"
                 : "1.000000e+00 " + zero + " " + zero + "\n" + zero + " " + zero + " 2.000000e+00\n" + zero + " " +
                       zero + " " + zero + "\n";
      EXPECT_EQ(os.str(), head + body);
    }
  }
  std::ostringstream os;
  Mat().saveToStream(os);
  // A matrix without blocks prints only the process line.
  EXPECT_EQ(os.str(), "the matrix for process 0/1 is\n");
}

TEST(ParCSRMatrix, DumpPrintsBlocksInPartOrder) {
  std::ostringstream os;
  threeParts(Device(0, 0)).saveToStream(os);
  const std::string text = os.str();
  const auto first = text.find("block 0%%"), second = text.find("block 2%%");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // Blocks print in part order, and part 1, which stores no block, is not printed.
  EXPECT_EQ(text.find("block 1"), std::string::npos);
}

}  // namespace
}  // namespace quarn
