/*
 * Tests storage and element access of the row-major, int-indexed MatrixT: creation, resizing,
 * device transfer, deep copy, ranges, element lookup and complex construction. Copying a handle
 * shares its record, so several tests keep a second handle to tell an in-place change, which every
 * handle sees, from a fresh record, which only the receiving handle sees. Comparing buffer
 * pointers shows when storage is reused or newly allocated. Device-spanning tests loop over
 * test::parityDevices or over every ordered device pair, and error paths run as death tests
 * matched against fatal check messages.
 */
#include "mat/Matrix.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/TestDevices.h"
#include "kernels/AggregateData.h"
#include "kernels/ComplexText.h"
#include "kernels/RawMat.h"
#include "mat/MatrixTesting.h"

namespace quarn {
namespace {

using IntMatrix = MatrixT<int, int, MatrixLayoutRowMajor>;

// Copies m to the host first, so getData can be read directly; the vector holds rows * cols values
// in row-major order.
std::vector<int> values(const IntMatrix& m) {
  const IntMatrix h = m.toDevice(Device(0, 0));
  return std::vector<int>(h.getData(), h.getData() + h.getSize());
}

TEST(MatrixStorage, DefaultIsAnEmptyHostMatrixWithoutBuffer) {
  const IntMatrix m;
  EXPECT_EQ(m.getRows(), 0);
  EXPECT_EQ(m.getCols(), 0);
  EXPECT_EQ(m.getData(), nullptr);
  EXPECT_EQ(m.getDevice(), Device(0, 0));
}

TEST(MatrixStorage, CreateDetachesResizeReshapesInPlace) {
  IntMatrix a;
  a.create(2, 3, Device(0, 0));
  a.fill(1);
  // A copied handle shares a's record instead of duplicating the values.
  IntMatrix shared = a;
  a.resize(3, 2, Device(0, 0));  // fits: every handle sees the new shape
  EXPECT_EQ(shared.getRows(), 3);
  EXPECT_EQ(shared.getData(), a.getData());

  // 4 x 2 = 8 elements exceed the 6 allocated for 2 x 3, while 3 x 2 = 6 fitted.
  a.resize(4, 2, Device(0, 0));  // too large: a gets a new record
  EXPECT_NE(shared.getData(), a.getData());
  EXPECT_EQ(shared.getRows(), 3);
  // shared still holds the old 3 x 2 record with the six 1s from fill(1).
  EXPECT_EQ(values(shared), std::vector<int>(6, 1));
}

TEST(MatrixStorage, ToDeviceAndDeepCopyMoveValuesBetweenDevices) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    IntMatrix m;
    m.create(2, 2, device);
    m.fill(4);
    const IntMatrix same = m.toDevice(device);
    EXPECT_EQ(same.getData(), m.getData()) << "same device shares";

    IntMatrix copy;
    // Copying into an empty handle allocates a separate buffer, so the later fill(5) leaves the
    // copy at 4.
    m.deepCopy(copy);
    EXPECT_NE(copy.getData(), m.getData());
    m.fill(5);
    EXPECT_EQ(values(copy), std::vector<int>(4, 4));
    EXPECT_EQ(values(m), std::vector<int>(4, 5));
  }
}

TEST(MatrixStorageDeathTest, NegativeShapeIsFatal) {
  IntMatrix m;
  EXPECT_DEATH(m.create(-1, 2, Device(0, 0)), "Check failed: rows>=0 && cols>=0 ");
}

TEST(MatrixStorageDeathTest, ResizeChecksTheShapeBeforeReshaping) {
  IntMatrix m;
  m.create(4, 3, Device(0, 0));
  // (-1) x 5 = -5 fits any capacity; it must not be stored as a shape.
  EXPECT_DEATH(m.resize(-1, 5, Device(0, 0)), "Check failed: rows>=0 && cols>=0 ");
  // 65536 * 65537 = 4295032832, which is above the int maximum of 2147483647, so the element count
  // cannot be stored.
  EXPECT_DEATH(m.create(65536, 65537, Device(0, 0)), "create: 65536 x 65537 elements exceed the int range");
  EXPECT_DEATH(m.resize(65536, 65537, Device(0, 0)), "exceed the int range");
  // The failed calls run inside death-test children, so m still has its 4 x 3 shape.
  EXPECT_EQ(m.getRows(), 4);
}

