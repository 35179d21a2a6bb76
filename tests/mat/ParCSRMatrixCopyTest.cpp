// Deep copies, device transfers, structure copies, scatter and gather of the
// distributed CSR matrix.
#include <gtest/gtest.h>

#include "common/TestDevices.h"
#include "mat/ParCSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

using M = ParCSRMatrixT<double, long, int>;
using Csr = CSRMatrixT<double, int>;

// 3 x 4 with entries (0, 1) = 1, (2, 0) = 2, (2, 3) = 3.
const std::vector<double> kDense = {0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 3};
// The CSR form of kDense: row 0 holds column 1, row 1 is empty, and row 2 holds columns 0 and 3.
Csr small(const Device& device = Device(0, 0)) {
  return test::makeCsr<double>(3, 4, {0, 1, 1, 3}, {1, 0, 3}, {1, 2, 3}, device);
}

template <class Mat>
class ParCSRMatrixCopyTest : public testing::Test {};
TYPED_TEST_SUITE(ParCSRMatrixCopyTest, test::AllParCSRMatrices);

TYPED_TEST(ParCSRMatrixCopyTest, CopiesTransfersAndRoundTripsKeepTheEntries) {
  using V = test::ValueT<TypeParam>;
  const std::vector<V> values = test::vals<V>({1, 2, 3});
  const std::vector<V> dense = test::vals<V>(kDense);
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // The same pattern as small, built as a distributed matrix of the suite's type on the current
    // device.
    const TypeParam A = test::makeParCsr<TypeParam>(3, 4, {0, 1, 1, 3}, {1, 0, 3}, values, device);
    const TypeParam copy = A.deepCopy();
    EXPECT_EQ(copy.getDevice(), device);
    EXPECT_NE(copy.getLocalMatrix(0).getValues(), A.getLocalMatrix(0).getValues());
    EXPECT_EQ(test::denseOf(copy), dense);
    // host -> device -> host
    const TypeParam there = A.toDevice(test::parityDevices().back());
    const TypeParam back = there.toDevice(Device(0, 0));
    EXPECT_EQ(back.getDevice(), Device(0, 0));
    EXPECT_EQ(test::denseOf(back), dense);
    // scatter and gather
    TypeParam scattered;
    // Scattering from root 0 keeps the given communicator and the CSR's device.
    scattered.scatter(kWorld + 2, 0, test::makeCsr<V>(3, 4, {0, 1, 1, 3}, {1, 0, 3}, values, device));
    EXPECT_EQ(scattered.getComm(), kWorld + 2);
    EXPECT_EQ(scattered.getDevice(), device);
    EXPECT_EQ(scattered.getNnzs(), 3);
    EXPECT_EQ(scattered.getLocalMatrix(0).getDevice(), device);
    EXPECT_EQ(test::denseOf(scattered), dense);
    // gather(0) returns the whole matrix as one CSR on the same device.
    const CSRMatrixT<V, int> gathered = scattered.gather(0);
    EXPECT_EQ(gathered.getDevice(), device);
    EXPECT_EQ(test::denseOf(gathered, 3, 4), dense);
  }
}

TEST(ParCSRMatrixCopy, DeepCopySharesOnlyThePartitioners) {
  const M A = test::makeParCsr<M>(3, 4, {0, 1, 1, 3}, {1, 0, 3}, {1, 2, 3});
  M target;
  target.create(2, 2, Device(0, 0), kWorld);
  const M third = target;
  // deepCopy gives target a new record, so third still sees the old 2 x 2 matrix, and writes to
  // target leave A unchanged.
  A.deepCopy(target);
  EXPECT_EQ(third.getRows(), 2);  // the target's old record lives on unchanged
  EXPECT_EQ(target.getRows(), 3);
  target.setElementValue(0, 1, 9);
  EXPECT_EQ(A.getElementValue(0, 1, nullptr), 1);
  // Into the source's own handle: a fresh copy of itself.
  M self = A;
  // Copying a handle into itself replaces its buffers with fresh ones holding the same values.
  self.deepCopy(self);
  EXPECT_EQ(test::denseOf(self), kDense);
  EXPECT_NE(self.getLocalMatrix(0).getValues(), A.getLocalMatrix(0).getValues());
  // A zero size gives 0 x 0 (no partitioners), toDevice keeps the counts.
  M flat;
  flat.create(5, 0, Device(0, 0), kWorld);
  EXPECT_EQ(flat.deepCopy().getRows(), 0);
  if (test::haveGpu()) {
    EXPECT_EQ(flat.toDevice(test::parityDevices()[1]).getRows(), 5);
  }
}

