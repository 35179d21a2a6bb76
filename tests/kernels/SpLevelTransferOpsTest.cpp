// SpLevelTransferOps: strong connections, the C/F splitting and the classical
// interpolation, each case written once as a table and run on cpu:0 and on the
// first (simulated) GPU through the kernels' raw views. The splitting's work
// tables are allocated at their exact sizes, so a write past them hits the
// simulator's guard page (or the sanitizer); guarded copies show it on the host.
#include "kernels/SpLevelTransferOps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/DeviceArray.h"
#include "common/DeviceFixture.h"
#include "common/GpuWork.h"
#include "common/TestDevices.h"
#include "kernels/CsrTesting.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace {

using test::csrFromRows;
using test::DeviceArray;
using test::DeviceCsr;
using test::HostCsr;

// Short names for the library's three marker values, so each case table reads as a row of U, C and
// F.
constexpr int U = kMarkerUndecided, C = kMarkerCoarse, F = kMarkerFine;
// A quiet NaN, placed among a row's couplings by the rs_connect cases.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a V from a real and an imaginary part. Non-complex types drop the imaginary part, and
// integer types truncate the real part toward zero, so -0.25 becomes 0.
template <class V>
V value(double re, double im = 0) {
  if constexpr (IsComplex<V>::value) {
    using R = RealType<V>;
    return V(static_cast<R>(re), static_cast<R>(im));
  } else {
    return static_cast<V>(re);
  }
}

// One row as (column, re, im) triples, converted to V.
struct Entry {
  // Column within the row; the entry's diagonal status depends only on whether this equals the row
  // index.
  int col;
  // im defaults to 0, so real entries are written as {col, re}.
  double re, im = 0;
};
// Converts each row's entries, in the order written, and hands them to csrFromRows. This is how
// the tables spell out unsorted rows and repeated columns. ncols is passed separately, so a matrix
// can have more columns than rows.
template <class V, class I>
HostCsr<V, I> matrixOf(I ncols, const std::vector<std::vector<Entry>>& rows) {
  std::vector<test::CsrRow<V, I>> converted;
  for (const auto& row : rows) {
    test::CsrRow<V, I> r;
    for (const Entry& e : row) r.emplace_back(static_cast<I>(e.col), value<V>(e.re, e.im));
    converted.push_back(r);
  }
  return csrFromRows<V, I>(ncols, converted);
}

// The tridiagonal [-1, 2, -1] of n rows, rows sorted.
template <class V, class I>
HostCsr<V, I> laplacian1D(int n) {
  // One entry list per row, filled left to right so each row comes out sorted. For n = 3 the rows
  // are {0:2, 1:-1}, {0:-1, 1:2, 2:-1} and {1:-1, 2:2}: seven entries.
  std::vector<std::vector<Entry>> rows(n);
  for (int i = 0; i < n; ++i) {
    if (i > 0) rows[i].push_back({i - 1, -1});
    rows[i].push_back({i, 2});
    if (i + 1 < n) rows[i].push_back({i + 1, -1});
  }
  return matrixOf<V, I>(static_cast<I>(n), rows);
}

// S's values flagging every off-diagonal entry of A as strong.
template <class V, class I>
std::vector<I> offDiagonalStrong(const HostCsr<V, I>& A) {
  // One flag per stored entry, parallel to A.col. A repeated off-diagonal column gets a flag on
  // each copy. For laplacian1D(5), 8 of the 13 entries are flagged.
  std::vector<I> s(A.col.size(), 0);
  for (I i = 0; i < A.nrows; ++i) {
    for (I p = A.ptr[i]; p < A.ptr[i + 1]; ++p) s[p] = A.col[p] != i ? 1 : 0;
  }
  return s;
}

// ---- The three operations on one device, from and to host vectors ------------------------------

template <class V, class I1, class I2>
struct Rs {
  using Ops = SpLevelTransferOps<V, I1, I2>;
  using Real = RealType<V>;

  // S values (preset to 7) and markers after rs_connect.
  struct Connected {
    // Both are read back from the device after the call.
    std::vector<I2> S, cf;
  };
  // S shares A's pattern and starts with every value at 7. Any S entry that rs_connect does not
  // write therefore still reads 7 when copied back. The markers are copied in from cf_in and back
  // out unchanged wherever the call leaves them.
  static Connected connect(const Device& d, const HostCsr<V, I2>& A, Real theta, const std::vector<I2>& cf_in) {
    DeviceCsr<V, I2> dA(d, A);
    DeviceCsr<I2, I2> dS(d, HostCsr<I2, I2>{A.nrows, A.ncols, A.ptr, A.col, std::vector<I2>(A.col.size(), 7)});
    DeviceArray<I2> cf(d, cf_in);
    Ops::rs_connect(d, dA.view(), theta, dS.view(), cf.data());
    return {dS.toHost().val, cf.toHost()};
  }

  // Markers after rs_cfsplit, with the work tables of n, n + 1, n, n and n
  // entries each followed by `guard` entries of -5 that must survive; the
  // weights come back too.
  struct Split {
    std::vector<I2> cf, weights;
  };
  static Split split(const Device& d, const HostCsr<V, I2>& A, const std::vector<I2>& strong,
                     const std::vector<I2>& cf_in, int guard = 0) {
    // Row count, which sizes every work table below.
    const size_t n = static_cast<size_t>(A.nrows);
    DeviceCsr<V, I2> dA(d, A);
    DeviceCsr<I2, I2> dS(d, HostCsr<I2, I2>{A.nrows, A.ncols, A.ptr, A.col, strong});
    DeviceArray<I2> cf(d, cf_in);
    // start is one longer than the others. Every table is filled with -5, so the last `guard`
    // entries can be checked afterwards.
    DeviceArray<I2> weights(d, n + guard, I2(-5)), start(d, n + 1 + guard, I2(-5)), size(d, n + guard, I2(-5)),
        order(d, n + guard, I2(-5)), position(d, n + guard, I2(-5));
    Ops::rs_cfsplit(d, dA.view(), dS.view(), cf.data(), weights.data(), start.data(), size.data(), order.data(),
                    position.data());
    // For each table, the trailing guard entries must still be -5. With guard 0 both sides are
    // empty, so the check always passes.
    for (const auto* table : {&weights, &start, &size, &order, &position}) {
      const std::vector<I2> all = table->toHost();
      EXPECT_EQ(std::vector<I2>(all.end() - guard, all.end()), std::vector<I2>(guard, I2(-5))) << "guard overwritten";
    }
    // The weights are trimmed back to n so the guard entries never reach the caller.
    std::vector<I2> w = weights.toHost();
    w.resize(n);
    return {cf.toHost(), w};
  }