TEST(MatrixStorage, EmptyShapesHaveNoBufferAndShrinkingKeepsIt) {
  IntMatrix m;
  // A zero-element shape allocates nothing, so getData stays null.
  m.create(0, 5, Device(0, 0));
  EXPECT_EQ(m.getData(), nullptr);
  m.create(4, 3, Device(0, 0));
  int* buffer = m.getData();
  // Shrinking to 0 x 0 keeps the 12-element buffer instead of freeing it.
  m.resize(0, 0, Device(0, 0));
  EXPECT_EQ(m.getData(), buffer) << "a reduced record keeps its buffer";
}

TEST(MatrixStorage, ToDeviceIntoTheSourceHandleMovesItsValues) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  const Device gpu = Device::getAllDevices()[1];
  IntMatrix x = test::makeDense<int>(2, 2, {1, 2, 3, 4});
  IntMatrix other = x;
  // Transferring into the source handle gives x a new GPU record, and other keeps the host record
  // it shared.
  x.toDevice(gpu, x);
  EXPECT_EQ(x.getDevice(), gpu);
  EXPECT_EQ(test::hostValues(x), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(other.getDevice(), Device(0, 0)) << "other handles keep the host record";
  x.toDevice(Device(0, 0), x);
  EXPECT_EQ(test::hostValues(x), (std::vector<int>{1, 2, 3, 4}));
}

TEST(MatrixStorage, TransfersBetweenEveryPairOfDevicesCopy) {
  const auto devices = test::allDevices();
  for (const Device& from : devices) {
    for (const Device& to : devices) {
      SCOPED_TRACE(from.getString() + " -> " + to.getString());
      const IntMatrix m = test::makeDense<int>(3, 1, {7, 8, 9}, from);
      IntMatrix out;
      m.toDevice(to, out);
      EXPECT_EQ(out.getDevice(), to);
      EXPECT_EQ(out.getData() == m.getData(), from == to);
      EXPECT_EQ(test::hostValues(out), (std::vector<int>{7, 8, 9}));
    }
  }
}

TEST(MatrixStorage, DeepCopyReusesALargerBufferSeenByEveryHandle) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const IntMatrix src = test::makeDense<int>(2, 2, {1, 2, 3, 4}, device);
    IntMatrix out;
    out.create(3, 3, device);
    const IntMatrix watcher = out;
    // The 3 x 3 buffer holds the 2 x 2 result, so deepCopy fills it in place and watcher sees the
    // new shape and values.
    src.deepCopy(out);
    EXPECT_EQ(out.getData(), watcher.getData());
    EXPECT_EQ(watcher.getRows(), 2);
    EXPECT_EQ(test::hostValues(watcher), (std::vector<int>{1, 2, 3, 4}));
    IntMatrix shared = src;
    src.deepCopy(shared);  // already the same record: unchanged, still shared
    EXPECT_EQ(shared.getData(), src.getData());
  }
}

TEST(MatrixElements, ColumnConstructorAndRange) {
  for (const Device& device : test::parityDevices()) {
    // The single-size constructor makes a one-column matrix with that many rows.
    const IntMatrix column(3, device);
    EXPECT_EQ(column.getRows(), 3);
    EXPECT_EQ(column.getCols(), 1);
    EXPECT_EQ(column.getDevice(), device);
  }
  // The end is exclusive: range(3, 7, 0) has 7 - 3 = 4 rows, holding 3 to 6.
  const IntMatrix r = IntMatrix::range(3, 7, 0);
  EXPECT_EQ(r.getDevice(), Device(0, 0));
  EXPECT_EQ(test::hostValues(r), (std::vector<int>{3, 4, 5, 6}));
  const IntMatrix none = IntMatrix::range(5, 5, 0);
  EXPECT_EQ(none.getRows(), 0);
  EXPECT_EQ(none.getData(), nullptr);
  // A reversed range gives 3 - 7 = -4 rows, which fails the shape check.
  EXPECT_DEATH(IntMatrix::range(7, 3, 0), "Check failed: rows>=0 && cols>=0 ");
}

