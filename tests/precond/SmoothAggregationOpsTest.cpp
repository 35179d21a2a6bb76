// The smoothed-aggregation operations: the serial chain against a dense
// reference on random matrices, the strength and aggregation edge cases, and
// the parallel aggregation with its renumbering in the one-process form.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "precond/SmoothAggregationTesting.h"

namespace quarn {
namespace test {
namespace {

const char* const kSource = "src/precond/ParLevelTransferSmoothAggregation";

std::vector<std::string> opsLines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.severity == google::GLOG_INFO && l.file.find(kSource) != std::string::npos) out.push_back(l.text);
  }
  return out;
}

template <class T>
std::vector<T> hostColumn(const MatrixT<T, int>& m) {
  return fromDevice(m.getDevice(), m.getData(), static_cast<int>(m.getSize()));
}

// The diagonal of a local matrix as a column on its device (0 where missing).
template <class V>
MatrixT<V, int> diagonalOf(const SaCsr<V>& A) {
  const auto a = dense(A);
  const int n = static_cast<int>(A.getRows());
  std::vector<V> d;
  for (int i = 0; i < n; ++i) d.push_back(val<V>(a[i * n + i].real(), a[i * n + i].imag()));
  MatrixT<V, int> out;
  out.create(n, 1, A.getDevice());
  toDeviceArray(d, A.getDevice(), out.getData());
  return out;
}

template <class P>
class SaSerialOps : public TypedDeviceTest<P> {};
using SaValues = OnParityDevices<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(SaSerialOps, SaValues, DeviceTypeNames);

// strength, aggregate, tentative_prolongation and tentative_smooth on random
// matrices against the dense (I - omega D_F^-1 A_F) P_tent, weak sum added to D_F.
TYPED_TEST(SaSerialOps, ChainAgainstDense) {
  using V = typename TypeParam::Value;
  const Device dev = this->device();
  for (unsigned seed : {1u, 2u, 3u}) {
    const SaCsr<V> A = randomMatrix<V>(24, seed, dev);
    const CSRMatrixT<V, int> Al = A.getLocalMatrix(0);
    const int n = 24;
    const double eps = 0.3;
    const auto a = dense(A);
    const HostCsr<V> arrays = host(Al);
    std::vector<bool> present(a.size());
    std::vector<int> strong(a.size());
    for (int i = 0; i < n; ++i) {
      for (int p = arrays.rowPtr[i]; p < arrays.rowPtr[i + 1]; ++p) {
        const int j = arrays.col[p];
        present[i * n + j] = true;
        strong[i * n + j] = i != j && std::norm(a[i * n + j]) > (eps * eps * a[i * n + i] * a[j * n + j]).real();
      }
    }
    CSRMatrixT<int, int> S;
    Ops<V>::strength(Al, diagonalOf(A), S, static_cast<RealType<V>>(eps));
    ASSERT_EQ(S.getDevice(), dev);
    const HostCsr<int> s = host(S);
    EXPECT_EQ(s.rowPtr, arrays.rowPtr);
    EXPECT_EQ(s.col, arrays.col);
    for (int i = 0; i < n; ++i) {
      for (int p = s.rowPtr[i]; p < s.rowPtr[i + 1]; ++p) EXPECT_EQ(s.val[p], strong[i * n + s.col[p]]);
    }

    MatrixT<int, int> ids;
    int naggr = -1;
    Ops<V>::aggregate(S, ids, naggr);
    const std::vector<int> aggr = hostColumn(ids);
    ASSERT_EQ(static_cast<int>(aggr.size()), n);
    // Consecutive in order of first appearance; -2 exactly for rows without a strong entry.
    int next = 0;
    for (int i = 0; i < n; ++i) {
      const bool hasStrong = std::count(strong.begin() + i * n, strong.begin() + (i + 1) * n, 1) > 0;
      if (!hasStrong) EXPECT_EQ(aggr[i], -2) << i;
      if (aggr[i] == next) ++next;
      EXPECT_LT(aggr[i], next) << i;
    }
    EXPECT_EQ(naggr, next);

    CSRMatrixT<V, int> Pt;
    Ops<V>::tentative_prolongation(n, naggr, ids, Pt);
    EXPECT_EQ(Pt.getDevice(), dev);
    std::vector<cplx> want(static_cast<std::size_t>(n) * naggr);
    for (int i = 0; i < n; ++i) {
      if (aggr[i] >= 0) want[i * naggr + aggr[i]] = 1;
    }
    EXPECT_EQ(dense(Pt, n, naggr), want);
    EXPECT_EQ(Pt.getNnzs(), std::count_if(aggr.begin(), aggr.end(), [](int k) { return k >= 0; }));

    for (double omega : {0.0, 2.0 / 3, 1.0}) {
      SCOPED_TRACE(omega);
      CSRMatrixT<V, int> P;
      testing::internal::CaptureStdout();
      Ops<V>::tentative_smooth(Al, naggr, Pt, S, P, static_cast<RealType<V>>(omega));
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out, "the P nnzs is " + std::to_string(P.getNnzs()) + "\n");
      EXPECT_EQ(P.getRows(), n);
      EXPECT_EQ(P.getCols(), naggr);
      expectNear<V>(dense(P, n, naggr), smoothedReference(n, naggr, a, present, strong, aggr, omega), "P");
    }
  }
}

