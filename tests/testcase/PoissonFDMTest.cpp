/*
 * Tests the "PoissonFDM" problem, which builds a finite-difference system A, x, b on an N x N
 * grid, or an N x N x N grid when dim is 3, from the JSON keys N, dim and device. The typed suite
 * checks the full 3 x 3 square on the fixture's devices for real and complex values. The plain
 * tests check sizes and entry counts against closed forms, the order of log lines, that x nearly
 * solves A x = b on interior rows, that instances with other index and value types agree, and that
 * repeated generate calls replace the handles. The creator tests cover defaults, lenient JSON
 * reading and the messages for refused values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/DeviceFixture.h"
#include "common/LogCapture.h"
#include "testcase/TestCaseTesting.h"

namespace quarn {
namespace test {
namespace {

using json = nlohmann::json;
using testing::HasSubstr;

constexpr double kHalfInvPi2 = 0.05066059182116889;  // 1 / (2 pi^2)

template <class V, class G = long>
std::shared_ptr<Problem<V, G>> poisson(const json& params) {
  return makeProblem<V, G>("PoissonFDM", params);
}

// ---- The N = 3 square, on every device and both value types -----------------

template <class P>
class PoissonOnDevices : public TypedDeviceTest<P> {};
using PoissonValues = OnParityDevices<double, Complex<double>>;
TYPED_TEST_SUITE(PoissonOnDevices, PoissonValues, DeviceTypeNames);

TYPED_TEST(PoissonOnDevices, ThreeByThreeSquareIsTheFivePointStencil) {
  using V = typename TypeParam::Value;
  const Device device = this->device();
  // With N = 3 the grid spacing fits h = 1/2, and 1/h^2 = 4 gives the diagonal 4 * 4 = 16 and
  // off-diagonal -4 checked below. Row m is point i = m % 3, j = m / 3.
  const auto problem = poisson<V>({{"N", 3}, {"dim", 2}, {"device", device.getString()}});
  ParCSRMatrixT<V, long, int> A;
  ParMatrixT<V, long, int> x, b;
  problem->generate(A, x, b);
  EXPECT_EQ(A.getDevice(), device);
  EXPECT_EQ(x.getDevice(), device);
  EXPECT_EQ(b.getDevice(), device);
  ASSERT_EQ(A.getRows(), 9);
  ASSERT_EQ(A.getCols(), 9);
  // 9 rows of 5 entries lose one entry per missing neighbour, 4 * 3 = 12 in all, which gives 45 -
  // 12 = 33.
  ASSERT_EQ(A.getNnzs(), 33);

  // Every row holds 16 on the diagonal and -4 for each neighbour inside the grid.
  const std::vector<std::vector<int>> columns = {{0, 1, 3},    {0, 1, 2, 4}, {1, 2, 5},    {0, 3, 4, 6}, {1, 3, 4, 5, 7},
                                                 {2, 4, 5, 8}, {3, 6, 7},    {4, 6, 7, 8}, {5, 7, 8}};
  HostCsr<V> expected;
  expected.rowPtr.push_back(0);
  for (int row = 0; row < 9; ++row) {
    for (int col : columns[row]) {
      expected.col.push_back(col);
      expected.val.push_back(val<V>(col == row ? 16 : -4));
    }
    expected.rowPtr.push_back(static_cast<int>(expected.col.size()));
  }
  EXPECT_EQ(host(A.getLocalMatrix(0)), expected);

  const std::vector<V> xs = valuesOf(x), bs = valuesOf(b);
  ASSERT_EQ(xs.size(), 9u);
  ASSERT_EQ(bs.size(), 9u);
  // The values fit b = sin(pi i h) sin(pi j h) and x = b / (2 pi^2). At the centre i = j = 1 both
  // sines are sin(pi/2) = 1, so b is 1 and x is kHalfInvPi2.
  EXPECT_EQ(bs[4], val<V>(1));
  EXPECT_EQ(xs[4], val<V>(kHalfInvPi2));
  for (int m : {0, 1, 2, 3, 6}) {  // i = 0 or j = 0
    EXPECT_EQ(bs[m], val<V>(0)) << m;
    EXPECT_EQ(xs[m], val<V>(0)) << m;
  }
  for (int m : {5, 7, 8}) {  // i = 2 or j = 2: sin(pi) is tiny, not zero
    EXPECT_GT(abs(bs[m]), 0) << m;
    EXPECT_LT(abs(bs[m]), 1e-15) << m;
    EXPECT_GT(abs(xs[m]), 0) << m;
  }
}

// ---- Sizes, entry counts and the log ----------------------------------------

TEST(PoissonFDM, EntryCountsMatchTheGridAndTheNnzLine) {
  struct Case {
    int N, dim;
    long rows, nnz;
  };
  // Sizes span both dims, from the smallest accepted N = 2 up to 16.
  for (const Case& c : {Case{2, 2, 4, 12}, Case{5, 2, 25, 105}, Case{16, 2, 256, 1216}, Case{2, 3, 8, 32},
                        Case{4, 3, 64, 352}, Case{16, 3, 4096, 27136}}) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " dim " + std::to_string(c.dim));
    // Each point holds 2 dim + 1 entries, less one for each neighbour past an edge. In 2D each of
    // the 4 sides loses N entries, so N = 5 gives 125 - 20 = 105. In 3D the 6 faces lose N^2 each,
    // so N = 2 gives 56 - 24 = 32.
    EXPECT_EQ(c.nnz, c.dim == 3 ? 7L * c.N * c.N * c.N - 6L * c.N * c.N : 5L * c.N * c.N - 4L * c.N);
    const auto problem = poisson<double>({{"N", c.N}, {"dim", c.dim}});
    LogCapture log;
    const HostSystem<double> s = generated(*problem);
    EXPECT_EQ(s.rows, c.rows);
    EXPECT_EQ(s.cols, c.rows);
    EXPECT_EQ(s.xRows, c.rows);
    EXPECT_EQ(s.bRows, c.rows);
    EXPECT_EQ(static_cast<long>(s.A.val.size()), c.nnz);
    const std::vector<std::string> lines = problemLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Begin assembling poission A and b, size " + std::to_string(c.rows) + "x" +
                                 std::to_string(c.rows));
    // The first line carries the size and the last line the entry count, whatever lines come
    // between.
    EXPECT_EQ(lines.back(), "A nnz " + std::to_string(c.nnz));
  }
}

TEST(PoissonFDM, LogsItsStepsInOrder) {
  const auto problem = poisson<double>({{"N", 3}});
  LogCapture log;
  generated(*problem);
  EXPECT_EQ(problemLines(log),
            (std::vector<std::string>{"Begin assembling poission A and b, size 9x9", "finish add values to A",
                                      "finish assemble to A", "finish add values to b", "finish assemble to b",
                                      "End assembling poisson A and b", "A nnz 33"}));
}

// ---- The reference solution ----------------------------------------------------

// ||A x - b|| / ||b|| over the rows whose grid point is inside the domain.
double interiorResidual(const HostSystem<double>& s, int N, int dim) {
  // A 2D grid has one layer, so k is always 0 and the k test below is switched off.
  const int nz = dim == 3 ? N : 1;
  double r2 = 0, b2 = 0;
  for (int m = 0; m < s.rows; ++m) {
    // Row m is point i + N j + N^2 k, the same ordering the 3 x 3 test uses.
    const int i = m % N, j = (m / N) % N, k = m / (N * N);
    const bool boundary = i == 0 || i == N - 1 || j == 0 || j == N - 1 || (nz > 1 && (k == 0 || k == nz - 1));
    if (boundary) continue;
    double ax = 0;
    for (int e = s.A.rowPtr[m]; e < s.A.rowPtr[m + 1]; ++e) ax += s.A.val[e] * s.x[s.A.col[e]];
    r2 += (ax - s.b[m]) * (ax - s.b[m]);
    b2 += s.b[m] * s.b[m];
  }
  // With no interior rows, as for N = 2, both sums stay 0 and the result is 0/0, so callers need N
  // of at least 3.
  return std::sqrt(r2 / b2);
}

TEST(PoissonFDM, ReferenceSolvesTheSystemOnInteriorRows) {
  for (int dim : {2, 3}) {
    const HostSystem<double> s = generated(*poisson<double>({{"N", 16}, {"dim", dim}}));
    // The bound leaves room for the stencil's discretisation error on 16 points per side, since x
    // is not expected to solve the system exactly.
    EXPECT_LT(interiorResidual(s, 16, dim), 1e-2) << "dim " << dim;
  }
}

// ---- Instances and repeated calls -------------------------------------------------

TEST(PoissonFDM, IndexAndValueInstancesGiveTheSameSystem) {
  const json params = {{"N", 4}, {"dim", 3}};
  const HostSystem<double> real = generated(*poisson<double, long>(params));
  // long and int global indices must give equal host systems.
  EXPECT_EQ(generated(*poisson<double, int>(params)), real);
  for (const HostSystem<Complex<double>>& complex :
       {generated(*poisson<Complex<double>, long>(params)), generated(*poisson<Complex<double>, int>(params))}) {
    // Only the real parts are copied into a double system to compare with real, and the imaginary
    // parts are checked to be 0 below.
    HostSystem<double> re{complex.rows, complex.cols, {complex.A.rowPtr, complex.A.col, {}}, complex.xRows,
                          complex.bRows};
    for (const auto& v : complex.A.val) re.A.val.push_back(v.re);
    for (const auto& v : complex.x) re.x.push_back(v.re);
    for (const auto& v : complex.b) re.b.push_back(v.re);
    EXPECT_EQ(re, real);
    for (const auto* values : {&complex.A.val, &complex.x, &complex.b}) {
      for (const auto& v : *values) EXPECT_EQ(v.im, 0);
    }
  }
}

TEST(PoissonFDM, OtherDimensionsGiveTheSquare) {
  const HostSystem<double> square = generated(*poisson<double>({{"N", 3}, {"dim", 2}}));
  // A dim other than 3, including 1, 0 and negative values, builds the same 2D square.
  for (int dim : {5, 1, 0, -3}) {
    EXPECT_EQ(generated(*poisson<double>({{"N", 3}, {"dim", dim}})), square) << "dim " << dim;
  }
}

TEST(PoissonFDM, EachCallReplacesTheHandlesWithTheSameSystem) {
  const auto problem = poisson<double>({{"N", 4}});
  // Handles holding other matrices, shared with copies the caller keeps.
  auto A = makeParCsr<ParCSRMatrixT<double, long, int>>(1, 1, {0, 1}, {0}, {7.0});
  auto x = makeParMatrix<ParMatrixT<double, long, int>>(2, 1, {1.0, 2.0});
  auto b = x;
  const auto oldA = A;
  const auto oldX = x;
  problem->generate(A, x, b);
  const HostSystem<double> first = hostSystem(A, x, b);
  problem->generate(A, x, b);
  EXPECT_EQ(hostSystem(A, x, b), first);
  EXPECT_EQ(first.rows, 16);
  EXPECT_EQ(first.xRows, 16);
  EXPECT_EQ(first.bRows, 16);
  // The copies still see what they held.
  EXPECT_EQ(oldA.getRows(), 1);
  // Because these copies still hold the old data, generate must give the handles new objects
  // rather than write into the storage they shared.
  EXPECT_EQ(valuesOf(oldX), (std::vector<double>{1.0, 2.0}));
}

// ---- The creator ---------------------------------------------------------------

TEST(PoissonFDMCreator, ReadsItsKeys) {
  struct Case {
    json params;
    int dim, N;
    Device device;
  };
  const std::vector<Case> cases = {
      {json(), 2, 100, Device(0, 0)},
      {json(7), 2, 100, Device(0, 0)},
      {json::array({1, 2}), 2, 100, Device(0, 0)},
      {{{"N", 4.7}}, 2, 4, Device(0, 0)},
      {{{"dim", true}}, 1, 100, Device(0, 0)},
      {{{"dim", 3}, {"N", 1290}}, 3, 1290, Device(0, 0)},
      {{{"N", 46340}}, 2, 46340, Device(0, 0)},
      {{{"device", ""}, {"unknown", "x"}}, 2, 100, Device(0, 0)},
      {{{"device", "gpu:1"}}, 2, 100, Device(0, 0)},  // unknown kind: cpu:0 after the parser's line
      {{{"device", "cpu"}}, 2, 100, Device(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const auto problem = std::dynamic_pointer_cast<PoissonFDM_T<double, long, int>>(poisson<double>(c.params));
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->dim, c.dim);
    EXPECT_EQ(problem->N, c.N);
    EXPECT_EQ(problem->device, c.device);
    EXPECT_EQ(problem->myrank, 0);
    EXPECT_EQ(problem->nprocs, 1);
    EXPECT_EQ(problem->comm, 0x44000000);
  }
}

TEST(PoissonFDMCreator, RefusesBadValuesNamingThem) {
  struct Case {
    json params;
    std::vector<std::string> words;  // in the message
  };
  const std::vector<Case> invalid = {
      {{{"N", 4294967299LL}}, {"\"N\"", "4294967299"}},
      {{{"N", 1}}, {"\"N\"", "1"}},
      {{{"N", 0}}, {"\"N\"", "0"}},
      {{{"N", -5}, {"dim", 3}}, {"\"N\"", "-5"}},
      {{{"N", true}}, {"\"N\"", "1"}},
      {{{"N", 1291}, {"dim", 3}}, {"\"N\"", "1291", "\"dim\"", "3", "2151685171"}},
      {{{"N", 46341}}, {"\"N\"", "46341", "\"dim\"", "2147488281"}},
      {{{"N", 2147483647}, {"dim", 3}}, {"\"N\"", "9903520300447984150353281023"}},
      {{{"device", "cuda:3"}}, {"\"device\"", "cuda:3"}},
      {{{"device", "cuda:-1"}}, {"\"device\"", "cuda:-1"}},
      {{{"device", "hip"}}, {"\"device\"", "hip:0"}},
      {{{"device", "cuda:x"}}, {"stoi"}},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.params.dump());
    try {
      poisson<double>(c.params);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      for (const std::string& word : c.words) EXPECT_THAT(e.what(), HasSubstr(word));
    }
  }
  // Wrong JSON types, such as a string N, a null dim or a numeric device, throw nlohmann's type
  // error 302 instead of std::invalid_argument.
  for (const json& params : {json{{"N", "3"}}, json{{"dim", nullptr}}, json{{"device", 0}}}) {
    SCOPED_TRACE(params.dump());
    try {
      poisson<double>(params);
      ADD_FAILURE() << "no exception";
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, 302);
    }
  }
}

TEST(PoissonFDMCreator, TakesAListedGpu) {
  // A listed GPU is accepted only where one exists, so the test is skipped elsewhere.
  if (!haveGpu()) GTEST_SKIP() << "no GPU in this run";
  const auto problem = std::dynamic_pointer_cast<PoissonFDM_T<double, int, int>>(
      poisson<double, int>({{"device", "cuda:0"}, {"N", 3}}));
  ASSERT_NE(problem, nullptr);
  // "cuda:0" is read as Device(1, 0) with the name "cuda", whereas the cpu strings above give
  // Device(0, 0).
  EXPECT_EQ(problem->device, Device(1, 0));
  EXPECT_EQ(problem->device.name, "cuda");
}

}  // namespace
}  // namespace test
}  // namespace quarn
