// The distributed dense matrix's record: creation, sharing between handles,
// layout queries, deep copies and device transfers.
#include <gtest/gtest.h>

#include <vector>

#include "common/TestDevices.h"
#include "mat/ParMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

using Vec = ParMatrixT<double, long, int>;

// The empty form: sizes as passed, no partition, a 0 x 0 block on the device, nothing owned.
void expectEmpty(const Vec& m, long rows, long cols, const Device& device) {
  EXPECT_EQ(m.getRows(), rows);
  EXPECT_EQ(m.getCols(), cols);
  EXPECT_EQ(m.getDevice(), device);
  EXPECT_EQ(m.getRowPartitioner().getNumParts(), 0);
  EXPECT_EQ(m.getColPartitioner().getNumParts(), 0);
  // getLocalMatrix(-1) reaches the one local block. An empty matrix still places that 0 x 0 block
  // on the device it was made for.
  EXPECT_EQ(m.getLocalMatrix(-1).getRows(), 0);
  EXPECT_EQ(m.getLocalMatrix(-1).getCols(), 0);
  EXPECT_EQ(m.getLocalMatrix(-1).getDevice(), device);
  // Both outputs start at -1, so reading 0 afterwards proves getOwnerShipRange wrote each of them.
  long begin = -1, end = -1;
  m.getOwnerShipRange(&begin, &end);
  EXPECT_EQ(begin, 0);
  EXPECT_EQ(end, 0);
  // found starts true, so the false afterwards shows the lookup cleared it. A miss returns a zero
  // value.
  bool found = true;
  EXPECT_EQ(m.getElementValue(0, 0, &found), 0.0);
  EXPECT_FALSE(found);
  // setElementValue needs a non-const handle, so a copy is taken here. On the empty form the write
  // is refused and returns false.
  Vec writable = m;
  EXPECT_FALSE(writable.setElementValue(0, 0, 1.0));
}

// A default matrix reports the host device Device(0, 0) and the communicator value 0x44000001.
// create with either dimension zero keeps both sizes as passed but yields no partition and no
// storage.
TEST(ParMatrix, DefaultAndUnsizedMatricesAreEmpty) {
  const Vec fresh;
  expectEmpty(fresh, 0, 0, Device(0, 0));
  EXPECT_EQ(fresh.getSize(), 0);
  EXPECT_EQ(fresh.getComm(), 0x44000001);
  // SCOPED_TRACE adds the device name to any failure inside the loop.
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    struct Shape {
      long rows, cols;
    };
    for (const Shape shape : {Shape{0, 3}, Shape{3, 0}}) {  // negative sizes: ParMatrixShapeTest
      Vec m;
      m.create(shape.rows, shape.cols, device, kWorld);
      expectEmpty(m, shape.rows, shape.cols, device);
      EXPECT_EQ(m.getComm(), kWorld);
    }
  }
}

// With one part covering every row, the local block is the whole matrix. So getSize is 5 * 3 = 15
// and the owned range ends at row 5.
TEST(ParMatrix, CreateLaysOutOneProcessOnTheDevice) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    Vec m(5, 3, device, 7);
    EXPECT_EQ(m.getSize(), 15);
    EXPECT_EQ(m.getComm(), 7);
    EXPECT_EQ(m.getRowPartitioner().getNumParts(), 1);
    EXPECT_EQ(m.getRowPartitioner().getGlobalSize(), 5);
    EXPECT_EQ(m.getColPartitioner().getGlobalSize(), 3);
    const auto block = m.getLocalMatrix(5);
    EXPECT_EQ(block.getRows(), 5);
    EXPECT_EQ(block.getCols(), 3);
    EXPECT_EQ(block.getDevice(), device);
    // The argument 5 and the argument -1 return the same storage, so the argument does not choose
    // a different block here.
    EXPECT_EQ(block.getData(), m.getLocalMatrix(-1).getData());
    long end = 0;
    // A nullptr output is accepted and skipped, so only the end is filled.
    m.getOwnerShipRange(nullptr, &end);
    EXPECT_EQ(end, 5);

    // The single-size constructor and the single-size create both give a column: 7 rows by 1
    // column.
    const Vec column(7, device, 7);
    Vec created;
    created.create(7, device, 7);
    for (const Vec& v : {column, created}) {
      EXPECT_EQ(v.getRows(), 7);
      EXPECT_EQ(v.getCols(), 1);
    }
  }
}

// Creating from a partitioner takes the row layout from the caller, so the row partitioner
// compares equal to rows. It also adds a one-part column partitioner of global size 1.
TEST(ParMatrix, PartitionerFormSharesTheCallersRowPartitioner) {
  PartitionerT<long, int> rows;
  rows.create(8, 1);
  Vec v;
  v.create(rows, Device(0, 0), kWorld);
  EXPECT_EQ(v.getRows(), 8);
  EXPECT_EQ(v.getCols(), 1);
  EXPECT_TRUE(v.getRowPartitioner() == rows);
  EXPECT_EQ(v.getColPartitioner().getGlobalSize(), 1);
  EXPECT_EQ(v.getColPartitioner().getNumParts(), 1);
  EXPECT_EQ(v.getLocalMatrix(-1).getRows(), 8);

  // A zero-part partitioner gives 0 rows and no row parts, the same as the empty form.
  PartitionerT<long, int> none;
  v.create(none, Device(0, 0), kWorld);
  EXPECT_EQ(v.getRows(), 0);
  EXPECT_EQ(v.getRowPartitioner().getNumParts(), 0);
}