class SaEdgeCases : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SaEdgeCases);

// The strength rule on hand-made rows: equality is weak, eps 0 makes every
// non-zero off-diagonal strong, d_i d_j < 0 makes every stored entry strong
// (zero values included), the diagonal is never strong.
TEST_P(SaEdgeCases, StrengthTable) {
  struct Case {
    const char* what;
    std::vector<double> values;  // [[d0, a], [b, d1]] stored in full
    double eps;
    std::vector<int> flags;
  };
  const std::vector<Case> cases = {
      {"equal is weak", {4, -1, -1, 4}, 0.25, {0, 0, 0, 0}},
      {"just above", {4, -1.001, -1, 4}, 0.25, {0, 1, 0, 0}},
      {"eps 0", {1e6, 1e-9, 0, 1e6}, 0, {0, 1, 0, 0}},
      {"negative product", {4, 0, 1e-9, -4}, 0.5, {0, 1, 1, 0}},
      {"zero diagonal value", {0, 1, 1, 0}, 0.5, {0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SaCsr<double> A = fromArrays<double>(2, 2, {0, 2, 4}, {0, 1, 0, 1}, c.values, device());
    CSRMatrixT<int, int> S;
    Ops<double>::strength(A.getLocalMatrix(0), diagonalOf(A), S, c.eps);
    EXPECT_EQ(host(S).val, c.flags);
  }
}

// Rows without strong entries: isolated rows give -2, an empty P_tent row and
// an empty P row; all isolated gives naggr 0 and n x 0 prolongations; a matrix
// with rows but no entries gives a walkable strength matrix; no rows gives
// empty results without kernel calls.
TEST_P(SaEdgeCases, IsolatedAndEmpty) {
  const Device dev = device();
  {
    // Row 2 only weak: [[2,-1,0],[-1,2,0.01],[0,0.01,2]].
    const SaCsr<double> A =
        fromArrays<double>(3, 3, {0, 2, 5, 7}, {0, 1, 0, 1, 2, 1, 2}, {2, -1, -1, 2, 0.01, 0.01, 2}, dev);
    CSRMatrixT<int, int> S;
    Ops<double>::strength(A.getLocalMatrix(0), diagonalOf(A), S, 0.08);
    MatrixT<int, int> ids;
    int naggr = 0;
    Ops<double>::aggregate(S, ids, naggr);
    EXPECT_EQ(hostColumn(ids), (std::vector<int>{0, 0, -2}));
    EXPECT_EQ(naggr, 1);
    CSRMatrixT<double, int> Pt, P;
    Ops<double>::tentative_prolongation(3, naggr, ids, Pt);
    EXPECT_EQ(host(Pt).rowPtr, (std::vector<int>{0, 1, 2, 2}));
    testing::internal::CaptureStdout();
    Ops<double>::tentative_smooth(A.getLocalMatrix(0), naggr, Pt, S, P, 2.0 / 3);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(host(P).rowPtr, (std::vector<int>{0, 1, 2, 2}));
  }
  {
    const SaCsr<double> D = fromArrays<double>(4, 4, {0, 1, 2, 3, 4}, {0, 1, 2, 3}, {1, 2, 3, 4}, dev);
    CSRMatrixT<int, int> S;
    Ops<double>::strength(D.getLocalMatrix(0), diagonalOf(D), S, 0.08);
    MatrixT<int, int> ids;
    int naggr = -1;
    Ops<double>::aggregate(S, ids, naggr);
    EXPECT_EQ(naggr, 0);
    EXPECT_EQ(hostColumn(ids), (std::vector<int>(4, -2)));
    CSRMatrixT<double, int> Pt, P;
    Ops<double>::tentative_prolongation(4, 0, ids, Pt);
    testing::internal::CaptureStdout();
    Ops<double>::tentative_smooth(D.getLocalMatrix(0), 0, Pt, S, P, 2.0 / 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "the P nnzs is 0\n");
    for (const auto* m : {&Pt, &P}) {
      EXPECT_EQ(m->getRows(), 4);
      EXPECT_EQ(m->getCols(), 0);
      EXPECT_EQ(m->getNnzs(), 0);
      EXPECT_EQ(m->getDevice(), dev);
    }
  }
  {
    CSRMatrixT<double, int> noEntries;
    noEntries.create(3, 3, 0, dev);
    MatrixT<double, int> d;
    d.create(3, 1, dev);
    d.fill(0);
    CSRMatrixT<int, int> S;
    Ops<double>::strength(noEntries, d, S, 0.08);
    EXPECT_EQ(S.getRows(), 3);
    EXPECT_EQ(S.getCols(), 3);
    EXPECT_EQ(host(S).rowPtr, (std::vector<int>(4, 0)));
    MatrixT<int, int> ids;
    int naggr = -1;
    Ops<double>::aggregate(S, ids, naggr);
    EXPECT_EQ(naggr, 0);
    EXPECT_EQ(hostColumn(ids), (std::vector<int>(3, -2)));
  }
  {
    MatrixT<int, int> none;
    none.create(0, 1, dev);
    CSRMatrixT<double, int> Pt;
    Ops<double>::tentative_prolongation(0, 2, none, Pt);
    EXPECT_EQ(Pt.getRows(), 0);
    EXPECT_EQ(Pt.getCols(), 2);
    EXPECT_EQ(Pt.getNnzs(), 0);
    CSRMatrixT<int, int> S;
    S.create(0, 0, 0, dev);
    int naggr = -1;
    Ops<double>::aggregate(S, none, naggr);
    EXPECT_EQ(naggr, 0);
  }
}

// A distributed strength matrix from host rows of strong columns (value 1),
// with a stored diagonal 0 in every row (so the pattern holds it, as A's does).
SaCsr<int> strengthOf(const std::vector<std::vector<int>>& rows, const Device& dev) {
  std::vector<int> rowPtr{0}, col, v;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::pair<int, int>> entries{{static_cast<int>(i), 0}};
    for (int c : rows[i]) entries.push_back({c, 1});
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
      col.push_back(e.first);
      v.push_back(e.second);
    }
    rowPtr.push_back(static_cast<int>(col.size()));
  }
  const int n = static_cast<int>(rows.size());
  return makeParCsr<SaCsr<int>>(n, n, rowPtr, col, v, dev);
}