  // Both rs_interpolation calls; cidx preset to -3, the bounds to 99.
  struct Interpolated {
    // The interpolation matrix as built, with its row pointers, columns and values.
    HostCsr<V, I2> P;
    // The coarse counter after the calls, starting from nc0.
    I2 nc;
    // Coarse index per row; rows the call never numbers keep -3.
    std::vector<I2> cidx;
    // Per-row truncation bounds; rows left untouched keep 99.
    std::vector<V> Amin, Amax;
  };
  // nc0 seeds the coarse counter, which the call advances. do_trunc and eps_trunc are passed
  // through unchanged.
  static Interpolated interpolate(const Device& d, const HostCsr<V, I2>& A, const std::vector<I2>& strong,
                                  const std::vector<I2>& cf_in, I2 nc0, I2 do_trunc, Real eps_trunc) {
    const size_t n = static_cast<size_t>(A.nrows);
    DeviceCsr<V, I2> dA(d, A);
    DeviceCsr<I2, I2> dS(d, HostCsr<I2, I2>{A.nrows, A.ncols, A.ptr, A.col, strong});
    DeviceArray<I2> cf(d, cf_in), nc(d, 1, nc0), cidx(d, n, I2(-3));
    DeviceArray<V> Amin(d, n, value<V>(99)), Amax(d, n, value<V>(99));
    // build hands the lambda a raw view of P. The lambda issues rs_interpolation on whatever view
    // it receives, so one lambda serves both the sizing call and the filling call.
    auto P = DeviceCsr<V, I2>::build(d, A.nrows, A.nrows, [&](COT_CSRRawMat<V, I2> p) {
      Ops::rs_interpolation(d, dA.view(), dS.view(), cf.data(), p, nc.data(), do_trunc, eps_trunc, cidx.data(),
                            Amin.data(), Amax.data());
    });
    // The counter is a one-element array, so its value is element 0.
    return {P->toHost(), nc.toHost()[0], cidx.toHost(), Amin.toHost(), Amax.toHost()};
  }
};

// Within a few ulps of the real type, part by part.
template <class V>
testing::AssertionResult nearValues(const std::vector<V>& got, const std::vector<V>& expected) {
  using R = RealType<V>;
  // A size mismatch fails before any element is compared.
  if (got.size() != expected.size()) return testing::AssertionFailure() << "size " << got.size();
  for (size_t k = 0; k < got.size(); ++k) {
    // Row 0 holds the result's real and imaginary parts, row 1 the expected ones, so the loop
    // below compares each part separately.
    const R parts[2][2] = {{real(got[k]), imag(got[k])}, {real(expected[k]), imag(expected[k])}};
    for (int j = 0; j < 2; ++j) {
      const double g = parts[0][j], e = parts[1][j];
      // Eight ulps, scaled by the expected magnitude once it exceeds 1. For double, an expected
      // 0.45 gets about 1.8e-15 and an expected 10 about 1.8e-14.
      const double tol = 8 * static_cast<double>(std::numeric_limits<R>::epsilon()) * std::max(1.0, std::fabs(e));
      // Written as a negated <= so that a NaN result fails instead of slipping through.
      if (!(std::fabs(g - e) <= tol)) {
        return testing::AssertionFailure() << "element " << k << " is " << got[k] << ", expected " << expected[k];
      }
    }
  }
  return testing::AssertionSuccess();
}

// ---- rs_connect ----------------------------------------------------------------------------------

// Four rows: off-diagonals all positive or zero, a diagonal only, no entries, and
// one with negative couplings whose marker is 'C' on entry. Floating and complex
// values mark the first three 'F'; integers (tolerance 0) never mark a row, and
// leave the empty row unwritten. theta 0 flags every negative off-diagonal,
// theta 1 none.
template <class P>
class RsConnectTyped : public test::TypedDeviceTest<P> {};
using ConnectValues = test::OnParityDevices<int, long, float, double, Complex<float>, Complex<double>>;
// Runs every value type on each device of the parity list, named by DeviceTypeNames.
TYPED_TEST_SUITE(RsConnectTyped, ConnectValues, test::DeviceTypeNames);

TYPED_TEST(RsConnectTyped, FineRowsAndThetaBounds) {
  using V = typename TypeParam::Value;
  // Integer values decide whether the first three rows stay undecided.
  const bool integer = std::is_integral<V>::value;
  // Row 0 has couplings 1 and 0, row 1 only its diagonal, row 2 nothing, and row 3 has diagonal 8
  // with -4, -1 and 2 stored in that order.
  const auto A = matrixOf<V, int>(4, {{{0, 4}, {1, 1}, {2, 0}}, {{1, 3}}, {}, {{3, 8}, {0, -4}, {1, -1}, {2, 2}}});
  const std::vector<int> cf_in{U, U, U, C};
  // The marker expected for rows 0 to 2.
  const int f = integer ? U : F;
  for (int theta : {0, 1}) {
    SCOPED_TRACE(theta);
    const auto got = Rs<V, int, int>::connect(this->device(), A, RealType<V>(theta), cf_in);
    EXPECT_EQ(got.cf, (std::vector<int>{f, f, f, C}));
    // Row 3's entries are (3, 8), (0, -4), (1, -1), (2, 2). At theta 0 the two negative couplings
    // are flagged and the diagonal and the 2 are not.
    const std::vector<int> row3 = theta == 0 ? std::vector<int>{0, 1, 1, 0} : std::vector<int>{0, 0, 0, 0};
    // Rows 0 to 2 hold 3 + 1 + 0 entries, all expected 0. This also shows that the preset 7 is
    // overwritten there.
    std::vector<int> S{0, 0, 0, 0};
    S.insert(S.end(), row3.begin(), row3.end());
    EXPECT_EQ(got.S, S);
  }
}

