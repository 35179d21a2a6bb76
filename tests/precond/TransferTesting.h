// Fixtures of the level-transfer tests: small local matrices from dense
// values, the INFO lines of one source file, and the checks every transfer's
// P and R must pass.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/TestDevices.h"
#include "mat/ParCSRMatrixTesting.h"

namespace quarn {
namespace test {

// tridiag(-1, 2, -1) of n rows, dense row-major.
inline std::vector<double> laplacian1d(int n) {
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    a[i * n + i] = 2;
    if (i > 0) a[i * n + i - 1] = -1;
    if (i + 1 < n) a[i * n + i + 1] = -1;
  }
  return a;
}

// The non-zeros of a dense row-major matrix as a local CSR matrix on device.
template <class V = double>
CSRMatrixT<V, int> csrOfDense(const std::vector<double>& dense, int rows, int cols, const Device& device) {
  std::vector<int> rowPtr{0}, col;
  std::vector<V> val;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const double v = dense[static_cast<std::size_t>(i) * cols + j];
      if (v == 0) continue;
      col.push_back(j);
      val.push_back(V(v));
    }
    rowPtr.push_back(static_cast<int>(col.size()));
  }
  if (rows == 0) rowPtr.clear();
  return makeCsr<V>(rows, cols, rowPtr, col, val, device);
}

// The texts of the INFO lines written from a file of the given base name.
inline std::vector<std::string> infoLines(const LogCapture& log, const std::string& file) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    const bool from = line.file.size() >= file.size() && line.file.compare(line.file.size() - file.size(), file.size(),
                                                                           file) == 0;
    if (line.severity == google::GLOG_INFO && from) out.push_back(line.text);
  }
  return out;
}

// A device other than the host when there is one (the parity GPU).
inline Device firstSimGpu() { return parityDevices().back(); }

// P (rows(A) x nc, rows sorted) and R = P^T, both on A's device and communicator.
template <class V>
void expectTransferPair(const ParCSRMatrixT<V, long, int>& A, const ParCSRMatrixT<V, long, int>& P,
                        const ParCSRMatrixT<V, long, int>& R) {
  EXPECT_TRUE(P.getDevice() == A.getDevice());
  EXPECT_TRUE(R.getDevice() == A.getDevice());
  EXPECT_EQ(P.getComm(), A.getComm());
  EXPECT_EQ(R.getComm(), A.getComm());
  ASSERT_EQ(P.getRows(), A.getRows());
  ASSERT_EQ(R.getRows(), P.getCols());
  ASSERT_EQ(R.getCols(), P.getRows());
  const HostCsr<V> p = host(P.gather(0));
  for (std::size_t i = 0; i + 1 < p.rowPtr.size(); ++i) {
    for (int k = p.rowPtr[i] + 1; k < p.rowPtr[i + 1]; ++k) EXPECT_LT(p.col[k - 1], p.col[k]) << "row " << i;
  }
  const int n = static_cast<int>(P.getRows()), nc = static_cast<int>(P.getCols());
  const std::vector<V> dp = denseOf(P.gather(0), n, nc), dr = denseOf(R.gather(0), nc, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < nc; ++j) EXPECT_EQ(dr[j * n + i], dp[i * nc + j]) << "P(" << i << ", " << j << ")";
  }
}

// P = rows(A) x 0 and R = 0 x rows(A), without entries, on A's device and communicator.
template <class V>
void expectNoCoarsePoint(const ParCSRMatrixT<V, long, int>& A, const ParCSRMatrixT<V, long, int>& P,
                         const ParCSRMatrixT<V, long, int>& R) {
  EXPECT_EQ(P.getRows(), A.getRows());
  EXPECT_EQ(P.getCols(), 0);
  EXPECT_EQ(R.getRows(), 0);
  EXPECT_EQ(R.getCols(), A.getRows());
  EXPECT_TRUE(P.getDevice() == A.getDevice());
  EXPECT_TRUE(R.getDevice() == A.getDevice());
  EXPECT_EQ(P.getComm(), A.getComm());
  EXPECT_EQ(R.getComm(), A.getComm());
}

}  // namespace test
}  // namespace quarn