// The parallel aggregation with one process: ids, count, the four log lines
// and the ids on S's device and communicator.
TEST_P(SaEdgeCases, ParallelAggregation) {
  struct Case {
    std::vector<std::vector<int>> rows;
    std::vector<int> ids;
    long naggr;
    long undone;
  };
  const std::vector<Case> cases = {
      {{{1}, {0, 2}, {1, 3}, {2}}, {0, 0, 1, 1}, 2, 4},
      {{{1}, {0}, {0, 1}}, {0, 0, 0}, 1, 3},
      {{{}, {}, {}}, {-1, -1, -1}, 0, 0},
      {{{1}, {0}, {}}, {0, 0, -1}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ids));
    const SaCsr<int> S = strengthOf(c.rows, device());
    ParMatrixT<int, long, int> ids;
    long naggr = -5;
    LogCapture log;
    Ops<double>::aggregate(S, ids, naggr);
    const int n = static_cast<int>(c.rows.size());
    EXPECT_EQ(opsLines(log), (std::vector<std::string>{
                                 "begin generate S2", "end generate S2",
                                 ">>>>send_data_all myrank 0, n_undone " + std::to_string(c.undone) + ", rows " +
                                     std::to_string(n),
                                 "gather_count is [0," + std::to_string(c.naggr) + "], count is " +
                                     std::to_string(c.naggr)}));
    EXPECT_EQ(naggr, c.naggr);
    EXPECT_EQ(ids.getDevice(), device());
    EXPECT_EQ(ids.getComm(), S.getComm());
    EXPECT_EQ(ids.getRows(), n);
    EXPECT_EQ(hostColumn(ids.getLocalMatrix(-1)), c.ids);
  }
}

// The distributed strength equals the serial one on block 0, on A's partitioners.
TEST_P(SaEdgeCases, DistributedStrengthMatchesSerial) {
  const SaCsr<double> A = poisson<double>(5, device());
  SaCsr<int> S;
  Ops<double>::strength(A, A.getDiag(0), S, 0.3);
  CSRMatrixT<int, int> serial;
  Ops<double>::strength(A.getLocalMatrix(0), diagonalOf(A), serial, 0.3);
  EXPECT_EQ(host(S.getLocalMatrix(0)), host(serial));
  EXPECT_EQ(S.getRowPartitioner(), A.getRowPartitioner());
  EXPECT_EQ(S.getColPartitioner(), A.getColPartitioner());
  EXPECT_EQ(S.getDevice(), device());
}

}  // namespace
}  // namespace test
}  // namespace quarn