// A third handle sees in-place changes and keeps its record across creations.
TEST(ParMatrix, HandlesShareTheRecordUntilACreation) {
  Vec b(3, 1, Device(0, 0), kWorld);
  b.fill(2.0);
  // Copying a handle shares the record, so a later fill through b is seen through a.
  const Vec a = b;
  b.fill(1.0);
  EXPECT_EQ(valuesOf(a), std::vector<double>(3, 1.0));

  b.resize(3, 1, Device(0, 0), kWorld);  // unchanged: the same record
  b.fill(4.0);
  EXPECT_EQ(valuesOf(a), std::vector<double>(3, 4.0));

  b.resize(3, 1, Device(0, 0), 0x44000001);  // another communicator alone re-creates
  b.fill(5.0);
  EXPECT_EQ(valuesOf(a), std::vector<double>(3, 4.0));
  // a keeps kWorld because the re-creation built a new record for b alone.
  EXPECT_EQ(a.getComm(), kWorld);

  // A different shape also detaches b, and a still sees its 3 rows of 4.
  b.create(6, 2, Device(0, 0), kWorld);
  EXPECT_EQ(a.getRows(), 3);
  EXPECT_EQ(valuesOf(a), std::vector<double>(3, 4.0));
}

// createSeq wraps the given block without copying it. In the 4 x 2 row-major layout, index 3 is 1
// * 2 + 1, so writing 40 there shows up at element (1, 1).
TEST(ParMatrix, CreateSeqSharesTheBlock) {
  auto seq = test::makeDense<double>(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  Vec m;
  m.createSeq(seq, kWorld);
  EXPECT_EQ(m.getRows(), 4);
  EXPECT_EQ(m.getCols(), 2);
  EXPECT_EQ(m.getComm(), kWorld);
  seq.getData()[3] = 40;
  EXPECT_EQ(m.getElementValue(1, 1, nullptr), 40.0);

  m.createSeq(m.getLocalMatrix(-1), 9);  // its own block
  // Passing the matrix's own block back keeps the values; only the communicator changes, to 9.
  EXPECT_EQ(m.getElementValue(1, 1, nullptr), 40.0);
  EXPECT_EQ(m.getComm(), 9);
}

// setLocalMatrix aborts unless exactly one block is passed, whether the list is empty or holds
// two.
TEST(ParMatrixDeathTest, SetLocalMatrixTakesExactlyOneBlock) {
  Vec m(2, 1, Device(0, 0), kWorld);
  EXPECT_DEATH(m.setLocalMatrix({}), "localMat.size\\(\\) == 1 only support localMat.size == 1");
  const auto block = test::makeDense<double>(1, 1, {1});
  EXPECT_DEATH(m.setLocalMatrix({block, block}), "only support localMat.size == 1");
  m.setLocalMatrix({test::makeDense<double>(1, 3, {1, 2, 3})});  // any shape is installed
  EXPECT_EQ(m.getLocalMatrix(-1).getCols(), 3);
  // The global row count is not derived from the installed block, so it stays 2 under the 1 x 3
  // block.
  EXPECT_EQ(m.getRows(), 2);
}

// The typed suite runs over the twelve value and index combinations in AllParMatrices.
template <class M>
class ParMatrixCopyTest : public testing::Test {};
TYPED_TEST_SUITE(ParMatrixCopyTest, test::AllParMatrices);

// Host -> every device -> host keeps shape, comm and values, each step a new record.
TYPED_TEST(ParMatrixCopyTest, TransfersAndCopiesKeepTheValues) {
  using V = test::ValueT<TypeParam>;
  // Values with nonzero imaginary parts of both signs check that complex transfers keep both
  // parts. For real types val keeps only the real part.
  const std::vector<V> values{test::val<V>(1, 2), test::val<V>(-3, 0), test::val<V>(5, -6),
                              test::val<V>(7, 8),  test::val<V>(0, 1),  test::val<V>(-2, -2)};
  const TypeParam host = makeParMatrix<TypeParam>(3, 2, values);
  for (const Device& device : test::allDevices()) {
    SCOPED_TRACE(device.getString());
    const TypeParam moved = host.toDevice(device);
    EXPECT_EQ(moved.getDevice(), device);
    EXPECT_EQ(moved.getLocalMatrix(-1).getDevice(), device);
    EXPECT_EQ(moved.getComm(), kWorld);
    const TypeParam copy = moved.deepCopy();
    EXPECT_EQ(copy.getDevice(), device);
    // deepCopy allocates new storage on the same device, so its data pointer differs from the
    // source.
    EXPECT_NE(copy.getLocalMatrix(-1).getData(), moved.getLocalMatrix(-1).getData());
    const TypeParam back = copy.toDevice(Device(0, 0));
    EXPECT_EQ(back.getRows(), 3);
    EXPECT_EQ(back.getCols(), 2);
    // Vector == compares every element exactly, so the round trip through any device must return
    // the values unchanged.
    EXPECT_TRUE(valuesOf(back) == values);
  }
}

// A target matching the source's shape, device and communicator is written in place, so other
// handles on it see the values. A target that differs only in communicator gets a new record
// instead.
TEST(ParMatrixCopy, FittingTargetIsReusedAndOthersRecreated) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Vec source = makeParMatrix<Vec>(2, 1, {1, 2}, device);
    Vec target(2, 1, device, kWorld);
    target.fill(9);
    const Vec third = target;
    const double* storage = target.getLocalMatrix(-1).getData();
    source.deepCopy(target);
    EXPECT_EQ(target.getLocalMatrix(-1).getData(), storage);  // nothing allocated
    // third shares target's record, so it sees 1, 2 written into the reused storage.
    EXPECT_EQ(valuesOf(third), (std::vector<double>{1, 2}));

    Vec other(2, 1, device, 0x44000001);  // differs in the communicator only
    other.fill(9);
    const Vec otherThird = other;
    source.deepCopy(other);
    EXPECT_EQ(other.getComm(), kWorld);
    EXPECT_EQ(valuesOf(other), (std::vector<double>{1, 2}));
    // The new record leaves otherThird on the old one, still holding 9, 9.
    EXPECT_EQ(valuesOf(otherThird), (std::vector<double>{9, 9}));

    Vec same = source;  // already shares the source
    // Copying into a handle that already shares the source's record must leave the values intact.
    source.deepCopy(same);
    EXPECT_EQ(valuesOf(same), (std::vector<double>{1, 2}));
  }
  // A deep copy of a default matrix keeps zero rows and the default communicator value.
  const Vec empty = Vec().deepCopy();
  EXPECT_EQ(empty.getRows(), 0);
  EXPECT_EQ(empty.getComm(), 0x44000001);
}

