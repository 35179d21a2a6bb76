// SpBlasOps SOR sweeps: a local matrix (sor) and column blocks (par_sor), each a
// single task, on cpu:0 and on the first (simulated) GPU. The worked cases are
// dyadic, so every backend gives them exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <unistd.h>

#include "common/DeviceArray.h"
#include "common/GpuWork.h"
#include "common/TestDevices.h"
#include "kernels/CsrTesting.h"
#include "kernels/Preamble.h"
#include "kernels/SpBlasOps.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace {

using FloatingPairs = testing::Types<Pair<float, int>, Pair<double, int>, Pair<Complex<float>, int>,
                                     Pair<Complex<double>, int>, Pair<float, long>, Pair<double, long>,
                                     Pair<Complex<float>, long>, Pair<Complex<double>, long>>;

// One sweep case: a matrix (for par_sor one or two views), the vectors and the
// expected iterate.
struct SweepCase {
  const char* name;
  double omega;
  int forward;
  std::vector<long> order;  // empty: none
  std::vector<double> b, x, expected;
};

template <class P>
class SweepEveryFloatingPair : public testing::Test {
 protected:
  using V = typename P::Value;
  using I = typename P::Index;
  using Ops = SpBlasOps<V, I>;
  using Row = test::CsrRow<V, I>;
  using View = COT_SpMVCSRRawMat<V, I>;

  // Runs f(device, matrix, b, x, order) on every device and compares x.
  template <class Run>
  static void runCases(const HostCsr<V, I>& m, const std::vector<SweepCase>& cases, const Run& run) {
    for (const Device& device : test::parityDevices()) {
      DeviceCsr<V, I> A(device, m);
      for (const SweepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << device.getString() << " " << c.name);
        std::vector<I> order(c.order.begin(), c.order.end());
        DeviceArray<V> b(device, smallValues<V>(c.b)), x(device, smallValues<V>(c.x));
        DeviceArray<I> dorder(device, order.empty() ? std::vector<I>{0} : order);
        run(device, A, b.data(), x.data(), order.empty() ? nullptr : dorder.data(), c);
        EXPECT_TRUE(sameValues(x.toHost(), smallValues<V>(c.expected)));
      }
    }
  }

  // The case's omega in V.
  static V omega(const SweepCase& c) { return V(static_cast<RealType<V>>(c.omega)); }

  // The cases run through sor over the whole matrix.
  static void runSorCases(const HostCsr<V, I>& m, const std::vector<SweepCase>& cases) {
    runCases(m, cases, [](const Device& d, DeviceCsr<V, I>& A, V* b, V* x, I* order, const SweepCase& c) {
      Ops::sor(d, A.nrows(), A.ncols(), A.ptr(), A.col(), A.val(), b, x, omega(c), c.forward, order);
    });
  }
};
TYPED_TEST_SUITE(SweepEveryFloatingPair, FloatingPairs);

TYPED_TEST(SweepEveryFloatingPair, SorWorkedCases) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Row = typename TestFixture::Row;
  // [[2, 1, 0], [1, 2, 0], [0, 0, 1]]; row 2 holds its diagonal last.
  const HostCsr<V, I> m = csrFromRows<V, I>(3, {Row{{1, V(1)}, {0, V(2)}}, Row{{0, V(1)}, {1, V(2)}}, Row{{2, V(1)}}});
  const std::vector<SweepCase> cases = {
      {"forward", 1, 1, {}, {3, 3, 3}, {0, 0, 0}, {1.5, 0.75, 3}},
      {"backward", 1, 0, {}, {3, 3, 3}, {0, 0, 0}, {0.75, 1.5, 3}},
      {"omega 0.5", 0.5, 1, {}, {3, 3, 3}, {0, 0, 0}, {0.75, 0.5625, 1.5}},
      {"order forward", 1, 1, {1, -1, 0}, {3, 3, 3}, {0, 0, 0}, {0.75, 1.5, 0}},
      {"order backward", 1, 0, {1, -1, 0}, {3, 3, 3}, {0, 0, 0}, {1.5, 0.75, 0}},
      {"all skipped", 1, 1, {-1, -1, -1}, {3, 3, 3}, {1, 2, 4}, {1, 2, 4}},
      {"row twice", 0.5, 1, {2, 2, -1}, {3, 3, 3}, {0, 0, 1}, {0, 0, 2.5}},
  };
  TestFixture::runSorCases(m, cases);
}