TEST(MatrixElements, GetElementValueInsideAndOutside) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto m = test::makeDense<double>(2, 3, {1, 2, 3, 4, 5, 6}, device);
    bool found = false;
    // Row-major offset 1 * 3 + 2 = 5 holds the sixth value, 6.
    EXPECT_EQ(m.getElementValue(1, 2, &found), 6.0);
    EXPECT_TRUE(found);
    EXPECT_EQ(m.getElementValue(0, 0), 1.0);
    const struct {
      int i, j;
    } outside[] = {{2, 0}, {-1, 0}, {0, 3}, {0, -1}};
    for (const auto& at : outside) {
      found = true;
      EXPECT_EQ(m.getElementValue(at.i, at.j, &found), 0.0);
      EXPECT_FALSE(found);
    }
    EXPECT_EQ(m.getElementValue(-1, 0, nullptr), 0.0);
  }
}

TEST(MatrixElements, CreateComplexFromPartsOrZeros) {
  using Z = Complex<double>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto re = test::makeDense<double>(3, 1, {1, 2, 3}, device);
    const auto im = test::makeDense<double>(3, 1, {-1, 0, 5}, device);
    const test::Dense<double> empty;
    test::Dense<Z> z;
    z.createComplex(re, im);
    EXPECT_EQ(z.getDevice(), device);
    EXPECT_EQ(test::hostValues(z), (std::vector<Z>{Z(1, -1), Z(2, 0), Z(3, 5)}));
    // An empty part counts as zeros, and the result takes its shape from the part that is present.
    z.createComplex(re, empty);
    EXPECT_EQ(test::hostValues(z), (std::vector<Z>{Z(1, 0), Z(2, 0), Z(3, 0)}));
    const auto square = test::makeDense<double>(2, 2, {1, 2, 3, 4}, device);
    z.createComplex(empty, square);
    EXPECT_EQ(z.getRows(), 2);
    EXPECT_EQ(test::hostValues(z), (std::vector<Z>{Z(0, 1), Z(0, 2), Z(0, 3), Z(0, 4)}));
    const test::Dense<Z> before = z;
    // With both parts empty, z gets a new, empty host record.
    z.createComplex(empty, empty);
    EXPECT_EQ(z.getSize(), 0);
    EXPECT_EQ(z.getDevice(), Device(0, 0));
    EXPECT_EQ(before.getRows(), 2) << "a new record: other handles keep the old one";
  }
}

TEST(MatrixElementsDeathTest, CreateComplexOperandsMustAgree) {
  const auto re = test::makeDense<float>(3, 1, {1, 2, 3});
  const auto im = test::makeDense<float>(2, 1, {1, 2});
  test::Dense<Complex<float>> z;
  // The message prints both shapes and devices; 3 x 1 and 2 x 1 differ, so the call dies.
  EXPECT_DEATH(z.createComplex(re, im), "createComplex: re \\(3 x 1 on cpu:0\\) and im \\(2 x 1 on cpu:0\\)");
  if (test::haveGpu()) {
    const auto gpuIm = test::makeDense<float>(3, 1, {1, 2, 3}, Device::getAllDevices()[1]);
    EXPECT_DEATH(z.createComplex(re, gpuIm), "must have the same size and device");
  }
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// Record arrays are typed device arrays: made, moved and copied whole, byte for byte.
TEST(MatrixStorage, RecordArraysMoveBetweenDevicesWhole) {
  using Records = MatrixT<AggregateData<int>, int, MatrixLayoutRowMajor>;
  Records host;
  host.create(3, 1, Device(0, 0));
  // Fills each record's three fields with distinct values so that a shifted or partial copy would
  // show.
  for (int k = 0; k < 3; ++k) host.getData()[k] = AggregateData<int>{k, 10 + k, -k};
  for (const Device& device : test::allDevices()) {
    SCOPED_TRACE(device.getString());
    Records copy;
    // Goes from the host to the device, into a separate buffer on that device, and back to the
    // host, field by field.
    host.toDevice(device).deepCopy(copy);
    const Records back = copy.toDevice(Device(0, 0));
    ASSERT_EQ(back.getRows(), 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(back.getData()[k].rank, k);
      EXPECT_EQ(back.getData()[k].index, 10 + k);
      EXPECT_EQ(back.getData()[k].aggregate, -k);
    }
  }
  // A matrix whose elements are raw CSR views; resizing a handle that has no record still yields
  // two elements.
  MatrixT<COT_MergeCSRRawMat<Complex<double>, int>, int, MatrixLayoutRowMajor> views;
  views.resize(2, 1, Device(0, 0));
  EXPECT_EQ(views.getSize(), 2);
}

}  // namespace
}  // namespace quarn