// One single-row rs_connect case.
struct ConnectCase {
  std::string name;
  std::vector<Entry> row;  // row 0; column 0 is its diagonal
  // Strength threshold passed to rs_connect.
  double theta;
  // Expected S flags, one per entry of row.
  std::vector<int> S;
  // Expected marker of the row, which always enters as U.
  int marker;
};

class RsConnect : public test::DeviceTest {
 protected:
  template <class V>
  void run(const std::vector<ConnectCase>& cases) {
    // Each case is a one-row matrix with 6 columns, enough for the columns 0 to 4 the rows use.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto A = matrixOf<V, int>(6, {c.row});
      const auto got = Rs<V, int, int>::connect(device(), A, c.theta, {U});
      EXPECT_EQ(got.S, c.S);
      EXPECT_EQ(got.cf, std::vector<int>{c.marker});
    }
  }
};

// The first case has largest coupling 1 and theta 0.25. The -0.25 sits exactly at theta times that
// coupling and is expected unflagged. In the tolerance cases, ldexp(1, -51) is about 4.44e-16,
// between the 4e-16 that leaves the row F and the 5e-16 that keeps it U.
TEST_P(RsConnect, DoubleRows) {
  run<double>({
      {"only -1 strong", {{0, 4}, {1, -1}, {2, -0.25}, {3, -0.2}, {4, 0.5}}, 0.25, {0, 1, 0, 0, 0}, U},
      {"below the tolerance", {{0, 1}, {1, -4e-16}}, 0.25, {0, 0}, F},
      {"above the tolerance", {{0, 1}, {1, -5e-16}}, 0.25, {0, 1}, U},
      {"at the tolerance", {{0, 1}, {1, -std::ldexp(1.0, -51)}}, 0.25, {0, 1}, U},
      {"NaN last", {{0, 1}, {1, -1}, {2, kNaN}}, 0.25, {0, 0, 0}, U},
      {"NaN replaced", {{0, 1}, {1, kNaN}, {2, -1}}, 0.25, {0, 0, 1}, U},
  });
}

// Complex values are ordered by real parts; the last of equal real parts gives
// a_min its imaginary part, which the modulus then sees.
TEST_P(RsConnect, ComplexRows) {
  // The last case has no negative real part at all, and the row is expected to end F.
  run<Complex<double>>({
      {"(0, 1) then (0, 0)", {{0, 4}, {1, 0, 1}, {2, 0, 0}}, 0.25, {0, 0, 0}, F},
      {"(0, 0) then (0, 1)", {{0, 4}, {1, 0, 0}, {2, 0, 1}}, 0.25, {0, 0, 0}, U},
      {"(-1, 5) then (-1, 0)", {{0, 4}, {1, -1, 5}, {2, -1, 0}}, 0.25, {0, 1, 1}, U},
      {"positive real parts", {{0, 4}, {1, 1, -3}, {2, 2, 0}}, 0.25, {0, 0, 0}, F},
  });
}
QUARN_INSTANTIATE_DEVICE_SUITE(RsConnect);

// ---- rs_cfsplit ----------------------------------------------------------------------------------

struct SplitCase {
  // Case label, shown through SCOPED_TRACE.
  std::string name;
  // The matrix is stored with double values and is reconverted for the wide run.
  HostCsr<double, int> A;
  std::vector<int> strong;  // empty: every off-diagonal entry
  // Markers given to rs_cfsplit and the markers expected after it.
  std::vector<int> cf_in, cf_out;
};

// In dense4 every row has diagonal 3 and three couplings of -1. The split marks only the last
// point C.
std::vector<SplitCase> splitCases() {
  using M = std::vector<std::vector<Entry>>;
  M full(4);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) full[i].push_back({j, i == j ? 3.0 : -1.0});
  }
  const auto dense4 = matrixOf<double, int>(4, full);
  // Row 1 repeats its neighbours: 5 entries, weight 5 on 3 points.
  const auto repeated = matrixOf<double, int>(
      3, {{{0, 2}, {1, -1}}, {{0, -1}, {0, -1}, {1, 2}, {2, -1}, {2, -1}}, {{1, -1}, {2, 2}}});
  // The expected markers show a leftover U ending C in the 1 x 1 and weight-0 cases. A row already
  // marked F on entry stays F.
  return {
      {"chain of five", laplacian1D<double, int>(5), {}, {U, U, U, U, U}, {F, C, F, C, F}},
      {"chain of four", laplacian1D<double, int>(4), {}, {U, U, U, U}, {C, F, C, F}},
      {"all fine", matrixOf<double, int>(3, {{{0, 1}}, {{1, 1}}, {{2, 1}}}), {}, {F, F, F}, {F, F, F}},
      {"weight 0 ends the loop", matrixOf<double, int>(3, {{}, {}, {{2, 1}}}), {}, {F, U, U}, {F, C, C}},
      {"tridiagonal 3 x 3", laplacian1D<double, int>(3), {}, {U, U, U}, {C, F, C}},
      {"1 x 1 undecided", matrixOf<double, int>(1, {{{0, 1}}}), {}, {U}, {C}},
      {"1 x 1 fine", matrixOf<double, int>(1, {{{0, 1}}}), {}, {F}, {F}},
      {"dense 4 x 4", dense4, {}, {U, U, U, U}, {F, F, F, C}},
      {"repeated columns", repeated, {}, {U, U, U}, {C, F, C}},
      {"no rows", matrixOf<double, int>(0, {}), {}, {}, {}},
  };
}

