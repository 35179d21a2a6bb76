// The smoothed-aggregation coarsening operator on amgcl matrices, the
// conversion of amgcl matrices, and the level transfers through amgcl: their
// P and R, log lines, degenerate levels and registrations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "precond/LevelTransferAMGCLImpl.h"
#include "precond/PrecondTesting.h"
#include "precond/TransferTesting.h"

namespace quarn {
namespace {

using namespace test;
using Crs = amgcl::backend::builtin<double>::matrix;
using SA = coarsening::smoothed_aggregation<amgcl::backend::builtin<double>>;

// The non-zeros of a dense row-major n x n matrix in amgcl's form.
Crs crsOfDense(const std::vector<double>& a, int n) {
  // Row pointers start at 0 and each row appends the running count of kept entries; exact zeros
  // are dropped, so {2,0,0, 0,3,0, 0,0,4} gives ptr {0,1,2,3}, col {0,1,2}.
  std::vector<std::ptrdiff_t> ptr{0}, col;
  std::vector<double> val;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (a[i * n + j] == 0) continue;
      col.push_back(j);
      val.push_back(a[i * n + j]);
    }
    // A row whose entries are all zero appends the same count as the row before, so it comes out
    // as an empty row.
    ptr.push_back(static_cast<std::ptrdiff_t>(col.size()));
  }
  return Crs(n, n, ptr, col, val);
}

// Duplicate columns within a row are summed by +=, so the dense result is the matrix's value even
// where entries repeat; the output is row-major nrows x ncols.
std::vector<double> denseOfCrs(const Crs& m) {
  std::vector<double> out(m.nrows * m.ncols, 0.0);
  for (std::size_t i = 0; i < m.nrows; ++i) {
    for (std::ptrdiff_t k = m.ptr[i]; k < m.ptr[i + 1]; ++k) out[i * m.ncols + m.col[k]] += m.val[k];
  }
  return out;
}

// (I - omega D_F^-1 A_F) P_tent in dense arithmetic, on amgcl's own aggregates
// of A, where A_F holds the strong off-diagonal entries and D_F, the diagonal
// with the weak entries lumped onto it (a row with D_F = 0 keeps (1 - omega) P_tent).
std::vector<double> smoothedReference(const Crs& A, float eps, double omega, std::size_t& nc) {
  // The reference aggregates A with amgcl's own pointwise aggregation and the same eps_strong, so
  // it shares the operator's aggregate ids and strength flags; only the smoothing step is
  // recomputed here.
  amgcl::coarsening::pointwise_aggregates::params prm;
  prm.eps_strong = eps;
  amgcl::coarsening::pointwise_aggregates aggr(A, prm, 0);
  amgcl::coarsening::nullspace_params nullspace;
  // Block size 1 with the default null space, so each aggregate becomes one coarse column; nc is
  // returned through the reference so the caller can check P's width.
  const auto Pt = amgcl::coarsening::tentative_prolongation<Crs>(A.nrows, aggr.count, aggr.id, nullspace, 1);
  const std::vector<double> pt = denseOfCrs(*Pt);
  const std::size_t n = A.nrows;
  nc = Pt->ncols;
  std::vector<double> af(n * n, 0.0), df(n, 0.0);
  // Each off-diagonal entry goes to exactly one place: strong ones to A_F, weak ones to D_F. The
  // diagonal goes to D_F only, so df[i] is a_ii plus row i's weak entries.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::ptrdiff_t k = A.ptr[i]; k < A.ptr[i + 1]; ++k) {
      const std::size_t c = A.col[k];
      if (c != i && aggr.strong_connection[k]) af[i * n + c] += A.val[k];
      if (c == i || !aggr.strong_connection[k]) df[i] += A.val[k];
    }
  }
  // P(i,:) is the sum over c of s(i,c) times row c of P_tent. When df[i] is 0, only the c == i
  // term survives, which gives (1 - omega) P_tent(i,:).
  std::vector<double> p(n * nc, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < n; ++c) {
      // A_F's diagonal is the lumped one, so D_F^-1 A_F has ones on its diagonal.
      const double s = c == i ? 1.0 - omega : df[i] != 0 ? -omega / df[i] * af[i * n + c] : 0.0;
      for (std::size_t k = 0; k < nc; ++k) p[i * nc + k] += s * pt[c * nc + k];
    }
  }
  return p;
}

