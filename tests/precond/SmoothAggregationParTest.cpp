// The distributed smoothed-aggregation transfer ("LevelTransferSmoothAggregation"):
// the two aggregation strategies, the filter and smoothing operator on
// hand-made rows, P against a dense reference, and host/GPU parity of both
// transfers' P and R.
#include <gtest/gtest.h>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "precond/ParLevelTransferSmoothAggregation.h"
#include "precond/SmoothAggregationTesting.h"

namespace quarn {
namespace test {
namespace {

const char* const kSource = "src/precond/ParLevelTransferSmoothAggregation";

std::vector<std::string> transferLines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.severity == google::GLOG_INFO && l.file.find(kSource) != std::string::npos) out.push_back(l.text);
  }
  return out;
}

template <class V>
void transfer(const std::string& name, const json& params, const SaCsr<V>& A, SaCsr<V>& P, SaCsr<V>& R,
              int level = 0) {
  auto t = makeTransfer<V>(name, params);
  t->setLevelId(level);
  testing::internal::CaptureStdout();
  t->transfer_operators(A, P, R);
  testing::internal::GetCapturedStdout();
}

class SaParTransfer : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SaParTransfer);

// "serial" aggregates the gathered strength matrix and says so; "parallel",
// "Serial" and "" run the parallel aggregation with its own lines. Both give
// the same P and R here, and the threshold does not depend on the level.
TEST_P(SaParTransfer, Strategies) {
  const SaCsr<double> A = poisson<double>(6, device());
  SaCsr<double> Pref, Rref;
  for (const std::string type : {"serial", "parallel", "Serial", ""}) {
    SCOPED_TRACE("aggr_type '" + type + "'");
    SaCsr<double> P, R;
    LogCapture log;
    transfer<double>("LevelTransferSmoothAggregation", {{"aggr_type", type}}, A, P, R, 3);
    const std::string naggr = std::to_string(P.getCols());
    std::vector<std::string> want = {"Begin get the P for  Interpolator A: 36x36", "finish strength: 36 36 156"};
    if (type == "serial") {
      want.push_back("use serial aggregate strategy");
    } else {
      want.insert(want.end(), {"begin generate S2", "end generate S2",
                               ">>>>send_data_all myrank 0, n_undone 36, rows 36",
                               "gather_count is [0," + naggr + "], count is " + naggr});
    }
    want.push_back("finish aggregate: aggr_type " + type + ", naggr " + naggr);
    EXPECT_EQ(transferLines(log), want);
    EXPECT_EQ(P.getDevice(), device());
    EXPECT_EQ(R.getDevice(), device());
    EXPECT_EQ(P.getComm(), A.getComm());
    if (type == "serial") {
      Pref = P;
      Rref = R;
      continue;
    }
    EXPECT_EQ(dense(P), dense(Pref));
    EXPECT_EQ(dense(R), dense(Rref));
  }
  // Level 3 with eps 0.08 equals level 0: no halving here.
  SaCsr<double> P0, R0;
  transfer<double>("LevelTransferSmoothAggregation", json(), A, P0, R0, 0);
  EXPECT_EQ(dense(P0), dense(Pref));
}

// The filter and the smoothing operator on the rows the transfer meets: a
// strong and a weak entry, no diagonal entry, a weak sum equal to the
// diagonal, no strong entry. With P_tent = I the smoothing gives M itself.
TEST_P(SaParTransfer, FilterAndSmoothingRows) {
  const Device dev = device();
  // row 0: 4 (diag), -1 strong, -1 weak -> 5, -1, 0
  // row 1: no diagonal; -1 strong, -2 weak -> -1, 0 and no diagonal written
  // row 2: 2 weak at column 0, diagonal 2 -> 0, 0 (filtered diagonal 0)
  // row 3: -1 weak, diagonal 3 -> 0, 4
  const std::vector<int> rowPtr{0, 3, 5, 7, 9}, col{0, 1, 2, 0, 2, 0, 2, 2, 3};
  const SaCsr<double> A = fromArrays<double>(4, 4, rowPtr, col, {4, -1, -1, -1, -2, 2, 2, -1, 3}, dev);
  const SaCsr<int> S = makeParCsr<SaCsr<int>>(4, 4, rowPtr, col, {0, 1, 0, 1, 0, 0, 0, 0, 0}, dev);
  SaCsr<double> Af;
  Ops<double>::tentative_filter(A, S, Af);
  EXPECT_EQ(Af.getDevice(), dev);
  EXPECT_EQ(host(Af.getLocalMatrix(0)).col, col);
  EXPECT_EQ(host(Af.getLocalMatrix(0)).val, (std::vector<double>{5, -1, 0, -1, 0, 0, 0, 0, 4}));

  const SaCsr<double> I = fromArrays<double>(4, 4, {0, 1, 2, 3, 4}, {0, 1, 2, 3}, {1, 1, 1, 1}, dev);
  const double w = 2.0 / 3;
  SaCsr<double> M;
  Ops<double>::tentative_smooth(A, 4, I, S, M, w);
  const std::vector<cplx> want = {
      1 - w, -w * -1 / 5.0, 0, 0,  // row 0: d_F 5
      w, 1, 0, 0,                  // row 1: inverse diagonal 1, new diagonal 1
      0, 0, 1, 0,                  // row 2: filtered diagonal 0 counts as 1
      0, 0, 0, 1 - w,              // row 3: d_F 4
  };
  expectNear<double>(dense(M), want, "M");
}