// A row without its diagonal divides by 1, an empty row takes b omega; the
// diagonal itself never enters the sum, only the (1 - omega) x[d] term.
TYPED_TEST(SweepEveryFloatingPair, SorDivisorRules) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Row = typename TestFixture::Row;
  const HostCsr<V, I> m = csrFromRows<V, I>(3, {Row{{1, V(2)}}, Row{}, Row{{2, V(8)}, {2, V(4)}}});
  const std::vector<SweepCase> cases = {
      {"omega 0.5", 0.5, 1, {}, {5, 6, 8}, {1, 2, 2}, {1.0, 4, 2}},
  };
  TestFixture::runSorCases(m, cases);
}

TYPED_TEST(SweepEveryFloatingPair, ParSorOneOwnBlock) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Row = typename TestFixture::Row;
  using View = typename TestFixture::View;
  const HostCsr<V, I> m = csrFromRows<V, I>(2, {Row{{0, V(2)}, {1, V(1)}}, Row{{0, V(1)}, {1, V(2)}}});
  const std::vector<SweepCase> cases = {
      {"forward", 1, 1, {}, {3, 3}, {0, 0}, {1.5, 0.75}},
      {"backward", 1, 0, {}, {3, 3}, {0, 0}, {0.75, 1.5}},
      {"omega 0.5", 0.5, 1, {}, {3, 3}, {0, 0}, {0.75, 0.5625}},
      {"order backward", 1, 0, {1, 0}, {3, 3}, {0, 0}, {1.5, 0.75}},
  };
  TestFixture::runCases(m, cases, [](const Device& d, DeviceCsr<V, I>& A, V* b, V* x, I* order, const SweepCase& c) {
    DeviceArray<View> views(d, std::vector<View>{A.spmvView(0, 0, 3, nullptr)});
    DeviceArray<V> diag(d, smallValues<V>({2, 2}));
    TestFixture::Ops::par_sor(d, 2, 3, 1, views.data(), b, diag.data(), x, TestFixture::omega(c), c.forward, order);
  });
  // The divisor comes from diag alone, not from the blocks.
  const std::vector<SweepCase> quarter = {{"diag 4", 1, 1, {}, {3, 3}, {0, 0}, {0.75, 0.5625}}};
  TestFixture::runCases(m, quarter, [](const Device& d, DeviceCsr<V, I>& A, V* b, V* x, I* order, const SweepCase& c) {
    DeviceArray<View> views(d, std::vector<View>{A.spmvView(0, 0, 0, nullptr)});
    DeviceArray<V> diag(d, smallValues<V>({4, 4}));
    TestFixture::Ops::par_sor(d, 2, 0, 1, views.data(), b, diag.data(), x, V(1), c.forward, order);
  });
}

// [[2]] with diag 2, b 4, x 1: the diagonal enters the sum with the old x.
// Without views every row gets x + b omega / diag.
TYPED_TEST(SweepEveryFloatingPair, ParSorDiagonalInTheSumAndNoViews) {
  using V = typename TestFixture::V;
  using I = typename TestFixture::I;
  using Row = typename TestFixture::Row;
  using View = typename TestFixture::View;
  const HostCsr<V, I> m = csrFromRows<V, I>(1, {Row{{0, V(2)}}, Row{}});
  const std::vector<SweepCase> cases = {
      {"omega 1", 1, 1, {}, {4, 4}, {1, 1}, {2, 1}},
      {"omega 0.5", 0.5, 1, {}, {4, 4}, {1, 1}, {1.5, 1}},
  };
  TestFixture::runCases(m, cases, [](const Device& d, DeviceCsr<V, I>& A, V* b, V* x, I* order, const SweepCase& c) {
    DeviceArray<View> views(d, std::vector<View>{A.spmvView(0, 0, 0, nullptr)});
    DeviceArray<V> diag(d, smallValues<V>({2, 2}));
    // Row 1 is empty, so only row 0 is swept here.
    TestFixture::Ops::par_sor(d, 1, 0, 1, views.data(), b, diag.data(), x, TestFixture::omega(c), c.forward, order);
  });
  const std::vector<SweepCase> none = {{"no views", 1, 1, {}, {2, 4}, {1, 1}, {2, 3}}};
  TestFixture::runCases(m, none, [](const Device& d, DeviceCsr<V, I>&, V* b, V* x, I* order, const SweepCase& c) {
    DeviceArray<V> diag(d, smallValues<V>({2, 2}));
    TestFixture::Ops::par_sor(d, 2, 0, 0, nullptr, b, diag.data(), x, V(1), c.forward, order);
  });
}