// A chain of 8 strongly coupled points with weak extra couplings, and a 9th
// point (diagonal 1e6) weakly coupled to row 1 so that row 1's lumped
// diagonal is 0.
std::vector<double> mixedCouplings(int& n) {
  // laplacian1d(8) is used here as a dense 8 x 8 row-major array that is copied into the top-left
  // block of the 9 x 9 matrix.
  n = 9;
  std::vector<double> a(81, 0.0);
  const std::vector<double> chain = laplacian1d(8);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) a[i * 9 + j] = chain[i * 8 + j];
  }
  // These entries are symmetric and small next to the chain's -1, so with eps_strong 0.08 they are
  // expected to be weak; the (3,7) pair is positive.
  a[0 * 9 + 5] = a[5 * 9 + 0] = -0.01;
  a[3 * 9 + 7] = a[7 * 9 + 3] = 0.02;
  // The diagonal of 1e6 keeps this -2 coupling weak, so row 1 lumps it: 2 + (-2) = 0.
  a[1 * 9 + 8] = a[8 * 9 + 1] = -2;
  a[8 * 9 + 8] = 1e6;
  return a;
}

TEST(AmgclSmoothedAggregation, IsTheDampedSmoothingOfTheTentativeProlongation) {
  int n = 0;
  const std::vector<double> dense = mixedCouplings(n);
  const Crs A = crsOfDense(dense, n);
  SA sa;
  sa.prm.aggr.eps_strong = 0.08f;
  sa.prm.aggr.block_size = 1;
  sa.prm.relax = 1.0f;
  // The operator writes both parameter lines to stdout, and the test compares them exactly.
  testing::internal::CaptureStdout();
  const auto PR = sa.transfer_operators(A);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "smoothed_aggregation prm.aggr is 1\nthe omega for smoothing is 0.666667\n");
  const Crs& P = *boost::get<0>(PR);
  const Crs& R = *boost::get<1>(PR);
  std::size_t nc = 0;
  const double omega = 1.0 * (2.0 / 3.0);
  const std::vector<double> want = smoothedReference(A, 0.08f, omega, nc);
  ASSERT_EQ(P.nrows, 9u);
  ASSERT_EQ(P.ncols, nc);
  const std::vector<double> got = denseOfCrs(P);
  // A tolerance of 1e-14 is enough because the reference and the operator use the same aggregates.
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-14) << "entry " << k;
  // Row 1 (lumped diagonal 0): only its own (1 - omega) P_tent, structure of its strong neighbours kept.
  int nonzero = 0;
  // Row 1 lies in aggregate 0, so its single nonzero is 1 - omega, about 0.333333, in column 0.
  for (std::size_t k = 0; k < nc; ++k) nonzero += got[1 * nc + k] != 0;
  EXPECT_EQ(nonzero, 1);
  EXPECT_NEAR(got[1 * nc + 0], 1 - omega, 1e-15);
  const std::vector<double> rt = denseOfCrs(R);
  // R is compared with exact equality, not within a tolerance, so R must be P's exact transpose.
  for (std::size_t i = 0; i < 9; ++i) {
    for (std::size_t k = 0; k < nc; ++k) EXPECT_EQ(rt[k * 9 + i], got[i * nc + k]);
  }
}

