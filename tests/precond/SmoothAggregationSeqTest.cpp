// The sequential smoothed-aggregation transfer ("LevelTransferSmoothAggregationSeq"):
// P and R against a dense reference, the per-level threshold and weight in its
// log lines, its keys, the in-place sort of A, the host structure check and the
// level without coarse unknowns.
#include <gtest/gtest.h>

#include <algorithm>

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

// Runs the transfer of level level_id on A; returns what it printed on standard output.
template <class V>
std::string run(Transfer<V>& t, int level, const SaCsr<V>& A, SaCsr<V>& P, SaCsr<V>& R) {
  t.setLevelId(level);
  testing::internal::CaptureStdout();
  t.transfer_operators(A, P, R);
  return testing::internal::GetCapturedStdout();
}

// The dense P the sequential transfer must give for A (host copy of A's block
// 0 with every diagonal stored), with the threshold eps and weight omega.
template <class V>
std::vector<cplx> seqReference(const SaCsr<V>& A, double eps, double omega, int* naggr) {
  const SaCsr<V> h = A.toDevice(Device(0, 0));
  const int n = static_cast<int>(h.getRows());
  const std::vector<cplx> a = dense(h);
  std::vector<bool> present(a.size());
  const HostCsr<V> arrays = host(h.getLocalMatrix(0));
  for (int i = 0; i < n; ++i) {
    for (int p = arrays.rowPtr[i]; p < arrays.rowPtr[i + 1]; ++p) present[i * n + arrays.col[p]] = true;
  }
  std::vector<int> strong(a.size());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double rhs = (eps * eps * a[i * n + i] * a[j * n + j]).real();
      strong[i * n + j] = i != j && present[i * n + j] && std::norm(a[i * n + j]) > rhs;
    }
  }
  // The serial aggregation on the host copy gives the ids.
  CSRMatrixT<int, int> S;
  MatrixT<V, int> d;
  d.create(n, 1, Device(0, 0));
  for (int i = 0; i < n; ++i) d.getData()[i] = val<V>(a[i * n + i].real(), a[i * n + i].imag());
  Ops<V>::strength(h.getLocalMatrix(0), d, S, static_cast<RealType<V>>(eps));
  MatrixT<int, int> ids;
  Ops<V>::aggregate(S, ids, *naggr);
  const std::vector<int> aggr(ids.getData(), ids.getData() + n);
  return smoothedReference(n, *naggr, a, present, strong, aggr, omega);
}

template <class P>
class SaSeqTransfer : public TypedDeviceTest<P> {};
using SaValues = OnParityDevices<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(SaSeqTransfer, SaValues, DeviceTypeNames);

// P = (I - omega D_F^-1 A_F) P_tent on A's device, R = P^T, A sorted in place,
// the caller's handle included; a second call on the same object agrees.
TYPED_TEST(SaSeqTransfer, ProlongationAndRestriction) {
  using V = typename TypeParam::Value;
  const Device dev = this->device();
  for (const auto& A : {laplace1d<V>(12, dev, true), randomMatrix<V>(20, 7, dev), poisson<V>(5, dev)}) {
    SCOPED_TRACE(A.getRows());
    SaCsr<V> original = A.deepCopy();
    original.sortRows();
    auto t = makeTransfer<V>("LevelTransferSmoothAggregationSeq", {{"eps_strong", 0.3}});
    SaCsr<V> P, R;
    run(*t, 1, A, P, R);  // level 1: eps 0.15
    int naggr = 0;
    const auto want = seqReference(original, 0.15, 2.0 / 3, &naggr);
    ASSERT_GT(naggr, 0);
    EXPECT_EQ(P.getRows(), A.getRows());
    EXPECT_EQ(P.getCols(), naggr);
    EXPECT_EQ(R.getRows(), naggr);
    EXPECT_EQ(R.getCols(), A.getRows());
    EXPECT_EQ(P.getDevice(), dev);
    EXPECT_EQ(R.getDevice(), dev);
    EXPECT_EQ(P.getLocalMatrix(0).getDevice(), dev);
    EXPECT_EQ(R.getLocalMatrix(0).getDevice(), dev);
    EXPECT_EQ(P.getComm(), A.getComm());
    EXPECT_EQ(R.getComm(), A.getComm());
    expectNear<V>(dense(P), want, "P");
    // R holds P's transpose.
    const auto p = dense(P), r = dense(R);
    std::vector<cplx> pt(r.size());
    for (int i = 0; i < P.getRows(); ++i) {
      for (int c = 0; c < naggr; ++c) pt[c * P.getRows() + i] = p[i * naggr + c];
    }
    EXPECT_EQ(r, pt);
    // The caller's A is sorted, with its values moved along.
    EXPECT_EQ(host(A.getLocalMatrix(0)), host(original.getLocalMatrix(0)));
    SaCsr<V> P2, R2;
    run(*t, 1, A, P2, R2);
    EXPECT_EQ(dense(P2), p);
    EXPECT_EQ(dense(R2), r);
  }
}