class RsCfSplit : public test::DeviceTest {};

TEST_P(RsCfSplit, Table) {
  for (const auto& c : splitCases()) {
    SCOPED_TRACE(c.name);
    // An empty flag list means every off-diagonal entry is strong.
    const auto strong = c.strong.empty() ? offDiagonalStrong(c.A) : c.strong;
    // Each case runs once without guards and once with 3 guard entries per work table, which must
    // come back as -5.
    for (int guard : {0, 3}) {
      const auto got = Rs<double, int, int>::split(device(), c.A, strong, c.cf_in, guard);
      EXPECT_EQ(got.cf, c.cf_out) << "guard " << guard;
    }
    // The same split with 64-bit indices and complex values (never read).
    const auto A = matrixOf<Complex<float>, long>(c.A.ncols, [&] {
      std::vector<std::vector<Entry>> rows(c.A.nrows);
      for (int i = 0; i < c.A.nrows; ++i) {
        for (int p = c.A.ptr[i]; p < c.A.ptr[i + 1]; ++p) rows[i].push_back({c.A.col[p], c.A.val[p]});
      }
      return rows;
    }());
    // The flags and markers are widened to long; the guard stays 0.
    const auto wide = Rs<Complex<float>, long, long>::split(device(), A, std::vector<long>(strong.begin(), strong.end()),
                                                            std::vector<long>(c.cf_in.begin(), c.cf_in.end()));
    EXPECT_EQ(wide.cf, std::vector<long>(c.cf_out.begin(), c.cf_out.end()));
  }
}

// The exact weights left in the weights table after the five-point chain's split. Ops uses long
// for I1 while A's indices and the markers stay int.
TEST_P(RsCfSplit, ChainOfFiveWeights) {
  const auto A = laplacian1D<float, int>(5);
  const auto got = Rs<float, long, int>::split(device(), A, offDiagonalStrong(A), {U, U, U, U, U});
  EXPECT_EQ(got.weights, (std::vector<int>{2, 4, 3, 3, 2}));
}

// A random sparse matrix of n rows with a diagonal, sorted rows and negative
// couplings of random size (some rows without off-diagonals).
HostCsr<double, int> randomMatrix(unsigned seed, int n) {
  // A fixed seed gives the same matrix on every run and device.
  std::mt19937 gen(seed);
  // Each row draws 0 to 5 extra columns. Nothing removes repeats, so a row can hold a column, or
  // its diagonal, twice.
  std::uniform_int_distribution<int> count(0, 5), column(0, n - 1);
  std::uniform_real_distribution<double> size(0.01, 2.0);
  std::vector<std::vector<Entry>> rows(n);
  for (int i = 0; i < n; ++i) {
    std::vector<int> cols{i};
    for (int k = count(gen); k > 0; --k) cols.push_back(column(gen));
    // Sorting keeps the row order ascending even with repeated columns.
    std::sort(cols.begin(), cols.end());
    // The diagonal is 4, and every other entry is a negated draw from [0.01, 2.0).
    for (int c : cols) rows[i].push_back({c, c == i ? 4.0 : -size(gen)});
  }
  return matrixOf<double, int>(n, rows);
}

// Connect and split on random matrices: every marker ends 'C' or 'F', and the
// device agrees with the host.
TEST_P(RsCfSplit, RandomMatricesEndDecided) {
  for (unsigned seed : {1u, 2u, 3u}) {
    for (int n : {7, 60, 200}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", n " << n);
      const auto A = randomMatrix(seed, n);
      // Every point starts undecided and theta is 0.25.
      const auto connected = Rs<double, int, int>::connect(device(), A, 0.25, std::vector<int>(n, U));
      // The split takes connect's flags and markers, as the kernels are chained.
      const auto got = Rs<double, int, int>::split(device(), A, connected.S, connected.cf);
      for (int m : got.cf) EXPECT_TRUE(m == C || m == F) << m;
      // Device(0, 0) runs the same connect on cpu:0 for comparison.
      const auto hostConnected = Rs<double, int, int>::connect(Device(0, 0), A, 0.25, std::vector<int>(n, U));
      EXPECT_EQ(connected.S, hostConnected.S);
      EXPECT_EQ(connected.cf, hostConnected.cf);
      // The host split gets the device's connect output, so both splits see identical input.
      const auto host = Rs<double, int, int>::split(Device(0, 0), A, connected.S, connected.cf);
      EXPECT_EQ(got.cf, host.cf);
    }
  }
}
QUARN_INSTANTIATE_DEVICE_SUITE(RsCfSplit);

// ---- rs_strong_transpose -------------------------------------------------------------------------

// Column j of S's strong entries, rows ascending, by a plain scan.
std::vector<std::vector<int>> strongColumns(const HostCsr<double, int>& A, const std::vector<int>& strong) {
  // Rows are scanned in ascending order, so each list comes out ascending. A column flagged twice
  // in one row lists that row twice.
  std::vector<std::vector<int>> lists(A.nrows);
  for (int i = 0; i < A.nrows; ++i) {
    for (int p = A.ptr[i]; p < A.ptr[i + 1]; ++p) {
      if (strong[p] != 0) lists[A.col[p]].push_back(i);
    }
  }
  return lists;
}

// Row j's column indices, in stored order.
std::vector<std::vector<int>> rowsOf(const HostCsr<int, int>& T) {
  std::vector<std::vector<int>> lists(T.nrows);
  // Each list is copied from the stored range of row j.
  for (int j = 0; j < T.nrows; ++j) lists[j].assign(T.col.begin() + T.ptr[j], T.col.begin() + T.ptr[j + 1]);
  return lists;
}