TEST(ParCSRMatrixCopy, ToOwnDeviceSharesAndOtherDevicesCopy) {
  M A = test::makeParCsr<M>(3, 4, {0, 1, 1, 3}, {1, 0, 3}, {1, 2, 3});
  M same = A.toDevice(Device(0, 0));
  // toDevice to the same device shares storage, so a write through same shows in A.
  same.setElementValue(2, 3, 7);
  EXPECT_EQ(A.getElementValue(2, 3, nullptr), 7);
  const std::vector<Device> devices = Device::getAllDevices();
  if (devices.size() < 3) GTEST_SKIP() << "needs two GPUs";
  // Two GPUs differ by their id only: the transfer copies.
  const M one = A.toDevice(devices[1]);
  const M two = one.toDevice(devices[2]);
  EXPECT_EQ(two.getDevice(), devices[2]);
  EXPECT_EQ(two.getLocalMatrix(0).getDevice(), devices[2]);
  EXPECT_NE(two.getLocalMatrix(0).getValues(), one.getLocalMatrix(0).getValues());
  EXPECT_EQ(test::denseOf(two), (std::vector<double>{0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 7}));
}

TEST(ParCSRMatrixCopy, ReusedTargetTakesExactlyTheSourcesBlocks) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  const Device gpu = test::parityDevices()[1];
  // A target on the GPU holding blocks 0 and 1 of a two-part column partition.
  PartitionerT<long, int> rows, cols;
  // One row part of 3 rows, and two column parts of 2 columns each, matching the 3 x 2 blocks.
  rows.create(3, 1);
  cols.create(4, 2);
  std::vector<Csr> blocks = {test::makeCsr<double>(3, 2, {0, 1, 1, 1}, {0}, {5}, gpu),
                             test::makeCsr<double>(3, 2, {0, 0, 1, 1}, {1}, {6}, gpu)};
  M target;
  target.create(rows, cols, blocks, gpu, kWorld);
  const M third = target;
  // The source stores block 0 only.
  M source;
  // The entry in block 0, row 2, local column 1 maps to global (2, 1), because column part 0
  // starts at column 0.
  std::vector<Csr> onlyFirst = {test::makeCsr<double>(3, 2, {0, 0, 0, 1}, {1}, {8}), Csr()};
  source.create(rows, cols, onlyFirst, Device(0, 0), kWorld);
  // Transferring into target reuses target's record, so third sees exactly the source's blocks,
  // and the old block 1 becomes empty.
  source.toDevice(gpu, target);
  EXPECT_EQ(third.getNnzs(), 1);  // reused in place, seen by the third handle
  EXPECT_EQ(third.getLocalMatrix(1).getRows(), 0);  // the stale block is gone
  EXPECT_EQ(third.getElementValue(2, 1, nullptr), 8);
  EXPECT_EQ(third.getLocalMatrix(0).getDevice(), gpu);
}

TEST(ParCSRMatrixCopy, SelfTransferKeepsTheBlocks) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  M A = test::makeParCsr<M>(3, 4, {0, 1, 1, 3}, {1, 0, 3}, {1, 2, 3});
  // Transferring into the source handle moves every block to the GPU with its values kept.
  A.toDevice(test::parityDevices()[1], A);
  EXPECT_EQ(A.getDevice(), test::parityDevices()[1]);
  EXPECT_EQ(A.getNnzs(), 3);
  EXPECT_EQ(test::denseOf(A), kDense);
}