// A level without coarse unknowns: a matrix without entries, and one whose
// rows are all isolated (diagonal), give P = n x 0 and R = 0 x n without
// blocks on A's device and communicator.
TYPED_TEST(SaSeqTransfer, NoCoarseUnknowns) {
  using V = typename TypeParam::Value;
  const Device dev = this->device();
  SaCsr<V> empty;
  empty.create(5, 5, dev, kWorld);
  const SaCsr<V> diagonal = fromArrays<V>(5, 5, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, dev);
  for (const char* name : {"LevelTransferSmoothAggregationSeq", "LevelTransferSmoothAggregation"}) {
    for (const SaCsr<V>& A : {empty, diagonal}) {
      SCOPED_TRACE(std::string(name) + " nnz " + std::to_string(A.getNnzs()));
      auto t = makeTransfer<V>(name);
      SaCsr<V> P, R;
      const std::string out = run(*t, 0, A, P, R);
      EXPECT_EQ(P.getRows(), 5);
      EXPECT_EQ(P.getCols(), 0);
      EXPECT_EQ(R.getRows(), 0);
      EXPECT_EQ(R.getCols(), 5);
      EXPECT_EQ(P.getNnzs(), 0);
      EXPECT_EQ(R.getNnzs(), 0);
      EXPECT_EQ(P.getDevice(), dev);
      EXPECT_EQ(R.getDevice(), dev);
      EXPECT_EQ(P.getComm(), A.getComm());
      EXPECT_EQ(R.getComm(), A.getComm());
      if (A.getNnzs() > 0 && std::string(name) == "LevelTransferSmoothAggregationSeq") {
        EXPECT_EQ(out, "the P nnzs is 0\n");
      }
    }
  }
}