// The filtered-diagonal smoothing of the distributed transfer against the
// dense (I - omega D_F^-1 A_F) P_tent with d_F = a_ii minus the weak sum.
template <class P>
class SaParTransferTyped : public TypedDeviceTest<P> {};
using SaValues = OnParityDevices<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(SaParTransferTyped, SaValues, DeviceTypeNames);

TYPED_TEST(SaParTransferTyped, AgainstDense) {
  using V = typename TypeParam::Value;
  const Device dev = this->device();
  for (const auto& A0 : {randomMatrix<V>(20, 11, dev), poisson<V>(5, dev), laplace1d<V>(10, dev, true)}) {
    SCOPED_TRACE(A0.getRows());
    const SaCsr<V> A = A0;
    SaCsr<V> sorted = A.deepCopy();
    sorted.sortRows();
    const double eps = 0.2, omega = 2.0 / 3;
    SaCsr<V> P, R;
    transfer<V>("LevelTransferSmoothAggregation", {{"eps_strong", eps}}, A, P, R, 2);
    EXPECT_EQ(host(A.getLocalMatrix(0)), host(sorted.getLocalMatrix(0)));  // the caller's A sorted
    // Reference: strength and parallel aggregation of the sorted copy.
    SaCsr<int> S;
    Ops<V>::strength(sorted, sorted.getDiag(0), S, static_cast<RealType<V>>(eps));
    ParMatrixT<int, long, int> ids;
    long naggr = 0;
    Ops<V>::aggregate(S, ids, naggr);
    const int n = static_cast<int>(A.getRows());
    const auto a = dense(sorted);
    const HostCsr<int> s = host(S.getLocalMatrix(0));
    const MatrixT<int, int> idLocal = ids.getLocalMatrix(-1);
    const std::vector<int> aggr = fromDevice(idLocal.getDevice(), idLocal.getData(), n);
    std::vector<cplx> want(static_cast<std::size_t>(n) * naggr);
    for (int i = 0; i < n; ++i) {
      cplx dF = a[i * n + i];
      for (int p = s.rowPtr[i]; p < s.rowPtr[i + 1]; ++p) {
        if (s.col[p] != i && s.val[p] == 0) dF -= a[i * n + s.col[p]];
      }
      const cplx dinv = dF == cplx(0) ? cplx(1) : 1.0 / dF;
      for (int c = 0; c < naggr; ++c) {
        cplx v = (aggr[i] == c) ? cplx(1) - omega * dinv * dF : cplx(0);
        for (int p = s.rowPtr[i]; p < s.rowPtr[i + 1]; ++p) {
          const int j = s.col[p];
          if (j != i && s.val[p] != 0 && aggr[j] == c) v += -omega * dinv * a[i * n + j];
        }
        want[static_cast<std::size_t>(i) * naggr + c] = v;
      }
    }
    ASSERT_EQ(P.getCols(), naggr);
    expectNear<V>(dense(P), want, "P");
    // P's rows come out sorted.
    const HostCsr<V> p = host(P.getLocalMatrix(0));
    for (int i = 0; i < n; ++i) {
      for (int k = p.rowPtr[i] + 1; k < p.rowPtr[i + 1]; ++k) EXPECT_LT(p.col[k - 1], p.col[k]);
    }
    EXPECT_EQ(R.getRows(), naggr);
    EXPECT_EQ(R.getCols(), n);
  }
}

// Host and GPU give the same P and R for both transfers (to rounding), with
// P and R staying on the GPU.
template <class V>
void expectParity(const char* name) {
  Device gpu;
  if (!parityDevice(1, &gpu)) GTEST_SKIP() << "no GPU in this run";
  SCOPED_TRACE(name);
  const SaCsr<V> host = poisson<V>(8, Device(0, 0));
  const SaCsr<V> onGpu = host.toDevice(gpu);
  SaCsr<V> Ph, Rh, Pg, Rg;
  transfer<V>(name, json(), host, Ph, Rh);
  transfer<V>(name, json(), onGpu, Pg, Rg);
  EXPECT_EQ(Pg.getDevice(), gpu);
  EXPECT_EQ(Rg.getDevice(), gpu);
  EXPECT_EQ(Pg.getLocalMatrix(0).getDevice(), gpu);
  EXPECT_EQ(Rg.getLocalMatrix(0).getDevice(), gpu);
  EXPECT_EQ(Pg.getRows(), Ph.getRows());
  EXPECT_EQ(Pg.getCols(), Ph.getCols());
  EXPECT_EQ(Pg.getNnzs(), Ph.getNnzs());
  EXPECT_EQ(Rg.getNnzs(), Rh.getNnzs());
  expectNear<V>(dense(Pg), dense(Ph), "P");
  expectNear<V>(dense(Rg), dense(Rh), "R");
}

TEST(SaTransferParity, HostAndGpu) {
  for (const char* name : {"LevelTransferSmoothAggregationSeq", "LevelTransferSmoothAggregation"}) {
    expectParity<double>(name);
    expectParity<Complex<double>>(name);
  }
}

}  // namespace
}  // namespace test
}  // namespace quarn