// Builds S from A's pattern and the given flags. The transpose is laid out n x n, one row per
// point.
HostCsr<int, int> strongTranspose(const Device& d, const HostCsr<double, int>& A, const std::vector<int>& strong) {
  DeviceCsr<int, int> dS(d, HostCsr<int, int>{A.nrows, A.ncols, A.ptr, A.col, strong});
  // The transpose receives the raw view of T as build supplies it.
  const auto T = DeviceCsr<int, int>::build(d, A.nrows, A.nrows, [&](COT_CSRRawMat<int, int> t) {
    SpLevelTransferOps<double, int, int>::rs_strong_transpose(d, dS.view(), t);
  });
  return T->toHost();
}

class RsStrongTranspose : public test::DeviceTest {};

// An unsymmetric pattern with weak entries: only the strong ones are listed,
// under their column, and a weak (0, 2) or a diagonal entry lists nothing.
TEST_P(RsStrongTranspose, ListsTheRowsThatDependStronglyOnEachPoint) {
  // The strong entries are row 0's column 1, row 1's columns 0 and 2, and row 2's column 0. The
  // transpose therefore lists rows 1 and 2 under 0, row 0 under 1 and row 1 under 2, giving ptr
  // {0, 2, 3, 4} and col {1, 2, 0, 1}.
  const auto A = matrixOf<double, int>(3, {{{0, 4}, {1, -1}, {2, -0.1}}, {{0, -1}, {1, 4}, {2, -1}}, {{0, -2}, {2, 4}}});
  const auto T = strongTranspose(device(), A, {0, 1, 0, 1, 0, 1, 1, 0});
  EXPECT_EQ(T.ptr, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(T.col, (std::vector<int>{1, 2, 0, 1}));
}

TEST_P(RsStrongTranspose, RandomStrengthMatchesAPlainScan) {
  for (unsigned seed : {4u, 5u}) {
    const auto A = randomMatrix(seed, 150);
    // Connect decides which entries are strong. The device transpose must list exactly the rows
    // the host scan finds.
    const auto connected = Rs<double, int, int>::connect(device(), A, 0.25, std::vector<int>(150, U));
    EXPECT_EQ(rowsOf(strongTranspose(device(), A, connected.S)), strongColumns(A, connected.S)) << "seed " << seed;
  }
}
QUARN_INSTANTIATE_DEVICE_SUITE(RsStrongTranspose);

// ---- rs_interpolation: sizing --------------------------------------------------------------------

// Row 0 is an F row whose candidates (all strong) sit in the coarse rows 1 to k,
// each holding its diagonal only.
template <class V>
HostCsr<V, int> fineRowOver(const std::vector<Entry>& row0) {
  // k is the largest column in row 0, which sets the number of coarse rows after it.
  int k = 0;
  for (const Entry& e : row0) k = std::max(k, e.col);
  std::vector<std::vector<Entry>> rows{row0};
  // Coarse row c holds only (c, 1).
  for (int c = 1; c <= k; ++c) rows.push_back({{c, 1}});
  // The matrix is square, k + 1 rows and columns. For `four` below that makes 5 rows.
  return matrixOf<V, int>(k + 1, rows);
}
// Markers for fineRowOver's matrices: row 0 F, all others C.
std::vector<int> fineThenCoarse(int n) {
  std::vector<int> cf(n, C);
  cf[0] = F;
  return cf;
}

class RsInterpolationSizing : public test::DeviceTest {};

// Coarse numbers continue from the counter's value; a leftover 'U' is an F row.
TEST_P(RsInterpolationSizing, NumberingContinuesFromTheCounter) {
  // The coarse rows 0, 2 and 4 are numbered 5, 6 and 7 from the counter's 5, which then reads 8.
  // Rows 1 and 3 each get their two neighbours, giving ptr {0, 1, 3, 4, 6, 7}.
  const auto A = laplacian1D<double, int>(5);
  const auto got =
      Rs<double, int, int>::interpolate(device(), A, offDiagonalStrong(A), {C, U, C, F, C}, 5, 1, 0.2);
  EXPECT_EQ(got.nc, 8);
  EXPECT_EQ(got.cidx, (std::vector<int>{5, -3, 6, -3, 7}));
  EXPECT_EQ(got.P.ptr, (std::vector<int>{0, 1, 3, 4, 6, 7}));
}

// One sizing case for row 0 of fineRowOver.
struct CountCase {
  std::string name;
  std::vector<Entry> row0;
  int do_trunc;
  double eps_trunc;
  // Expected entry count of P's row 0.
  int count;
  double Amin, Amax;  // read when truncating
};

TEST_P(RsInterpolationSizing, TruncationCounts) {
  // Row 0 has diagonal 10 and candidates -4, -1.5, -0.5 and 2.
  const std::vector<Entry> four{{0, 10}, {1, -4}, {2, -1.5}, {3, -0.5}, {4, 2}};
  // With eps 0.25 the bounds are 0.25 x (-4) = -1 and 0.25 x 2 = 0.5. Only -0.5 lies strictly
  // between them, so 3 entries remain. A candidate equal to a bound is dropped, as the equal, eps
  // 0 and eps 1 cases show.
  const std::vector<CountCase> cases{
      {"truncated", four, 1, 0.25, 3, -1, 0.5},
      {"untruncated", four, 0, 0.25, 4, 0, 0},
      {"equal to the bound", {{0, 10}, {1, -4}, {2, -1}}, 1, 0.25, 1, -1, 0},
      {"eps_trunc 0 drops zeros", {{0, 10}, {1, -4}, {2, 0}, {3, 2}}, 1, 0, 2, 0, 0},
      {"eps_trunc 1", four, 1, 1, 0, -4, 2},
      {"eps_trunc 1.5", four, 1, 1.5, 0, -6, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto A = fineRowOver<double>(c.row0);
    const int n = A.nrows;
    const auto got =
        Rs<double, int, int>::interpolate(device(), A, offDiagonalStrong(A), fineThenCoarse(n), 0, c.do_trunc,
                                          c.eps_trunc);
    // Row 0's entry count.
    EXPECT_EQ(got.P.ptr[1], c.count);
    // Every coarse row adds one entry, so the total is count + (n - 1).
    EXPECT_EQ(got.P.ptr[n], c.count + n - 1);
    // The counter starts at 0 and numbers the n - 1 coarse rows.
    EXPECT_EQ(got.nc, n - 1);
    // Without truncation the bounds are never written and keep their preset 99.
    EXPECT_EQ(got.Amin[0], c.do_trunc ? c.Amin : 99.0);
    EXPECT_EQ(got.Amax[0], c.do_trunc ? c.Amax : 99.0);
    EXPECT_EQ(got.Amin[1], 99.0) << "coarse rows keep their bounds";
  }
}

TEST_P(RsInterpolationSizing, ComplexBounds) {
  using V = Complex<double>;
  // Candidates (-2, 1), (-2, 5) and (1, 0) with eps 0.5. The lower bound is half of (-2, 5), the
  // last of the equal real parts, and the upper bound is half of (1, 0). All three candidates are
  // kept.
  const auto A = fineRowOver<V>({{0, 10}, {1, -2, 1}, {2, -2, 5}, {3, 1, 0}});
  const auto got = Rs<V, long, int>::interpolate(device(), A, offDiagonalStrong(A), fineThenCoarse(4), 0, 1, 0.5);
  EXPECT_EQ(got.P.ptr[1], 3);
  EXPECT_TRUE(test::sameValues(std::vector<V>{got.Amin[0], got.Amax[0]}, {V(-1, 2.5), V(0.5, 0)}));
}

// n = 0 writes row-start entry 0 only; a view with one of P's entry arrays null
// makes a sizing call, which leaves that array alone.
TEST_P(RsInterpolationSizing, EmptyMatrixAndHalfViews) {
  using Ops = SpLevelTransferOps<double, int, int>;
  const Device& d = device();
  // The row array and the columns are preset to -7 and the counter to 4, so any write by the call
  // shows.
  DeviceArray<int> ptr(d, 2, -7), nc(d, 1, 4), col(d, 3, -7), none(d, 1, 0);
  DeviceArray<double> val(d, 3, 99.0), bound(d, 1, 99.0);
  // A view with no rows whose two row arrays are ptr and ptr + 1. The same view is passed as both
  // A and P.
  const COT_CSRRawMat<double, int> empty{0, 0, 0, ptr.data(), ptr.data() + 1, nullptr, nullptr};
  const COT_CSRRawMat<int, int> emptyS{0, 0, 0, ptr.data(), ptr.data() + 1, nullptr, nullptr};
  Ops::rs_interpolation(d, empty, emptyS, none.data(), empty, nc.data(), 1, 0.2, none.data(), bound.data(),
                        bound.data());
  EXPECT_EQ(ptr.toHost(), (std::vector<int>{0, -7}));
  EXPECT_EQ(nc.toHost(), std::vector<int>{4});

  // With markers C, F, C, the F row gets both neighbours, so each sizing call writes {0, 1, 3, 4}.
  const auto A = laplacian1D<double, int>(3);
  DeviceCsr<double, int> dA(d, A);
  DeviceCsr<int, int> dS(d, HostCsr<int, int>{3, 3, A.ptr, A.col, offDiagonalStrong(A)});
  DeviceArray<int> cf(d, std::vector<int>{C, F, C}), cidx(d, 3, -3), ptr3(d, 4, -7);
  DeviceArray<double> lo(d, 3, 99.0), hi(d, 3, 99.0);
  // The first pass gives P values but no columns, the second columns but no values. Each is
  // expected to be a sizing call.
  for (int half = 0; half < 2; ++half) {
    const COT_CSRRawMat<double, int> P{3, 3, 0, ptr3.data(), ptr3.data() + 1, half ? col.data() : nullptr,
                                       half ? nullptr : val.data()};
    Ops::rs_interpolation(d, dA.view(), dS.view(), cf.data(), P, nc.data(), 0, 0.2, cidx.data(), lo.data(),
                          hi.data());
    EXPECT_EQ(ptr3.toHost(), (std::vector<int>{0, 1, 3, 4}));
  }
  // Each of the two sizing calls numbers both coarse rows, so the counter goes 4, 6, 8.
  EXPECT_EQ(nc.toHost(), std::vector<int>{8});
  EXPECT_EQ(col.toHost(), std::vector<int>(3, -7));
  EXPECT_EQ(val.toHost(), std::vector<double>(3, 99.0));
}
QUARN_INSTANTIATE_DEVICE_SUITE(RsInterpolationSizing);

// ---- rs_interpolation: filling -------------------------------------------------------------------

// One F row (row 0) over coarse rows; strong[k] flags its candidates (the
// diagonal is never one). The coarse rows come out as (cidx, 1).
struct FillCase {
  // Case label, shown through SCOPED_TRACE.
  std::string name;
  std::vector<Entry> row0;
  std::vector<int> strong;  // over row 0's entries
  // Truncation switch passed to rs_interpolation.
  int do_trunc;
  // Truncation factor passed to rs_interpolation.
  double eps_trunc;
  std::vector<int> cols;  // row 0 of P
  std::vector<Entry> values;  // col unused
};

class RsInterpolationFill : public test::DeviceTest {
 protected:
  template <class V>
  void run(const std::vector<FillCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto A = fineRowOver<V>(c.row0);
      const int n = A.nrows;
      // The caller gives flags for row 0 only. The coarse rows' diagonals are padded with 0.
      std::vector<int> strong(c.strong);
      strong.resize(A.col.size(), 0);
      const auto got =
          Rs<V, int, int>::interpolate(device(), A, strong, fineThenCoarse(n), 0, c.do_trunc, c.eps_trunc);
      // Number of entries expected in P's row 0.
      const int k = static_cast<int>(c.cols.size());
      std::vector<int> cols(c.cols);
      std::vector<V> values;
      for (const Entry& e : c.values) values.push_back(value<V>(e.re, e.im));
      // Coarse row r is numbered r - 1 from the counter's 0, and its single value is 1.
      for (int r = 1; r < n; ++r) {
        cols.push_back(r - 1);
        values.push_back(value<V>(1));
      }
      EXPECT_EQ(got.P.ptr[1], k);
      EXPECT_EQ(got.P.col, cols);
      EXPECT_TRUE(nearValues(got.P.val, values));
    }
  }
};

TEST_P(RsInterpolationFill, DoubleRows) {
  // The expected values fit w = -alpha a_ij / a_ii, where alpha is the sum of the negative
  // couplings over the sum of the kept strong ones. For the plain case, -(-2 / -1)(-1) / 4 = 0.5.
  // In lumping, the weak +1 joins the diagonal: -(-2) / 5 = 0.4. In truncation, alpha = -4.5 / -4,
  // giving 0.45. The negative diagonal yields the same 0.5.
  run<double>({
      {"plain", {{0, 4}, {1, -1}, {2, -1}}, {0, 1, 0}, 0, 0, {0}, {{0, 0.5}}},
      {"negative diagonal", {{0, -4}, {1, -1}, {2, -1}}, {0, 1, 0}, 0, 0, {0}, {{0, 0.5}}},
      {"lumping", {{0, 4}, {1, -2}, {2, 1}}, {0, 1, 0}, 0, 0, {0}, {{0, 0.4}}},
      {"mixed signs", {{0, 4}, {1, -2}, {2, 1}}, {0, 1, 1}, 0, 0, {0, 1}, {{0, 0.5}, {0, -0.25}}},
      {"truncation", {{0, 10}, {1, -4}, {2, -0.5}}, {0, 1, 1}, 1, 0.25, {0}, {{0, 0.45}}},
      {"candidate at the bound", {{0, 10}, {1, -4}, {2, -1}}, {0, 1, 1}, 1, 0.25, {0}, {{0, 0.5}}},
      {"zero diagonal", {{1, -1}, {2, -1}}, {1, 0}, 0, 0, {0}, {{0, 0}}},
      {"no candidate", {{0, 4}, {1, -1}}, {0, 0}, 0, 0, {}, {}},
  });
}

TEST_P(RsInterpolationFill, ComplexAndIntegerRows) {
  // alpha = -|(-1, 5)| / (4 |(-1, 5)|): the written value is (-0.25) (-1, 5).
  run<Complex<double>>({{"(-1, 5)", {{0, 4}, {1, -1, 5}}, {0, 1}, 0, 0, {0}, {{0, 0.25, -1.25}}}});
  // In integers, the 0.5 of the plain double case becomes 0.
  run<int>({
      {"truncating division", {{0, 4}, {1, -1}, {2, -1}}, {0, 1, 0}, 0, 0, {0}, {{0, 0}}},
      {"zero diagonal", {{1, -1}, {2, -1}}, {1, 0}, 0, 0, {0}, {{0, 0}}},
  });
}

// On random matrices the filling writes exactly the slots the sizing laid out
// (none keeps the preset column), and the device agrees with the host.
TEST_P(RsInterpolationFill, RandomMatricesFillTheSizedSlots) {
  for (unsigned seed : {4u, 5u}) {
    for (int trunc : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", trunc " << trunc);
      const int n = 150;
      // The seeds 4 and 5 are also used by the transpose test.
      const auto A = randomMatrix(seed, n);
      const auto connected = Rs<double, int, int>::connect(device(), A, 0.25, std::vector<int>(n, U));
      // Only the split's markers are kept; its weights are not needed here.
      const auto cf = Rs<double, int, int>::split(device(), A, connected.S, connected.cf).cf;
      const auto got = Rs<double, int, int>::interpolate(device(), A, connected.S, cf, 0, trunc, 0.2);
      // A negative column would be a slot the filling never wrote.
      for (int c : got.P.col) EXPECT_GE(c, 0);
      for (double v : got.P.val) EXPECT_TRUE(std::isfinite(v));
      // The host run gets the same flags and markers, so the two P must match entry for entry.
      const auto host = Rs<double, int, int>::interpolate(Device(0, 0), A, connected.S, cf, 0, trunc, 0.2);
      EXPECT_TRUE(test::sameCsr(got.P, host.P));
    }
  }
}
QUARN_INSTANTIATE_DEVICE_SUITE(RsInterpolationFill);