// The level's threshold halves per level and the weight is 2 relax / 3, both
// shown in the first line; the second and third give A's sizes and naggr.
TEST(SaSeqTransferLog, LinesPerLevel) {
  const SaCsr<double> A = laplace1d<double>(12, Device(0, 0));
  struct Case {
    json params;
    int level;
    std::string first;
  };
  const std::vector<Case> cases = {
      {json(), 0, "size 12, eps_strong 0.08, block_size  1 relax 1, omega 0.666667"},
      {json(), 1, "size 12, eps_strong 0.04, block_size  1 relax 1, omega 0.666667"},
      {json(), 3, "size 12, eps_strong 0.01, block_size  1 relax 1, omega 0.666667"},
      {{{"relax", 1.5}, {"block_size", 3}}, 0, "size 12, eps_strong 0.08, block_size  3 relax 1.5, omega 1"},
      {{{"eps_strong", 1}, {"relax", 0}}, 2, "size 12, eps_strong 0.25, block_size  1 relax 0, omega 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    auto t = makeTransfer<double>("LevelTransferSmoothAggregationSeq", c.params);
    SaCsr<double> P, R;
    LogCapture log;
    const std::string out = run(*t, c.level, A, P, R);
    const std::vector<std::string> want = {c.first, "finish strength: 12 12 34",
                                           "finish aggregate: " + std::to_string(P.getCols())};
    EXPECT_EQ(transferLines(log), want);
    EXPECT_EQ(out, "the P nnzs is " + std::to_string(P.getNnzs()) + "\n");
  }
}

// "relax" 0: P holds exactly the tentative prolongation's values (one 1 per
// aggregated row) and zeros in the further columns reached.
TEST(SaSeqTransferLog, RelaxZeroKeepsTentativeValues) {
  auto t = makeTransfer<double>("LevelTransferSmoothAggregationSeq", {{"relax", 0}});
  SaCsr<double> P, R;
  run(*t, 0, laplace1d<double>(9, Device(0, 0)), P, R);
  const auto p = dense(P);
  for (int i = 0; i < 9; ++i) {
    int ones = 0;
    for (int c = 0; c < P.getCols(); ++c) {
      const cplx v = p[i * P.getCols() + c];
      EXPECT_TRUE(v == cplx(0) || v == cplx(1)) << v;
      ones += v == cplx(1);
    }
    EXPECT_EQ(ones, 1) << "row " << i;
  }
}

// The keys of both classes: JSON type errors stay, "block_size" goes through
// the checked integer reader, other values keep the defaults.
TEST(SaTransferKeys, Table) {
  using Seq = SeqLevelTransferSmoothAggregation_T<double, long, int>;
  using Par = ParLevelTransferSmoothAggregation_T<double, long, int>;
  struct Case {
    json params;
    double eps, relax;
    int block;
    std::string aggr;
  };
  const std::vector<Case> ok = {
      {json(), 0.08, 1.0, 1, "parallel"},
      {json(3), 0.08, 1.0, 1, "parallel"},
      {json::array({1, 2}), 0.08, 1.0, 1, "parallel"},
      {{{"eps_strong", 0.5}, {"relax", 2}, {"block_size", 4}, {"aggr_type", "serial"}}, 0.5, 2.0, 4, "serial"},
      {{{"eps_strong", -1}, {"block_size", true}}, -1, 1.0, 1, "parallel"},
      {{{"block_size", 4.7}, {"other", 1}}, 0.08, 1.0, 4, "parallel"},
  };
  for (const Case& c : ok) {
    SCOPED_TRACE(c.params.dump());
    for (const char* name : {"LevelTransferSmoothAggregationSeq", "LevelTransferSmoothAggregation"}) {
      auto t = makeTransfer<double>(name, c.params);
      auto* s = dynamic_cast<Seq*>(t.get());
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->eps_strong, c.eps);
      EXPECT_EQ(s->relax, c.relax);
      EXPECT_EQ(s->block_size, c.block);
      EXPECT_EQ(s->impl, nullptr);
      auto* p = dynamic_cast<Par*>(t.get());
      EXPECT_EQ(p != nullptr, std::string(name) == "LevelTransferSmoothAggregation");
      if (p != nullptr) EXPECT_EQ(p->aggr_type, c.aggr);
    }
  }
  for (const char* name : {"LevelTransferSmoothAggregationSeq", "LevelTransferSmoothAggregation"}) {
    EXPECT_THROW(makeTransfer<double>(name, {{"eps_strong", true}}), json::type_error);
    EXPECT_THROW(makeTransfer<double>(name, {{"relax", "1"}}), json::type_error);
    EXPECT_THROW(makeTransfer<double>(name, {{"block_size", "2"}}), json::type_error);
    try {
      makeTransfer<double>(name, {{"block_size", 5e9}});
      ADD_FAILURE() << "5e9 accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("block_size"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(makeTransfer<double>("LevelTransferSmoothAggregation", {{"aggr_type", 1}}), json::type_error);
  EXPECT_NO_THROW(makeTransfer<double>("LevelTransferSmoothAggregationSeq", {{"aggr_type", 1}}));
}

// Both names exist in the factory of every value type, each for its class.
TEST(SaTransferKeys, Registrations) {
  auto check = [](auto tag) {
    using V = decltype(tag);
    using Seq = SeqLevelTransferSmoothAggregation_T<V, long, int>;
    using Par = ParLevelTransferSmoothAggregation_T<V, long, int>;
    auto par = makeTransfer<V>("LevelTransferSmoothAggregation");
    EXPECT_TRUE(dynamic_cast<Par*>(par.get()) != nullptr);
    auto seq = makeTransfer<V>("LevelTransferSmoothAggregationSeq");
    EXPECT_TRUE(dynamic_cast<Seq*>(seq.get()) != nullptr);
    EXPECT_TRUE(dynamic_cast<Par*>(seq.get()) == nullptr);
  };
  check(float());
  check(double());
  check(Complex<float>());
  check(Complex<double>());
}

// A host level matrix with a column twice in one row stops at the structure check.
TEST(SaSeqTransferDeathTest, DuplicateColumnOnHost) {
  const SaCsr<double> A = fromArrays<double>(2, 2, {0, 3, 5}, {0, 1, 1, 0, 1}, {4, -1, -1, -1, 4}, Device(0, 0));
  auto t = makeTransfer<double>("LevelTransferSmoothAggregationSeq");
  SaCsr<double> P, R;
  EXPECT_DEATH(t->transfer_operators(A, P, R), "col_idx\\[jj\\] < col_idx\\[jj\\+1\\]");
}

}  // namespace
}  // namespace test
}  // namespace quarn
