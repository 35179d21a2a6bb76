/*
 * Tests row selection, row scatter and row merging of dense row-major matrices, on the host and on
 * each device from test::parityDevices. selectRows gathers rows into an output in the order an int
 * index matrix lists them, reading that matrix row by row. unselectRows writes the rows of a
 * sub-array back to the listed rows. mergeRows stacks one block per partitioner part into a single
 * matrix. The device, shape and row-number checks run as death tests, and their messages are
 * matched as regular expressions, so brackets and parentheses are escaped.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/TestDevices.h"
#include "mat/MatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

TEST(MatrixRows, SelectInListOrderThenScatterBack) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Three rows here: {0, 1}, {10, 11} and {20, 21}.
    const auto m = makeDense<double>(3, 2, {0, 1, 10, 11, 20, 21}, device);
    const auto list = makeDense<int>(2, 2, {0, 2, 1, 1}, device);  // taken row by row
    Dense<double> out;
    out.create(8, 2, device);
    const double* buffer = out.getData();
    m.selectRows(list, out);
    EXPECT_EQ(out.getRows(), 4);
    EXPECT_EQ(out.getData(), buffer) << "a large enough output keeps its buffer";
    // The indices 0, 2, 1, 1 pick rows {0, 1}, {20, 21}, {10, 11} and {10, 11} again, so a
    // repeated index copies its row twice.
    EXPECT_EQ(hostValues(out), (std::vector<double>{0, 1, 20, 21, 10, 11, 10, 11}));

    auto target = makeDense<double>(3, 2, {-1, -1, -1, -1, -1, -1}, device);
    const auto rows = makeDense<int>(2, 1, {2, 0}, device);
    // Sub-array row 0 {5, 6} goes to target row 2 and sub-array row 1 {7, 8} goes to target row 0;
    // row 1 is not listed and keeps its -1 values.
    target.unselectRows(rows, makeDense<double>(2, 2, {5, 6, 7, 8}, device));
    EXPECT_EQ(hostValues(target), (std::vector<double>{7, 8, -1, -1, 5, 6}));

    // range(1, 3, 0) gives the indices 1 and 2 because the end is exclusive. Selecting those rows
    // and scattering them back into an equal matrix must reproduce m.
    const auto range = Dense<int>::range(1, 3, 0).toDevice(device);
    Dense<double> part;
    m.selectRows(range, part);
    auto copy = makeDense<double>(3, 2, {0, 1, 10, 11, 20, 21}, device);
    copy.unselectRows(range, part);
    EXPECT_EQ(hostValues(copy), hostValues(m));

    Dense<double> none;
    // A zero-row index column selects nothing, yet the result still takes m's two columns.
    m.selectRows(Dense<int>(0, device), none);
    EXPECT_EQ(none.getRows(), 0);
    EXPECT_EQ(none.getCols(), 2);
  }
}

// On the host, row 1 is written twice, and the later value 9 replaces 7, while row 0 gets 8.
TEST(MatrixRows, HostScatterKeepsTheLastRepeatedRow) {
  auto m = makeDense<int>(2, 1, {0, 0});
  m.unselectRows(makeDense<int>(3, 1, {1, 0, 1}), makeDense<int>(3, 1, {7, 8, 9}));
  EXPECT_EQ(hostValues(m), (std::vector<int>{8, 9}));
}

// The sub-array must be (number of indices) x (matrix columns): the first call has 1 row for 2
// indices, and the second has 1 column where 2 are needed.
TEST(MatrixRowsDeathTest, DevicesShapesAndRowNumbersAreChecked) {
  auto m = makeDense<int>(3, 2, {0, 1, 2, 3, 4, 5});
  Dense<int> out;
  EXPECT_DEATH(m.selectRows(makeDense<int>(1, 1, {3}), out),
               "select_rows: indices\\[0\\] = 3 is not a row of the 3-row matrix");
  EXPECT_DEATH(m.unselectRows(makeDense<int>(2, 1, {0, 1}), makeDense<int>(1, 2, {9, 9})),
               "unselectRows: sub_array is 1 x 2, expected 2 x 2");
  EXPECT_DEATH(m.unselectRows(makeDense<int>(1, 1, {0}), makeDense<int>(2, 1, {9, 9})),
               "unselectRows: sub_array is 2 x 1, expected 1 x 2");
  // The remaining checks need a second device, and they take entry 1 of the device table as the
  // GPU.
  if (!test::haveGpu()) return;
  const Device gpu = Device::getAllDevices()[1];
  EXPECT_DEATH(m.selectRows(makeDense<int>(1, 1, {0}, gpu), out),
               "Check failed: getDevice\\(\\) == indices.getDevice\\(\\) selectRows: indices should on the same device");
  EXPECT_DEATH(m.unselectRows(makeDense<int>(1, 1, {0}), makeDense<int>(1, 2, {1, 2}, gpu)),
               "selectRows: indices and sub_array should on the same device");
  // With a third device, two GPUs are also treated as different devices, so indices on one and
  // data on the other are rejected.
  if (Device::getAllDevices().size() > 2) {
    const auto onGpu0 = makeDense<int>(2, 1, {0, 1}, gpu);
    EXPECT_DEATH(onGpu0.selectRows(makeDense<int>(1, 1, {0}, Device::getAllDevices()[2]), out),
                 "selectRows: indices should on the same device");
  }
}

TEST(MatrixRows, MergePlacesBlocksAtTheirParts) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    PartitionerT<long, int> p;
    p.create(5, 2);
    const std::vector<Dense<int>> blocks{makeDense<int>(3, 2, {1, 2, 3, 4, 5, 6}, device),
                                         makeDense<int>(2, 2, {7, 8, 9, 10}, device)};
    const Dense<int> merged = Dense<int>::mergeRows(p, blocks);
    EXPECT_EQ(merged.getRows(), 5);
    EXPECT_EQ(merged.getDevice(), device);
    EXPECT_EQ(hostValues(merged), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
  PartitionerT<int, int> three;
  three.create(2, 3);  // sizes 1, 1, 0
  const auto merged = Dense<float>::mergeRows(
      three, {makeDense<float>(1, 1, {1}), makeDense<float>(1, 1, {2}), Dense<float>()});
  EXPECT_EQ(hostValues(merged), (std::vector<float>{1, 2}));
  PartitionerT<int, int> empty;
  empty.create(0, 1);
  EXPECT_EQ(Dense<float>::mergeRows(empty, {Dense<float>()}).getSize(), 0);
  // An empty block list is accepted even though three has three parts, and the result lies on the
  // host device.
  EXPECT_EQ(Dense<float>::mergeRows(three, {}).getDevice(), Device(0, 0));
}

TEST(MatrixRowsDeathTest, MergeChecksCountsColumnsAndPartSizes) {
  PartitionerT<int, int> p;
  p.create(5, 2);
  const auto a = makeDense<int>(3, 1, {1, 2, 3}), b = makeDense<int>(2, 1, {4, 5});
  EXPECT_DEATH(Dense<int>::mergeRows(p, {a}), "Check failed: blk.size\\(\\) == partitioner.getNumParts\\(\\) ");
  EXPECT_DEATH(Dense<int>::mergeRows(p, {a, makeDense<int>(2, 2, {1, 2, 3, 4})}),
               "Check failed: cols == blk\\[i\\].getCols\\(\\) ");
  // Swapped order: block 0 has 2 rows, but part 0 needs 3.
  EXPECT_DEATH(Dense<int>::mergeRows(p, {b, a}), "mergeRows: block 0 has 2 rows, its part 3");
  // The rows sum to 3 + 0 = 3, which differs from the global size 5.
  EXPECT_DEATH(Dense<int>::mergeRows(p, {a, Dense<int>()}), "Check failed: rows == partitioner.getGlobalSize\\(\\) ");
  if (test::haveGpu()) {
    EXPECT_DEATH(Dense<int>::mergeRows(p, {a, b.toDevice(Device::getAllDevices()[1])}),
                 "Check failed: device == blk\\[i\\].getDevice\\(\\) ");
  }
}

}  // namespace
}  // namespace quarn