// ---- The three operations in a row ---------------------------------------------------------------

class RsChain : public test::DeviceTest {};

TEST_P(RsChain, Laplacian1D) {
  using R = Rs<double, long, long>;
  // The chain of five with long indices throughout.
  const auto A = laplacian1D<double, long>(5);
  const auto connected = R::connect(device(), A, 0.25, std::vector<long>(5, U));
  const auto split = R::split(device(), A, connected.S, connected.cf);
  EXPECT_EQ(split.cf, (std::vector<long>{F, C, F, C, F}));
  // Points 0, 2 and 4 are F and points 1 and 3 are C. Each F point takes 0.5 from each coarse
  // neighbour, for example row 0's -(-1) / 2. Each C point maps to its own number with weight 1.
  const auto got = R::interpolate(device(), A, connected.S, split.cf, 0, 1, 0.2);
  EXPECT_EQ(got.nc, 2);
  EXPECT_EQ(got.P.ptr, (std::vector<long>{0, 1, 2, 4, 5, 6}));
  EXPECT_EQ(got.P.col, (std::vector<long>{0, 0, 0, 1, 1, 1}));
  EXPECT_TRUE(test::sameValues(got.P.val, {0.5, 1.0, 0.5, 0.5, 1.0, 0.5}));
}
QUARN_INSTANTIATE_DEVICE_SUITE(RsChain);

