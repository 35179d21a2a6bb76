#include "mat/Matrix.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/TestDevices.h"

namespace quarn {
namespace {

using IntMatrix = MatrixT<int, int, MatrixLayoutRowMajor>;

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
  IntMatrix shared = a;
  a.resize(3, 2, Device(0, 0));  // fits: every handle sees the new shape
  EXPECT_EQ(shared.getRows(), 3);
  EXPECT_EQ(shared.getData(), a.getData());

  a.resize(4, 2, Device(0, 0));  // too large: a gets a new record
  EXPECT_NE(shared.getData(), a.getData());
  EXPECT_EQ(shared.getRows(), 3);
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

}  // namespace
}  // namespace quarn
