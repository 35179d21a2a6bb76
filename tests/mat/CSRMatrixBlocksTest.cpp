// Column blocks of the CSR matrix (split and merge by a partitioner) and the
// stacking of row blocks.
#include <gtest/gtest.h>

#include <vector>

#include "common/TestDevices.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

template <class G>
PartitionerT<G, int> parts(G n, int p) {
  PartitionerT<G, int> partitioner;
  partitioner.create(n, p);
  return partitioner;
}

// 2 x 5: row 0 {(4, 1), (0, 2), (3, 3)}, row 1 {(2, 4)}.
CSR<int> wide(const Device& device) { return makeCsr<int>(2, 5, {0, 3, 4}, {4, 0, 3, 2}, {1, 2, 3, 4}, device); }

TEST(CSRMatrixBlocks, SplitThenMergeGroupsEachRowByPart) {
  for (const Device& device : Device::getAllDevices()) {  // the second GPU too
    SCOPED_TRACE(device.getString());
    const auto two = parts<long>(5, 2);  // columns [0, 3) and [3, 5)
    std::vector<CSR<int>> blocks(4);     // more elements than parts: P are left
    wide(device).splitCols(two, blocks);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].getCols(), 3);
    EXPECT_EQ(blocks[0].getDevice(), device);
    EXPECT_EQ(host(blocks[0]), (HostCsr<int>{{0, 1, 2}, {0, 2}, {2, 4}}));
    EXPECT_EQ(blocks[1].getCols(), 2);
    EXPECT_EQ(host(blocks[1]), (HostCsr<int>{{0, 2, 2}, {1, 0}, {1, 3}}));
    const CSR<int> merged = CSR<int>::mergeCols(two, blocks);
    EXPECT_EQ(merged.getDevice(), device);
    EXPECT_EQ(merged.getCols(), 5);
    EXPECT_EQ(host(merged), (HostCsr<int>{{0, 3, 4}, {0, 4, 3, 2}, {2, 1, 3, 4}}));
    // One part: one block equal to the matrix, sharing nothing with it.
    const CSR<int> m = wide(device);
    std::vector<CSR<int>> one{m};  // the source itself is an element
    one[0].splitCols(parts<int>(5, 1), one);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(host(one[0]), host(m));
    EXPECT_NE(one[0].getValues(), m.getValues());
    EXPECT_EQ(host(CSR<int>::mergeCols(parts<int>(5, 1), one)), host(m));
  }
}

TEST(CSRMatrixBlocks, MorePartsThanColumns) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto three = parts<int>(2, 3);  // sizes 1, 1, 0
    const auto m = makeCsr<double>(2, 2, {0, 1, 2}, {1, 0}, {1, 2}, device);
    std::vector<CSR<double>> blocks;
    m.splitCols(three, blocks);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(host(blocks[0]), (HostCsr<double>{{0, 0, 1}, {0}, {2}}));
    EXPECT_EQ(host(blocks[1]), (HostCsr<double>{{0, 1, 1}, {0}, {1}}));
    EXPECT_EQ(blocks[2].getRows(), 0);
    EXPECT_EQ(blocks[2].getDevice(), Device(0, 0));
    EXPECT_EQ(host(CSR<double>::mergeCols(three, blocks)), host(m));
    // A part with columns but no entries: the source's rows, none stored; the
    // merge adds its part's size to the columns.
    const auto left = makeCsr<double>(2, 2, {0, 1, 1}, {0}, {5}, device);
    left.splitCols(three, blocks);
    EXPECT_EQ(blocks[1].getRows(), 2);
    EXPECT_EQ(blocks[1].getNnzs(), 0);
    const CSR<double> back = CSR<double>::mergeCols(three, blocks);
    EXPECT_EQ(back.getCols(), 2);
    EXPECT_EQ(host(back), host(left));
    // Without entries: an empty split, whatever the partitioner.
    CSR<double>().splitCols(parts<int>(7, 2), blocks);
    EXPECT_TRUE(blocks.empty());
  }
}

TEST(CSRMatrixBlocks, MergesWithoutEntries) {
  EXPECT_EQ(CSR<float>::mergeCols(parts<int>(4, 2), {}).getRows(), 0);
  CSR<float> shaped;
  shaped.create(7, 9, 0, Device(0, 0));  // shape and device are not looked at
  const CSR<float> none = CSR<float>::mergeCols(parts<long>(5, 2), {shaped, CSR<float>()});
  EXPECT_EQ(none.getRows(), 0);
  EXPECT_EQ(none.getCols(), 5);
  EXPECT_EQ(none.getDevice(), Device(0, 0));
}

