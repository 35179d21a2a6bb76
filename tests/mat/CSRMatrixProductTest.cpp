// The product of two CSR matrices.
#include <gtest/gtest.h>

#include <vector>

#include "common/TestDevices.h"
#include "mat/CSRMatrix.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// A (2 x 3): row 0 {(2, 2), (0, 3)}, row 1 {(1, 1)}.
CSR<float> productA(const Device& device) { return makeCsr<float>(2, 3, {0, 2, 3}, {2, 0, 1}, {2, 3, 1}, device); }
// B (3 x 4): row 0 {(1, 5), (3, 7)}, row 1 empty, row 2 {(3, 11)}.
CSR<float> productB(const Device& device) { return makeCsr<float>(3, 4, {0, 2, 2, 3}, {1, 3, 3}, {5, 7, 11}, device); }
// Row 0 reaches column 3 first (through A's column 2), then column 1; column 3
// sums 2 * 11 + 3 * 7. Row 1 reaches B's empty row.
const HostCsr<float> kProduct{{0, 2, 2}, {3, 1}, {43, 15}};

TEST(CSRMatrixProduct, FirstTouchOrder) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const CSR<float> A = productA(device), B = productB(device);
    CSR<float> C;
    A.multiply(B, C);
    EXPECT_EQ(C.getRows(), 2);
    EXPECT_EQ(C.getCols(), 4);
    EXPECT_EQ(C.getDevice(), device);
    EXPECT_EQ(host(C), kProduct);
    // Into a C that holds an earlier product of the same rows: a new record.
    const CSR<float> earlier = C;
    A.multiply(B, C);
    EXPECT_EQ(host(C), kProduct);
    EXPECT_EQ(host(earlier), kProduct);
    EXPECT_NE(C.getValues(), earlier.getValues());
    // Into a factor: A.rows != B.rows, so B's arrays must survive until read.
    CSR<float> b = productB(device);
    A.multiply(b, b);
    EXPECT_EQ(host(b), kProduct);
    CSR<float> a = productA(device);
    a.multiply(B, a);
    EXPECT_EQ(host(a), kProduct);
    // A square matrix times itself, into itself.
    CSR<float> s = makeCsr<float>(2, 2, {0, 2, 3}, {0, 1, 1}, {1, 2, 3}, device);
    s.multiply(s, s);
    EXPECT_EQ(host(s), (HostCsr<float>{{0, 2, 3}, {0, 1, 1}, {1, 8, 9}}));
  }
}

TEST(CSRMatrixProduct, AnEntryLessFactorGivesTheEmptyMatrix) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    CSR<float> none;
    none.create(3, 3, 0, device);
    CSR<float> C = productA(device);
    none.multiply(productB(device), C);
    EXPECT_EQ(C.getRows(), 0);
    EXPECT_EQ(C.getDevice(), Device(0, 0));
    productA(device).multiply(CSR<float>(), C);  // shapes not compared
    EXPECT_EQ(C.getCols(), 0);
  }
}

TEST(CSRMatrixProductDeathTest, DeviceBeforeShape) {
  const CSR<float> A = productA(Device(0, 0));
  CSR<float> C;
  EXPECT_DEATH(A.multiply(A, C), "Check failed: col1 == row2 multiply: mat1.col1 != mat2.row2");
  if (!test::haveGpu()) return;
  EXPECT_DEATH(A.multiply(A.toDevice(Device::getAllDevices()[1]), C),
               "Check failed: mat1.getDevice\\(\\) == mat2.getDevice\\(\\) multiply: mat1.device!= mat2.device");
}

}  // namespace
}  // namespace quarn