// toDevice onto the matrix's own device returns a handle on the same record. Filling that handle
// with 3 therefore changes source.
TEST(ParMatrixCopy, ToOwnDeviceShares) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const Vec source = makeParMatrix<Vec>(2, 1, {1, 2}, device);
    Vec shared = source.toDevice(device);
    shared.fill(3);
    EXPECT_EQ(valuesOf(source), (std::vector<double>{3, 3}));
  }
}

// toDevice with x as its own target moves x's values to allDevices()[1]. before, still on the old
// record, keeps the host device.
TEST(ParMatrixCopy, ToDeviceIntoItselfMovesTheValues) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  const Device gpu = test::allDevices()[1];
  Vec x = makeParMatrix<Vec>(3, 1, {1, 2, 3});
  const Vec before = x;
  x.toDevice(gpu, x);
  EXPECT_EQ(x.getDevice(), gpu);
  EXPECT_EQ(valuesOf(x), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(before.getDevice(), Device(0, 0));
  x.toDevice(Device(0, 0), x);
  EXPECT_EQ(valuesOf(x), (std::vector<double>{1, 2, 3}));
}

// A target already fitting on devices[2] is reused by the transfer, so third, which shares it,
// reads 4, 5.
TEST(ParMatrixCopy, GpuToGpuAndReusedTransferTarget) {
  const auto devices = test::allDevices();
  if (devices.size() < 3) GTEST_SKIP() << "needs two GPUs";
  const Vec onFirst = makeParMatrix<Vec>(2, 1, {4, 5}, devices[1]);
  Vec target(2, 1, devices[2], kWorld);
  const Vec third = target;
  onFirst.toDevice(devices[2], target);
  EXPECT_EQ(target.getDevice(), devices[2]);
  EXPECT_EQ(valuesOf(third), (std::vector<double>{4, 5}));  // reused: seen by the third handle
}

// A 0 x 3 matrix keeps its 3 columns through toDevice and deepCopy between every pair of devices,
// and its local block holds no elements.
TEST(ParMatrixCopy, EmptyMatricesCopyTheirShape) {
  for (const Device& device : test::parityDevices()) {
    Vec empty;
    empty.create(0, 3, device, kWorld);
    for (const Device& to : test::parityDevices()) {
      SCOPED_TRACE(device.getString() + " -> " + to.getString());
      const Vec moved = empty.toDevice(to);
      EXPECT_EQ(moved.getCols(), 3);
      EXPECT_EQ(moved.getDevice(), to);
      EXPECT_EQ(moved.getLocalMatrix(-1).getSize(), 0);
      const Vec copy = empty.deepCopy();
      EXPECT_EQ(copy.getCols(), 3);
      EXPECT_EQ(copy.getDevice(), device);
    }
  }
}

}  // namespace
}  // namespace quarn