// ---- Launch shapes and fatal checks --------------------------------------------------------------

TEST(RsLaunches, OneLaunchPerStep) {
  // The launch counts need a GPU that counts its work; otherwise the test is skipped.
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  const Device gpu(1, 0);
  if (!test::countsGpuWork(gpu)) GTEST_SKIP() << "no launch counters";
  using Ops = SpLevelTransferOps<double, int, int>;
  const int n = 1000;
  const auto A = laplacian1D<double, int>(n);
  DeviceCsr<double, int> dA(gpu, A);
  // All S flags are 0; only the launch shapes are checked here.
  DeviceCsr<int, int> dS(gpu, HostCsr<int, int>{n, n, A.ptr, A.col, std::vector<int>(A.col.size(), 0)});
  DeviceArray<int> cf(gpu, n, U), w(gpu, n), start(gpu, n + 1), size(gpu, n), order(gpu, n), position(gpu, n);
  // col and val hold 2n entries, at least the two per row a chain's P can have.
  DeviceArray<int> nc(gpu, 1, 0), cidx(gpu, n), ptr(gpu, n + 1), col(gpu, 2 * n);
  DeviceArray<double> lo(gpu, n), hi(gpu, n), val(gpu, 2 * n);

  test::resetGpuWork();
  Ops::rs_connect(gpu, dA.view(), 0.25, dS.view(), cf.data());
  EXPECT_EQ(test::gpuWork().launches, 1);
#if defined(QUARN_GPU_SIM)
  EXPECT_EQ(gpusim::lastLaunch().grid.x, 2u);
#endif
  test::resetGpuWork();
  Ops::rs_cfsplit(gpu, dA.view(), dS.view(), cf.data(), w.data(), start.data(), size.data(), order.data(),
                  position.data());
  EXPECT_EQ(test::gpuWork().launches, 1);
  EXPECT_EQ(test::gpuWork().syncs, 1);
#if defined(QUARN_GPU_SIM)
  EXPECT_EQ(gpusim::lastLaunch().grid.x, 1u);
  EXPECT_EQ(gpusim::lastLaunch().block.x, 512u);
#endif
  // A view with only a row-start array and null entry arrays, reusing start.
  COT_CSRRawMat<int, int> T{n, n, 0, start.data(), start.data() + 1, nullptr, nullptr};
  test::resetGpuWork();
  Ops::rs_strong_transpose(gpu, dS.view(), T);
  EXPECT_EQ(test::gpuWork().launches, 1);
#if defined(QUARN_GPU_SIM)
  EXPECT_EQ(gpusim::lastLaunch().grid.x, 1u) << "the transpose is a single task";
#endif
  // P's entry arrays are null here, so this call only sizes P.
  COT_CSRRawMat<double, int> P{n, n, 0, ptr.data(), ptr.data() + 1, nullptr, nullptr};
  test::resetGpuWork();
  Ops::rs_interpolation(gpu, dA.view(), dS.view(), cf.data(), P, nc.data(), 1, 0.2, cidx.data(), lo.data(),
                        hi.data());
  // The sizing call takes three launches, each followed by a sync.
  EXPECT_EQ(test::gpuWork().launches, 3);
  EXPECT_EQ(test::gpuWork().syncs, 3);
#if defined(QUARN_GPU_SIM)
  EXPECT_EQ(gpusim::lastLaunch().grid.x, 1u) << "the running sum is a single task";
#endif
  // Giving P its entry arrays turns the next call into the filling call, which takes one launch.
  P.col = col.data();
  P.val = val.data();
  test::resetGpuWork();
  Ops::rs_interpolation(gpu, dA.view(), dS.view(), cf.data(), P, nc.data(), 1, 0.2, cidx.data(), lo.data(),
                        hi.data());
  EXPECT_EQ(test::gpuWork().launches, 1);
#if defined(QUARN_GPU_SIM)
  EXPECT_EQ(gpusim::lastLaunch().grid.x, 2u);
#endif
}

