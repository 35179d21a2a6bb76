// SOR relaxation: sweeps by hand on cpu:0 and the simulated cuda:0, the
// descriptor array on the matrix's device, the keys and the fatal checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DeviceFixture.h"
#include "operators/ParOperatorIdentity.h"
#include "precond/ParSmootherSOR.h"
#include "precond/PrecondTesting.h"
#include "utils/cuda_api.h"

namespace quarn {
namespace {

using namespace test;

template <class V>
using SOR = ParSmootherSOR_T<V, long, int>;

template <class P>
class SORSweep : public TypedDeviceTest<P> {};
using AllValues = OnParityDevices<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(SORSweep, AllValues, DeviceTypeNames);

// One Gauss-Seidel sweep from 0 of smooth (nsweeps 1) on A x = b.
template <class V>
Vec<V> oneSweep(const Csr<V>& A, const std::vector<double>& b, bool forward, const Device& device) {
  auto s = make<Smoother<V>>("SmootherSOR", {{"nsweeps", 1}, {"forward", forward}});
  s->setup(A);
  auto x = vec<V>(std::vector<double>(b.size(), 0.0), device);
  s->smooth(vec<V>(b, device), x);
  return x;
}

TYPED_TEST(SORSweep, GaussSeidelByHand) {
  using V = typename TypeParam::Value;
  const Device& device = this->device();
  expectValues(oneSweep(twoByTwo<V>(device), {3, 3}, true, device), {1.5, 0.75});
  expectValues(oneSweep(twoByTwo<V>(device), {3, 3}, false, device), {0.75, 1.5});
  // A diagonal matrix: x = b ./ d in one sweep.
  expectValues(oneSweep(diagonal<V>(vals<V>({2, -4, 8}), device), {1, 2, 4}, true, device), {0.5, -0.5, 0.5});
  // Forward substitution solves a lower-triangular system; backward does not.
  expectValues(oneSweep(lowerTriangular<V>(device), {2, 5, 6}, true, device), {1, 1, 1});
  expectValues(oneSweep(lowerTriangular<V>(device), {2, 5, 6}, false, device), {1, 1.25, 1.2});
}

// The default precondition is four forward sweeps from 0, whatever x held.
TYPED_TEST(SORSweep, DefaultPreconditionIsFourSweepsFromZero) {
  using V = typename TypeParam::Value;
  const Device& device = this->device();
  const Csr<V> A = tridiagonal<Csr<V>>(device);
  const auto b = vec<V>({1, 2, 3}, device);
  auto p = make<Precond<V>>("PrecondSOR");
  p->setup(A);
  auto x = vec<V>({7, -7, 7}, device);
  p->precondition(b, x);
  auto one = make<Smoother<V>>("SmootherSOR", {{"nsweeps", 1}, {"relax", 1.0}});
  one->setup(A);
  auto y = vec<V>({0, 0, 0}, device);
  for (int k = 0; k < 4; ++k) one->smooth(b, y);
  expectValuesOf(x, valuesOf(y));
  // initial_zero false continues from x; relax 0 leaves x.
  auto still = make<Precond<V>>("PrecondSOR", {{"initial_zero", false}, {"relax", 0}});
  still->setup(A);
  still->precondition(b, x);
  expectValuesOf(x, valuesOf(y));
}

class SORDevice : public DeviceTest {};
QUARN_INSTANTIATE_DEVICE_SUITE(SORDevice);

// The kernel reads the descriptors on the matrix's device: the simulated
// sweep touches that storage (seven device allocations in all), which is kept
// from sweep to sweep.
TEST_P(SORDevice, DescriptorsLiveOnTheMatrixDevice) {
  auto s = make<Smoother<double>>("SmootherSOR");
  auto& sor = dynamic_cast<SOR<double>&>(*s);
  s->setup(tridiagonal<Csr<double>>(device()));
  const auto b = vec<double>({3, 2, 3}, device());
  auto x = vec<double>({0, 0, 0}, device());
  s->smooth(b, x);
  EXPECT_EQ(sor.raw_mats.getDevice(), Device(0, 0));
  EXPECT_EQ(sor.raw_mats_device.getDevice(), device());
  EXPECT_EQ(sor.raw_mats_device.getRows(), 1);
  if (device().type == Device::kCpu) {
    EXPECT_EQ(sor.raw_mats_device.getData(), sor.raw_mats.getData());
  }
#if defined(QUARN_GPU_SIM)
  EXPECT_EQ(gpusim::isDevicePointer(sor.raw_mats_device.getData()), device().type == Device::kCuda);
  const auto* storage = sor.raw_mats_device.getData();
  gpusim::resetCounters();
  s->smooth(b, x);
  EXPECT_EQ(gpusim::counters().allocations, 0);
  EXPECT_EQ(sor.raw_mats_device.getData(), storage);
  if (device().type == Device::kCuda) {
    // The sweep's one launch touches the descriptors, the block's row
    // pointers, columns and values, b, the diagonal and x.
    EXPECT_EQ(gpusim::counters().openedByLastLaunch, 7);
  }
#endif
  expectValues(x, {1, 1, 1}, 1e-3);  // eight Gauss-Seidel sweeps
}

// A matrix without a diagonal block has no rows to relax: x stays.
TEST_P(SORDevice, NoDiagonalBlock) {
  Csr<double> empty;
  empty.create(2, 2, device(), kWorld);
  auto s = make<Smoother<double>>("SmootherSOR");
  s->setup(empty);
  auto x = vec<double>({5, 6}, device());
  s->smooth(vec<double>({1, 1}, device()), x);
  expectValues(x, {5, 6});
}

TEST(SORCreate, Keys) {
  struct Case {
    json params;
    bool initial_zero;
  };
  const Case cases[] = {{json(), true},
                        {{{"initial_zero", 0}}, false},
                        {{{"initial_zero", 0.5}}, false},
                        {{{"initial_zero", 2}}, true},
                        {{{"initial_zero", false}}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const auto s = make<Solver<double>>("SolverSOR", c.params);
    const auto& sor = dynamic_cast<const SOR<double>&>(*s);
    EXPECT_EQ(sor.initial_zero, c.initial_zero);
    EXPECT_EQ(sor.name, "SOR");
    EXPECT_EQ(sor.relax, 1.0);
    EXPECT_TRUE(sor.forward);
    EXPECT_EQ(sor.nsweeps, 4);
    EXPECT_EQ(sor.verbose, 0);
    EXPECT_EQ(sor.rtol, 1e-8);
    EXPECT_EQ(sor.max_its, 2000);
  }
  const auto s = make<Smoother<double>>("SmootherSOR", {{"relax", 1.5}, {"forward", false}, {"nsweeps", 2.5},
                                                        {"verbose", -1}, {"rtol", 1e-3}, {"max_its", 7}});
  const auto& sor = dynamic_cast<const SOR<double>&>(*s);
  EXPECT_EQ(sor.relax, 1.5);
  EXPECT_FALSE(sor.forward);
  EXPECT_EQ(sor.nsweeps, 2);
  EXPECT_EQ(sor.verbose, -1);
  EXPECT_EQ(sor.rtol, 1e-3);
  EXPECT_EQ(sor.max_its, 7);
  // "forward" must be a boolean; integers beyond int are refused.
  try {
    make<Smoother<double>>("SmootherSOR", {{"forward", 1}});
    ADD_FAILURE() << "no exception";
  } catch (const json::type_error& e) {
    EXPECT_EQ(e.id, 302);
  }
  EXPECT_THROW(make<Smoother<double>>("SmootherSOR", {{"nsweeps", 2147483648LL}}), std::invalid_argument);
  EXPECT_THROW(make<Smoother<double>>("SmootherSOR", {{"max_its", 1e10}}), std::invalid_argument);
}

TEST(RelaxationDeathTest, SetupNeedsACsrMatrix) {
  ParOperatorIdentityT<double, long, int> identity;
  for (const char* name : {"SmootherSOR", "SmootherJacobi", "SmootherJacobiLp"}) {
    SCOPED_TRACE(name);
    auto s = make<Smoother<double>>(name);
    EXPECT_DEATH(s->setup(identity), "ParSOR setup should be a ParCSRMatrix!");
  }
}

// sor_step, public, keeps fatal checks of b for direct callers.
TEST(RelaxationDeathTest, SorStepChecksB) {
  SOR<double> sor;
  sor.setup(tridiagonal<Csr<double>>(Device(0, 0)));
  auto x = vec<double>({0, 0, 0}, Device(0, 0));
  const auto shortB = vec<double>({1, 1}, Device(0, 0));
  EXPECT_DEATH(sor.sor_step(shortB, x, 1.0, true, nullptr), "sor_step: b has 2 rows, A has 3");
  if (!haveGpu()) return;
  const auto gpuB = vec<double>({1, 1, 1}, parityDevices()[1]);
  EXPECT_DEATH(sor.sor_step(gpuB, x, 1.0, true, nullptr), "sor_step: b is on cuda:0, A on cpu:0");
}

// A sweep whose launch fails on the GPU ends the process: x is never left
// looking relaxed.
TEST(RelaxationDeathTest, FailedSweepLaunchIsFatal) {
#if defined(QUARN_GPU_SIM)
  if (!haveGpu()) GTEST_SKIP() << "no GPU";
  const Device gpu = parityDevices()[1];
  SOR<double> sor;
  sor.setup(tridiagonal<Csr<double>>(gpu));
  auto x = vec<double>({0, 0, 0}, gpu);
  const auto b = vec<double>({1, 1, 1}, gpu);
  EXPECT_DEATH(
      {
        gpusim::failNextLaunch();
        sor.smooth(b, x);
      },
      "launch of spmKernelFor failed");
#endif
}

}  // namespace
}  // namespace quarn