TEST(CSRMatrixBlocksDeathTest, MergeColsChecksItsBlocks) {
  const auto two = parts<int>(5, 2);
  const auto a = makeCsr<float>(2, 3, {0, 1, 1}, {0}, {1});
  const auto b = makeCsr<float>(1, 2, {0, 1}, {1}, {1});
  EXPECT_DEATH(CSR<float>::mergeCols(two, {a, b}),
               "Check failed: rows == blk.getRows\\(\\) merge: submat row size should be equal");
  EXPECT_DEATH(CSR<float>::mergeCols(two, {a, a}), "mergeCols: block 1 has 3 columns, its part 2");
  EXPECT_DEATH(CSR<float>::mergeCols(two, {a, CSR<float>(), CSR<float>()}),
               "mergeCols: block 2 has no part among the partitioner's 2");
  EXPECT_DEATH(CSR<float>::mergeCols(PartitionerT<int, int>(), {CSR<float>()}),
               "mergeCols: block 0 has no part among the partitioner's 0");
  std::vector<CSR<float>> blocks;
  EXPECT_DEATH(a.splitCols(two, blocks), "Check failed: this->getCols\\(\\) == partitioner.getGlobalSize\\(\\) ");
  if (!test::haveGpu()) return;
  const auto c = makeCsr<float>(2, 2, {0, 1, 1}, {0}, {1}, Device::getAllDevices()[1]);
  EXPECT_DEATH(CSR<float>::mergeCols(two, {a, c}),
               "Check failed: device == blk.getDevice\\(\\) merge: submat should on the same device");
}

TEST(CSRMatrixBlocks, MergeRowsStacksBlocks) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto three = parts<long>(6, 3);  // sizes 2, 2, 2
    // Block 1 has no entries: it stands for its part's 2 rows, whatever it holds
    // (here 5 rows of an unwritten row pointer, on the host).
    CSR<double> entryLess;
    entryLess.create(5, 3, 0, Device(0, 0));
    const std::vector<CSR<double>> blocks{makeCsr<double>(2, 3, {0, 1, 2}, {2, 0}, {1, 2}, device), entryLess,
                                          makeCsr<double>(2, 3, {0, 0, 2}, {1, 2}, {3, 4}, device)};
    const CSR<double> merged = CSR<double>::mergeRows(three, blocks);
    EXPECT_EQ(merged.getRows(), 6);
    EXPECT_EQ(merged.getCols(), 3);
    EXPECT_EQ(merged.getDevice(), device);
    EXPECT_EQ(host(merged), (HostCsr<double>{{0, 1, 2, 2, 2, 2, 4}, {2, 0, 1, 2}, {1, 2, 3, 4}}));
  }
  // No block has entries: every row pointer entry is written.
  const CSR<double> empty = CSR<double>::mergeRows(parts<int>(3, 2), {CSR<double>(), CSR<double>()});
  EXPECT_EQ(empty.getRows(), 3);
  EXPECT_EQ(empty.getDevice(), Device(0, 0));
  EXPECT_EQ(host(empty).rowPtr, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(CSR<double>::mergeRows(parts<int>(3, 2), {}).getRows(), 0);
}

TEST(CSRMatrixBlocksDeathTest, MergeRowsChecksItsBlocks) {
  const auto two = parts<int>(4, 2);
  const auto a = makeCsr<int>(2, 3, {0, 1, 1}, {0}, {1});
  EXPECT_DEATH(CSR<int>::mergeRows(two, {a, makeCsr<int>(2, 2, {0, 1, 1}, {0}, {1})}),
               "Check failed: cols == blk.getCols\\(\\) merge: submat column size should be equal");
  EXPECT_DEATH(CSR<int>::mergeRows(two, {a, a, CSR<int>()}),
               "mergeRows: block 2 has no part among the partitioner's 2");
  if (!test::haveGpu()) return;
  EXPECT_DEATH(CSR<int>::mergeRows(two, {a, a.toDevice(Device::getAllDevices()[1])}),
               "Check failed: device == blk.getDevice\\(\\) merge: submat should on the same device");
}

}  // namespace
}  // namespace quarn