TEST(RsLevelTransferOpsDeathTest, NullRowStartAndMissingGpu) {
  using Ops = SpLevelTransferOps<float, long, int>;
  // Two points; the matrix has 4 entries.
  auto A = laplacian1D<float, int>(2);
  // The second row array is null.
  const COT_CSRRawMat<float, int> a{2, 2, 4, A.ptr.data(), nullptr, A.col.data(), A.val.data()};
  std::vector<int> strong(4, 1), cf{C, F}, cidx(2), nc{0};
  std::vector<float> bound(2);
  // S shares A's row-start and column arrays, with every entry flagged strong.
  const COT_CSRRawMat<int, int> s{2, 2, 4, a.row_begin, nullptr, a.col, strong.data()};
  // P has no arrays at all, which the sizing call must refuse.
  const COT_CSRRawMat<float, int> P{2, 2, 0, nullptr, nullptr, nullptr, nullptr};
  EXPECT_DEATH(Ops::rs_interpolation(Device(0, 0), a, s, cf.data(), P, nc.data(), 1, 0.2f, cidx.data(),
                                     bound.data(), bound.data()),
               "rs_interpolation: the sizing call needs P's row-start array");

  // The rest needs a GPU.
  if (!test::haveGpu()) return;
  // The marker array is allocated on the GPU before finalize.
  DeviceArray<int> markers(Device(1, 0), 2, U);
  // After Device::finalize, connect on cuda:0 is expected to die. The death test reads standard
  // error, so standard output is redirected there first.
  EXPECT_DEATH(
      {
        dup2(2, 1);  // the lookup's line goes to standard output
        Device::finalize();
        Ops::rs_connect(Device(1, 0), a, 0.25f, s, markers.data());
      },
      "can not get dev info for: cuda\n(.|\n)*no execution space for cuda:0");
}

}  // namespace
}  // namespace quarn