// Two views, rank 0: the own block [[4, -1], [-1, 4]] and a block whose row 0
// holds -1 in its column 0. As part 1 it reads its buffer [2] (unchanged by the
// sweep); as part 0 it reads x[0] as it stands.
TEST(SpMVSweep, ParSorOwnAndGhostBlocks) {
  using Row = test::CsrRow<double, int>;
  using View = COT_SpMVCSRRawMat<double, int>;
  const HostCsr<double, int> own = csrFromRows<double, int>(2, {Row{{0, 4.0}, {1, -1.0}}, Row{{0, -1.0}, {1, 4.0}}});
  const HostCsr<double, int> other = csrFromRows<double, int>(1, {Row{{0, -1.0}}, Row{}});
  struct Case {
    int part;
    std::vector<double> expected;
  };
  const Case cases[] = {{1, {0.75, 0.6875}}, {0, {0.25, 0.5625}}};
  for (const Device& device : test::parityDevices()) {
    DeviceCsr<double, int> O(device, own), G(device, other);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " part " << c.part);
      DeviceArray<double> ghost(device, std::vector<double>{2.0});
      DeviceArray<View> views(device,
                              std::vector<View>{O.spmvView(0, 0, 0, nullptr), G.spmvView(0, 2, c.part, ghost.data())});
      DeviceArray<double> b(device, std::vector<double>{1, 2}), diag(device, std::vector<double>{4, 4}),
          x(device, std::vector<double>{0, 0});
      SpBlasOps<double, int>::par_sor(device, 2, 0, 2, views.data(), b.data(), diag.data(), x.data(), 1.0, 1,
                                      nullptr);
      EXPECT_EQ(x.toHost(), c.expected);
      EXPECT_EQ(ghost.toHost(), std::vector<double>{2.0});
    }
  }
}

// ---- Properties --------------------------------------------------------------------------

// A 5 x 5 lower-triangular matrix, its rows unsorted, and b = A x*.
HostCsr<double, int> lowerTriangular() {
  using Row = test::CsrRow<double, int>;
  return csrFromRows<double, int>(5, {Row{{0, 3.0}},
                                      Row{{1, 5.0}, {0, -1.5}},
                                      Row{{0, 0.25}, {2, -7.0}, {1, 2.0}},
                                      Row{{3, 1.75}, {1, -0.5}},
                                      Row{{2, 3.0}, {4, 9.0}, {0, -1.0}, {3, 0.125}}});
}

std::vector<double> product(const HostCsr<double, int>& m, const std::vector<double>& x) {
  std::vector<double> y(m.nrows, 0.0);
  for (int i = 0; i < m.nrows; ++i) {
    for (int k = m.ptr[i]; k < m.ptr[i + 1]; ++k) y[i] += m.val[k] * x[m.col[k]];
  }
  return y;
}

TEST(SpMVSweep, ForwardGaussSeidelSolvesALowerTriangularSystem) {
  const HostCsr<double, int> m = lowerTriangular();
  const std::vector<double> solution{1.0, -2.0, 0.5, 3.0, -1.25};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    DeviceCsr<double, int> A(device, m);
    DeviceArray<double> b(device, product(m, solution)), x(device, 5, 7.0);
    SpBlasOps<double, int>::sor(device, 5, 5, A.ptr(), A.col(), A.val(), b.data(), x.data(), 1.0, 1, nullptr);
    const std::vector<double> got = x.toHost();
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], solution[i], 1e-13) << "row " << i;
  }
}

// par_sor over one own block with diag equal to the block's diagonal is the sor
// sweep, up to rounding (it subtracts the diagonal term it adds).
TEST(SpMVSweep, ParSorOverOneOwnBlockAgreesWithSor) {
  using View = COT_SpMVCSRRawMat<double, int>;
  using Row = test::CsrRow<double, int>;
  const HostCsr<double, int> m = csrFromRows<double, int>(
      5, {Row{{0, 3.0}, {1, 0.5}}, Row{{1, 5.0}, {0, -1.5}, {2, 1.0}}, Row{{0, 0.25}, {2, -7.0}, {1, 2.0}, {3, 0.3}},
          Row{{3, 1.75}, {1, -0.5}, {4, 0.2}}, Row{{2, 3.0}, {4, 9.0}, {0, -1.0}, {3, 0.125}}});
  const std::vector<double> diagonal{3.0, 5.0, -7.0, 1.75, 9.0}, b{1.0, 2.0, 3.0, 4.0, 5.0};
  const std::vector<double> x0{0.3, -0.7, 1.1, 0.05, 2.0};
  struct Case {
    int forward;
    std::vector<int> order;
  };
  const Case cases[] = {{1, {}}, {0, {}}, {1, {4, 2, -1, 0, 2}}, {0, {3, 1, 0, -1, 4}}};
  for (const Device& device : test::parityDevices()) {
    DeviceCsr<double, int> A(device, m);
    DeviceArray<View> views(device, std::vector<View>{A.spmvView(0, 0, 0, nullptr)});
    DeviceArray<double> db(device, b), ddiag(device, diagonal);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " forward " << c.forward << " order "
                                      << c.order.size());
      DeviceArray<int> order(device, c.order.empty() ? std::vector<int>{0} : c.order);
      const int* o = c.order.empty() ? nullptr : order.data();
      DeviceArray<double> x1(device, x0), x2(device, x0);
      SpBlasOps<double, int>::sor(device, 5, 5, A.ptr(), A.col(), A.val(), db.data(), x1.data(), 1.3, c.forward, o);
      SpBlasOps<double, int>::par_sor(device, 5, 0, 1, views.data(), db.data(), ddiag.data(), x2.data(), 1.3,
                                      c.forward, o);
      const std::vector<double> a = x1.toHost(), p = x2.toHost();
      for (int i = 0; i < 5; ++i) EXPECT_NEAR(a[i], p[i], 1e-13 * (1 + std::fabs(a[i]))) << "row " << i;
    }
  }
}