TEST(AmgclSmoothedAggregation, FloatOmegaAndBlockSizeLines) {
  using SAf = coarsening::smoothed_aggregation<amgcl::backend::builtin<float>>;
  std::vector<std::ptrdiff_t> ptr{0}, col;
  std::vector<float> val;
  // Unknowns 2k and 2k + 1 belong to point k, and the stencil i-2, i, i+2 couples only unknowns of
  // the same parity, which makes two independent chains.
  for (int i = 0; i < 8; ++i) {  // two unknowns per point: two decoupled chains of 4
    for (int j : {i - 2, i, i + 2}) {
      if (j < 0 || j >= 8) continue;
      col.push_back(j);
      val.push_back(i == j ? 2.0f : -1.0f);
    }
    ptr.push_back(static_cast<std::ptrdiff_t>(col.size()));
  }
  const amgcl::backend::builtin<float>::matrix A(8, 8, ptr, col, val);
  SAf sa;
  sa.prm.aggr.eps_strong = 0.08f;
  sa.prm.aggr.block_size = 2;
  // relax 0.5 gives omega 0.5 * 2/3 = 0.333333, as the captured line shows.
  sa.prm.relax = 0.5f;
  testing::internal::CaptureStdout();
  const auto P = boost::get<0>(sa.transfer_operators(A));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "smoothed_aggregation prm.aggr is 2\nthe omega for smoothing is 0.333333\n");
  EXPECT_EQ(P->nrows, 8u);
  // Each aggregate of points contributes block_size columns, so the test only asks that the width
  // be a multiple of 2.
  EXPECT_EQ(P->ncols % 2, 0u);
}

TEST(AmgclSmoothedAggregation, NoAggregateGivesAnEmptyProlongationSilently) {
  // A diagonal matrix has no off-diagonal connections, so no aggregate forms: P is 3 x 0, R is 0 x
  // 3, and nothing is printed.
  const Crs A = crsOfDense({2, 0, 0, 0, 3, 0, 0, 0, 4}, 3);
  SA sa;
  sa.prm.aggr.eps_strong = 0.08f;
  sa.prm.aggr.block_size = 1;
  testing::internal::CaptureStdout();
  const auto PR = sa.transfer_operators(A);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(boost::get<0>(PR)->nrows, 3u);
  EXPECT_EQ(boost::get<0>(PR)->ncols, 0u);
  EXPECT_EQ(boost::get<1>(PR)->nrows, 0u);
  EXPECT_EQ(boost::get<1>(PR)->ncols, 3u);
}

TEST(Amgcl2Quarn, ConvertsSizesIndicesAndValues) {
  // The dense matrix {1,0,2; 0,0,0; 0,3,4} becomes row pointers {0,2,2,4}; the empty middle row
  // repeats 2.
  const Crs m = crsOfDense({1, 0, 2, 0, 0, 0, 0, 3, 4}, 3);
  const CSRMatrixT<double, int> q = amgcl2quarn<double, double>(m);
  EXPECT_TRUE(q.getDevice() == Device(0, 0));
  EXPECT_EQ(q.getRows(), 3);
  EXPECT_EQ(q.getCols(), 3);
  EXPECT_EQ(host(q), (HostCsr<double>{{0, 2, 2, 4}, {0, 2, 1, 2}, {1, 2, 3, 4}}));
  // A default amgcl matrix converts to 0 rows and 0 non-zeros, and its row pointer is left null.
  const CSRMatrixT<double, int> empty = amgcl2quarn<double, double>(Crs());
  EXPECT_EQ(empty.getRows(), 0);
  EXPECT_EQ(empty.getNnzs(), 0);
  EXPECT_EQ(empty.getRowPtr(), nullptr);
}

// ---- The transfers ----------------------------------------------------------

template <class V>
using Transfer = ParLevelTransferT<V, long, int>;

TEST(AmgclTransfers, ComplexFactoriesDoNotKnowThem) {
  for (const char* name : {"LevelTransferSmoothAggregationAMGCL", "LevelTransferRugeStubenAMGCL"}) {
    // The complex factories have no entry under these names, so createInstance returns nullptr.
    EXPECT_EQ(Transfer<Complex<float>>::getFactory().createInstance(entry<Transfer<Complex<float>>>(name)), nullptr);
    EXPECT_EQ(Transfer<Complex<double>>::getFactory().createInstance(entry<Transfer<Complex<double>>>(name)), nullptr);
  }
}

