// The Ruge-Stueben operation group and the gathered Ruge-Stueben transfer:
// markers, coarse counts, prolongations and the size line on every parity
// device, the transfer's keys, and its P and R for regular and degenerate
// levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "precond/ParLevelTransferRugeStuben.h"
#include "precond/PrecondTesting.h"
#include "precond/TransferTesting.h"

namespace quarn {
namespace {

using namespace test;
using Ops = LevelTransferOps_RS<double, long, int>;

// One row of the operation table: a square matrix given dense, the C/F split expected from it as
// one character per row, the expected coarse count, and the expected prolongation as an n x nc
// dense array.
struct OpsCase {
  const char* name;
  int n;
  std::vector<double> dense;  // n x n, row-major
  std::string markers;
  int nc;
  std::vector<double> P;  // n x nc, row-major
};

// The table is built once and kept for every device run. In "laplacian5" each F point between two
// C points takes 0.5 from each, and an end F point takes 0.5 from its single C neighbour. The
// diagonal and positive-coupling cases expect every row F, nc 0 and an empty P.
const std::vector<OpsCase>& opsCases() {
  static const std::vector<OpsCase> cases{
      {"laplacian5", 5, laplacian1d(5), "FCFCF", 2, {0.5, 0, 1, 0, 0.5, 0.5, 0, 1, 0, 0.5}},
      {"laplacian4", 4, laplacian1d(4), "CFCF", 2, {1, 0, 0.5, 0.5, 0, 1, 0, 0.5}},
      {"tridiagonal3", 3, laplacian1d(3), "FCF", 1, {0.5, 1, 0.5}},
      {"diagonal", 3, {2, 0, 0, 0, 3, 0, 0, 0, 4}, "FFF", 0, {}},
      {"positive", 2, {2, 1, 1, 2}, "FF", 0, {}},
  };
  return cases;
}

// Copies the marker column from its device to the host and turns each int into a char, so a split
// reads as a string such as "FCFCF".
std::string markersOf(const MatrixT<int, int>& cf) {
  std::string out;
  for (int c : fromDevice(cf.getDevice(), cf.getData(), cf.getRows())) out += static_cast<char>(c);
  return out;
}

class RugeStubenOps : public DeviceTest {};

// Runs the three operations in the order they depend on each other: connect fills S and cf,
// cfsplit reads S to mark cf, and interpolation reads both to build P. Strength uses 0.25, and
// truncation is on at 0.2.
TEST_P(RugeStubenOps, SplitsAndInterpolatesTheTable) {
  for (const OpsCase& c : opsCases()) {
    SCOPED_TRACE(c.name);
    const CSRMatrixT<double, int> A = csrOfDense(c.dense, c.n, c.n, device());
    CSRMatrixT<int, int> S;
    MatrixT<int, int> cf;
    CSRMatrixT<double, int> P;
    int nc = -1;
    LogCapture log;
    Ops::connect(A, 0.25, S, cf);
    Ops::cfsplit(A, S, cf);
    Ops::interpolation(A, S, cf, true, 0.2, nc, P);
    EXPECT_EQ(markersOf(cf), c.markers);
    EXPECT_EQ(nc, c.nc);
    EXPECT_EQ(P.getRows(), c.n);
    EXPECT_EQ(P.getCols(), c.nc);
    EXPECT_TRUE(P.getDevice() == device());
    EXPECT_EQ(denseOf(P, c.n, c.nc), c.P);
    // The one info line expected from the source file, with the row count, the coarse count and
    // P's stored entries.
    const std::string line = "num nodes " + std::to_string(c.n) + ", the naggr is " + std::to_string(c.nc) +
                             ", the nnz of P is " + std::to_string(P.getNnzs());
    EXPECT_EQ(infoLines(log, "ParLevelTransferRugeStuben.cpp"), std::vector<std::string>{line});
  }
}

// A marker column already on the matrix's device and larger than needed keeps its storage, and
// connect only resizes it to the matrix's 5 rows.
TEST_P(RugeStubenOps, ReusesMarkersOnTheDeviceAndRecreatesThemElsewhere) {
  const CSRMatrixT<double, int> A = csrOfDense(laplacian1d(5), 5, 5, device());
  CSRMatrixT<int, int> S;
  MatrixT<int, int> cf;
  cf.create(8, 1, device());
  const int* storage = cf.getData();
  Ops::connect(A, 0.25, S, cf);
  EXPECT_EQ(cf.getData(), storage);
  EXPECT_EQ(cf.getRows(), 5);

  // Picks a device other than the test's own: a simulated GPU when the test runs on the CPU, and
  // cpu:0 otherwise.
  const Device other = device().type == 0 ? firstSimGpu() : Device(0, 0);
  MatrixT<int, int> elsewhere;
  elsewhere.create(8, 1, other);
  Ops::connect(A, 0.25, S, elsewhere);
  Ops::cfsplit(A, S, elsewhere);
  EXPECT_TRUE(elsewhere.getDevice() == device());
  EXPECT_EQ(markersOf(elsewhere), "FCFCF");
}

// With zero rows, interpolation sets nc from -1 to 0 and leaves P with no rows and no entries,
// while still logging its line with zeros.
TEST_P(RugeStubenOps, AnEmptyMatrixGivesNoCoarsePointAndAZeroLine) {
  const CSRMatrixT<double, int> A = csrOfDense({}, 0, 0, device());
  CSRMatrixT<int, int> S;
  MatrixT<int, int> cf;
  // P starts as a 1 x 1 matrix with one entry, so the test can see that it gets replaced.
  CSRMatrixT<double, int> P = csrOfDense({1}, 1, 1, device());
  const CSRMatrixT<double, int> previous = P;
  int nc = -1;
  LogCapture log;
  Ops::connect(A, 0.25, S, cf);
  Ops::cfsplit(A, S, cf);
  Ops::interpolation(A, S, cf, true, 0.2, nc, P);
  EXPECT_EQ(nc, 0);
  EXPECT_EQ(P.getRows(), 0);
  EXPECT_EQ(P.getNnzs(), 0);
  EXPECT_EQ(previous.getNnzs(), 1);  // another handle keeps the old storage
  EXPECT_EQ(infoLines(log, "ParLevelTransferRugeStuben.cpp"),
            std::vector<std::string>{"num nodes 0, the naggr is 0, the nnz of P is 0"});
}

QUARN_INSTANTIATE_DEVICE_SUITE(RugeStubenOps);

// ---- The gathered transfer --------------------------------------------------

template <class V>
using RS = SeqLevelTransferRugeStuben_T<V, long, int>;
template <class V>
using Transfer = ParLevelTransferT<V, long, int>;

// Builds the transfer through the factory by name, then downcasts it so its parameter fields can
// be read. A failed cast is recorded as a test failure.
std::shared_ptr<RS<double>> makeRS(const json& params) {
  auto made = std::dynamic_pointer_cast<RS<double>>(make<Transfer<double>>("LevelTransferRugeStubenSeq", params));
  EXPECT_NE(made, nullptr);
  return made;
}

// A null or non-object parameter value gives the defaults 0.25, true and 0.2. An integer
// eps_strong is read as a double, and unknown keys are ignored. keep_impl stays false in every
// case.
TEST(RugeStubenTransfer, ReadsItsKeys) {
  struct KeyCase {
    json params;
    double eps_strong;
    bool do_trunc;
    double eps_trunc;
  };
  const std::vector<KeyCase> cases{
      {json(), 0.25, true, 0.2},
      {json(3), 0.25, true, 0.2},
      {json{{"eps_strong", 1}}, 1.0, true, 0.2},
      {json{{"do_trunc", false}, {"eps_trunc", 0.5}, {"unknown", "x"}}, 0.25, false, 0.5},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const auto t = makeRS(c.params);
    EXPECT_EQ(t->eps_strong, c.eps_strong);
    EXPECT_EQ(t->do_trunc, c.do_trunc);
    EXPECT_EQ(t->eps_trunc, c.eps_trunc);
    EXPECT_FALSE(t->keep_impl);
  }
  // A key present with the wrong JSON type makes construction throw json::type_error.
  for (const json& bad : {json{{"do_trunc", 1}}, json{{"eps_strong", "x"}}, json{{"eps_trunc", nullptr}}}) {
    EXPECT_THROW(make<Transfer<double>>("LevelTransferRugeStubenSeq", bad), json::type_error) << bad.dump();
  }
}

TEST(RugeStubenTransfer, IsRegisteredForTheFourValueTypes) {
  EXPECT_NE(make<Transfer<float>>("LevelTransferRugeStubenSeq"), nullptr);
  EXPECT_NE(make<Transfer<double>>("LevelTransferRugeStubenSeq"), nullptr);
  EXPECT_NE(make<Transfer<Complex<float>>>("LevelTransferRugeStubenSeq"), nullptr);
  EXPECT_NE(make<Transfer<Complex<double>>>("LevelTransferRugeStubenSeq"), nullptr);
}

class RugeStubenTransferOn : public DeviceTest {};

// Calling twice on the same matrix must give the same log line and the same P and R. Because
// keep_impl is false, no implementation object is left behind after either call.
TEST_P(RugeStubenTransferOn, GivesSortedPAndItsTransposeTheSameEveryCall) {
  const Csr<double> A = poisson2d<double>(6, device());
  const auto t = makeRS(json());
  t->setLevelId(3);  // not read
  Csr<double> P, R, P2, R2;
  LogCapture log;
  t->transfer_operators(A, P, R);
  t->transfer_operators(A, P2, R2);
  EXPECT_EQ(t->impl, nullptr);
  const std::vector<std::string> lines = infoLines(log, "ParLevelTransferRugeStuben.cpp");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(P.getRows(), 36);
  EXPECT_GT(P.getCols(), 0);
  EXPECT_LT(P.getCols(), 36);
  // The coarse count in the log line must equal P's column count.
  EXPECT_NE(lines[0].find(", the naggr is " + std::to_string(P.getCols()) + ","), std::string::npos);
  expectTransferPair(A, P, R);
  EXPECT_EQ(host(P.gather(0)), host(P2.gather(0)));
  EXPECT_EQ(host(R.gather(0)), host(R2.gather(0)));
}

// Two matrices with no off-diagonal coupling: a diagonal one, and a 3 x 3 whose row pointers are
// all zero, so it stores no entries.
TEST_P(RugeStubenTransferOn, ALevelWithoutCoarsePointGivesEmptyTransfers) {
  for (const Csr<double>& A : {diagonal<double>({2, 3, 4}, device()),
                                makeParCsr<Csr<double>>(3, 3, {0, 0, 0, 0}, {}, {}, device())}) {
    Csr<double> P, R;
    makeRS(json())->transfer_operators(A, P, R);
    expectNoCoarsePoint(A, P, R);
  }
}

// The complex matrix has the same pattern and real parts as the real one, so P must match entry
// for entry, with every imaginary part zero.
TEST_P(RugeStubenTransferOn, ComplexValuesGiveTheRealHierarchy) {
  const Csr<double> A = poisson2d<double>(5, device());
  const Csr<Complex<double>> Z = poisson2d<Complex<double>>(5, device());
  Csr<double> P, R;
  Csr<Complex<double>> PZ, RZ;
  makeRS(json())->transfer_operators(A, P, R);
  make<Transfer<Complex<double>>>("LevelTransferRugeStubenSeq")->transfer_operators(Z, PZ, RZ);
  const HostCsr<double> real = host(P.gather(0));
  const HostCsr<Complex<double>> complex = host(PZ.gather(0));
  EXPECT_EQ(complex.rowPtr, real.rowPtr);
  EXPECT_EQ(complex.col, real.col);
  ASSERT_EQ(complex.val.size(), real.val.size());
  for (std::size_t k = 0; k < real.val.size(); ++k) {
    EXPECT_DOUBLE_EQ(complex.val[k].re, real.val[k]);
    EXPECT_EQ(complex.val[k].im, 0.0);
  }
}

// x couplings -1 and y couplings -0.1 on a 6 x 6 grid: with eps_strong 0.05
// both are strong, and truncation (0.2) drops the weak-valued y weights.
TEST_P(RugeStubenTransferOn, DoTruncFalseKeepsTheSmallWeights) {
  // Row-major 36 x 36 matrix for row r = i*6 + j. For r = 7 (i 1, j 1), the entries are 2.2 at
  // column 7, -1 at columns 6 and 8, and -0.1 at columns 1 and 13.
  std::vector<double> dense(36 * 36, 0.0);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      const int r = i * 6 + j;
      dense[r * 36 + r] = 2.2;
      if (j > 0) dense[r * 36 + r - 1] = -1;
      if (j < 5) dense[r * 36 + r + 1] = -1;
      if (i > 0) dense[r * 36 + r - 6] = -0.1;
      if (i < 5) dense[r * 36 + r + 6] = -0.1;
    }
  }
  // The matrix is built on cpu:0 and copied to the host, then rebuilt from its arrays on the test
  // device.
  const HostCsr<double> h = host(csrOfDense(dense, 36, 36, Device(0, 0)));
  const Csr<double> A = makeParCsr<Csr<double>>(36, 36, h.rowPtr, h.col, h.val, device());
  Csr<double> truncated, R, full;
  makeRS(json{{"eps_strong", 0.05}})->transfer_operators(A, truncated, R);
  makeRS(json{{"eps_strong", 0.05}, {"do_trunc", false}})->transfer_operators(A, full, R);
  // Truncation removes interpolation weights but never a coarse point, so the two column counts
  // agree. R from the second call is the transpose checked against full.
  EXPECT_EQ(full.getCols(), truncated.getCols());
  EXPECT_GT(full.gather(0).getNnzs(), truncated.gather(0).getNnzs());
  expectTransferPair(A, full, R);
}

QUARN_INSTANTIATE_DEVICE_SUITE(RugeStubenTransferOn);

}  // namespace
}  // namespace quarn