// ---- Integer sets ------------------------------------------------------------------------

// Quotients truncate toward zero after the product with omega; a zero divisor
// (stored diagonal, diag entry) leaves the entry as it was.
template <class V>
void checkIntegerSweeps() {
  using Row = test::CsrRow<V, int>;
  using View = COT_SpMVCSRRawMat<V, int>;
  struct Case {
    V divisor, b, omega, expected;
  };
  const Case cases[] = {{2, 7, 1, 3}, {2, -7, 1, -3}, {2, 7, 2, 7}, {0, 7, 1, 9}};
  for (const Device& device : test::parityDevices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << device.getString() << " b " << c.b << " omega " << c.omega << " / "
                                      << c.divisor);
      const bool zero = c.divisor == 0;
      DeviceCsr<V, int> A(device, csrFromRows<V, int>(1, {Row{{0, c.divisor}}}));
      DeviceArray<V> b(device, 1, c.b), x(device, 1, V(zero ? 9 : 0));
      SpBlasOps<V, int>::sor(device, 1, 1, A.ptr(), A.col(), A.val(), b.data(), x.data(), c.omega, 1, nullptr);
      // sor: ((b - 0) omega) / a + (1 - omega) 0; omega 2 gives 14 / 2 - 0.
      EXPECT_EQ(x.toHost(), std::vector<V>{c.expected}) << "sor";

      // par_sor with no entries: x + (b omega) / diag.
      DeviceArray<V> y(device, 1, V(zero ? 9 : 0)), diag(device, 1, c.divisor);
      DeviceArray<View> views(device, std::vector<View>{A.spmvView(0, 0, 0, nullptr)});
      SpBlasOps<V, int>::par_sor(device, 1, 0, 0, views.data(), b.data(), diag.data(), y.data(), c.omega, 0,
                                 nullptr);
      EXPECT_EQ(y.toHost(), std::vector<V>{c.expected}) << "par_sor";
    }
  }
}

TEST(SpMVSweep, IntegerQuotientsAndZeroDivisors) {
  checkIntegerSweeps<int>();
  checkIntegerSweeps<long>();
}

// ---- Launch shape and failures --------------------------------------------------------------

// A sweep is one launch and one wait even over no rows.
TEST(SpMVSweep, EmptySweepStillLaunchesOnce) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  const Device gpu(1, 0);
  if (!test::countsGpuWork(gpu)) GTEST_SKIP() << "no launch counters";
  DeviceArray<double> x(gpu, 1, 5.0);
  for (int forward : {0, 1}) {
    test::resetGpuWork();
    SpBlasOps<double, int>::sor(gpu, 0, 0, nullptr, nullptr, nullptr, nullptr, x.data(), 1.0, forward, nullptr);
    SpBlasOps<double, int>::par_sor(gpu, 0, 0, 0, nullptr, nullptr, nullptr, x.data(), 1.0, forward, nullptr);
    EXPECT_EQ(test::gpuWork().launches, 2);
    EXPECT_EQ(test::gpuWork().syncs, 2);
  }
  EXPECT_EQ(x.toHost(), std::vector<double>{5.0});
}

TEST(SpMVSweepDeathTest, GpuFailuresAreFatal) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  using Ops = SpBlasOps<double, int>;
  DeviceArray<double> x(Device(1, 0), 1, 0.0);
#if defined(QUARN_GPU_SIM)
  EXPECT_DEATH(
      {
        gpusim::failNextLaunch();
        Ops::par_sor(Device(1, 0), 0, 0, 0, nullptr, nullptr, nullptr, x.data(), 1.0, 1, nullptr);
      },
      "launch of spmKernelFor failed");
#endif
  EXPECT_DEATH(
      {
        dup2(2, 1);  // the lookup's line goes to standard output
        Device::finalize();
        Ops::par_sor(Device(1, 0), 0, 0, 0, nullptr, nullptr, nullptr, x.data(), 1.0, 1, nullptr);
      },
      "no execution space for cuda:0");
}

}  // namespace
}  // namespace quarn