TEST(AmgclTransfers, RugeStubenReadsTheRugeStubenKeys) {
  auto t = std::dynamic_pointer_cast<LevelTransferRugeStubenAMGCL_T<float, long, int>>(
      make<Transfer<float>>("LevelTransferRugeStubenAMGCL", json{{"eps_strong", 1}, {"do_trunc", false}}));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->eps_strong, 1.0);
  EXPECT_FALSE(t->do_trunc);
  EXPECT_EQ(t->eps_trunc, 0.2);
  // An integer for do_trunc is not converted to bool and raises json's type_error.
  EXPECT_THROW(make<Transfer<double>>("LevelTransferRugeStubenAMGCL", json{{"do_trunc", 1}}), json::type_error);
}

class AmgclTransfersOn : public DeviceTest {};

TEST_P(AmgclTransfersOn, RugeStubenGivesAmgclsSplittingAsSortedPAndItsTranspose) {
  // A 6 x 6 grid gives the 36 x 36 matrix named in the log line.
  const Csr<double> A = poisson2d<double>(6, device());
  Csr<double> P, R;
  LogCapture log;
  make<Transfer<double>>("LevelTransferRugeStubenAMGCL")->transfer_operators(A, P, R);
  EXPECT_EQ(infoLines(log, "LevelTransferAMGCL.cpp"),
            std::vector<std::string>{"Begin get the P for  Interpolator A: 36x36"});
  expectTransferPair(A, P, R);
  // amgcl's own prolongation of the same matrix, rows sorted.
  const Crs Ac = amgclbridge::fromHost<double>(A.gather(0).toDevice(Device(0, 0)));
  auto Pa = boost::get<0>(amgcl::coarsening::ruge_stuben::transfer_operators(Ac, {}));
  amgcl::backend::sort_rows(*Pa);
  EXPECT_EQ(host(P.gather(0)), host(amgcl2quarn<double, double>(*Pa)));
}

TEST_P(AmgclTransfersOn, ALevelWithoutCoarsePointGivesEmptyTransfers) {
  for (const char* name : {"LevelTransferRugeStubenAMGCL"}) {
    SCOPED_TRACE(name);
    // Two levels without coarse points: a diagonal matrix, which has no negative coupling, and a 3
    // x 3 matrix whose rows are all empty.
    for (const Csr<double>& A : {diagonal<double>({2, 3, 4}, device()),
                                  makeParCsr<Csr<double>>(3, 3, {0, 0, 0, 0}, {}, {}, device())}) {
      Csr<double> P, R;
      make<Transfer<double>>(name)->transfer_operators(A, P, R);
      expectNoCoarsePoint(A, P, R);
    }
  }
}

TEST(AmgclTransfers, RugeStubenRefusesALevelWithOnlySomeRowsWithoutNegativeCoupling) {
  // Row 2 couples positively only: amgcl's splitting would read unwritten flags for it.
  const Csr<double> A = makeParCsr<Csr<double>>(3, 3, {0, 2, 4, 6}, {0, 1, 0, 1, 1, 2}, vals<double>({2, -1, -1, 2, 1, 2}));
  Csr<double> P, R;
  try {
    make<Transfer<double>>("LevelTransferRugeStubenAMGCL")->transfer_operators(A, P, R);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // The message names the offending row and the level size.
    EXPECT_NE(std::string(e.what()).find("row 2 of the 3-row level matrix"), std::string::npos) << e.what();
  }
  // The error is thrown before P is written, so P keeps 0 rows.
  EXPECT_EQ(P.getRows(), 0);  // untouched
}

QUARN_INSTANTIATE_DEVICE_SUITE(AmgclTransfersOn);

}  // namespace
}  // namespace quarn