TEST(ParCSRMatrixCopy, EmptyMatricesScatterAndGatherEmpty) {
  for (const Device& device : test::parityDevices()) {
    M A;
    // The row pointer has rows + 1 = 5 zeros and no entries.
    A.scatter(kWorld, 0, test::makeCsr<double>(4, 3, {0, 0, 0, 0, 0}, {}, {}, device));
    EXPECT_EQ(A.getRows(), 4);
    EXPECT_EQ(A.getCols(), 3);
    EXPECT_EQ(A.getDevice(), device);
    EXPECT_EQ(A.getNnzs(), 0);
    EXPECT_EQ(A.gather(0).getNnzs(), 0);
    EXPECT_EQ(M().gather(0).getRows(), 0);
    EXPECT_EQ(A.deepCopy().getNnzs(), 0);
  }
  // A handle copied before the scatter keeps the previous matrix.
  M B = test::makeParCsr<M>(3, 4, {0, 1, 1, 3}, {1, 0, 3}, {1, 2, 3});
  const M before = B;
  // Scattering gives B a new record; before keeps the 3 x 4 matrix.
  B.scatter(kWorld, 0, test::makeCsr<double>(1, 1, {0, 1}, {0}, {4}));
  EXPECT_EQ(before.getRows(), 3);
  EXPECT_EQ(B.getRows(), 1);
}

TEST(ParCSRMatrixCopyDeathTest, RootMustBeZero) {
  M A;
  // Roots 1 and 2 are rejected, and each message names the bad root.
  EXPECT_DEATH(A.scatter(kWorld, 1, small()), "scatter: root 1 is not a process");
  EXPECT_DEATH(A.gather(2), "gather: root 2 is not a process");
}

// A fixture without members, run for the four value types listed in StructureSets.
template <class Mat>
class ParCSRMatrixStructureTest : public testing::Test {};
using StructureSets = testing::Types<ParCSRMatrixT<float, long, int>, ParCSRMatrixT<double, long, int>,
                                     ParCSRMatrixT<Complex<float>, long, int>,
                                     ParCSRMatrixT<Complex<double>, long, int>>;
TYPED_TEST_SUITE(ParCSRMatrixStructureTest, StructureSets);

TYPED_TEST(ParCSRMatrixStructureTest, SamePatternIndependentValues) {
  using V = test::ValueT<TypeParam>;
  // Loops over every device, so a second GPU is covered too.
  for (const Device& device : Device::getAllDevices()) {
    SCOPED_TRACE(device.getString());
    const TypeParam A = test::makeParCsr<TypeParam>(3, 4, {0, 1, 1, 3}, {1, 0, 3}, test::vals<V>({1, 2, 3}), device);
    TypeParam S;
    // copyStructure copies the row pointers and column indices, and gives S its own value buffer
    // on the same device and communicator.
    A.copyStructure(S);
    EXPECT_EQ(S.getDevice(), device);
    EXPECT_EQ(S.getComm(), kWorld);
    EXPECT_EQ(S.getNnzs(), 3);
    const CSRMatrixT<V, int> block = S.getLocalMatrix(0);
    EXPECT_EQ(block.getDevice(), device);
    EXPECT_EQ(test::host(block).rowPtr, test::host(A.getLocalMatrix(0)).rowPtr);
    EXPECT_EQ(test::host(block).col, test::host(A.getLocalMatrix(0)).col);
    EXPECT_NE(block.getValues(), A.getLocalMatrix(0).getValues());
    const std::vector<V> sevens(3, test::val<V>(7));
    // Writing 7s into S's values must leave A's values, and so kDense, unchanged.
    test::toDeviceArray(sevens, device, block.getValues());
    EXPECT_EQ(test::denseOf(A), test::vals<V>(kDense));
    // No blocks, or no partitioners: no blocks, the partitioners' sizes.
    TypeParam zero, flat, out;
    zero.create(3, 4, device, kWorld);
    // A 3 x 4 matrix with no blocks copies its sizes but has zero nonzeros.
    zero.copyStructure(out);
    EXPECT_EQ(out.getRows(), 3);
    EXPECT_EQ(out.getNnzs(), 0);
    flat.create(5, 0, device, kWorld);
    flat.copyStructure(out);
    EXPECT_EQ(out.getRows(), 0);
  }
}

}  // namespace
}  // namespace quarn
