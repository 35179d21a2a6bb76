// MixedBlasOps: copies between float and double (and their complex types), each
// case written once and run on cpu:0 and the first (simulated) GPU.
#include "kernels/MixedBlasOps.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "common/DeviceArray.h"
#include "common/TestDevices.h"
#include "kernels/Preamble.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace {

using CD = Complex<double>;
using CF = Complex<float>;

// Device results are compared against this positive float infinity wherever a value overflows the
// float range.
const float kFInf = std::numeric_limits<float>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Uploads x, fills an output of x.size() entries with before (7 unless given) so untouched slots
// stay visible, copies the first n entries on the device and brings the output back.
template <class To, class From, class Index>
std::vector<To> copyOn(const Device& device, const std::vector<From>& x, Index n, const To& before = To(7)) {
  DeviceArray<From> dx(device, x);
  DeviceArray<To> dy(device, x.size(), before);
  MixedBlasOps<To, From, Index>::copy(device, n, dx.data(), dy.data());
  return dy.toHost();
}

TEST(MixedBlasOps, NarrowingRoundsToNearestEven) {
  const double twoTo24 = 16777216.0;
  // 2^24 + 1 lies halfway between the floats 2^24 and 2^24 + 2 and rounds to the even 2^24; 2^24 +
  // 3 lies halfway between 2^24 + 2 and 2^24 + 4 and rounds to 16777220. 1e40 and DBL_MAX overflow
  // to infinity, and 1e-46, below half the smallest float subnormal, becomes 0.
  const std::vector<double> x{twoTo24 + 1, twoTo24 + 3, 1e40, -1e40, -0.0, 0.1, kNaN, 1e-40, 1e-46, DBL_MAX, 3.0};
  const std::vector<float> expected{16777216.0f, 16777220.0f, kFInf, -kFInf, -0.0f, 0.1f,
                                    std::numeric_limits<float>::quiet_NaN(), 1e-40f /* subnormal kept */,
                                    0.0f, kFInf, 3.0f};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Each case runs with an int and a long count, and both must give the same floats.
    EXPECT_TRUE(sameValues(copyOn<float, double, int>(device, x, 11), expected));
    EXPECT_TRUE(sameValues(copyOn<float, double, long>(device, x, 11L), expected));
  }
}

TEST(MixedBlasOps, WideningIsExactAndRoundTrips) {
  // FLT_MAX, -FLT_MIN, the subnormal 1e-45f and 16777215, the largest odd integer a float holds
  // exactly, all widen without change.
  const std::vector<float> x{0.1f, -0.0f, FLT_MAX, -FLT_MIN, 1e-45f, kFInf, 16777215.0f};
  std::vector<double> widened;
  for (float v : x) widened.push_back(static_cast<double>(v));
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const std::vector<double> y = copyOn<double, float, int>(device, x, 7);
    EXPECT_TRUE(sameValues(y, widened));
    // Narrowing the widened doubles must give back each original float, the sign of -0.0 and the
    // infinity included.
    EXPECT_TRUE(sameValues(copyOn<float, double, long>(device, y, 7L), x)) << "every float comes back";
  }
}

TEST(MixedBlasOps, ComplexPartsConvertOnTheirOwn) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // Each part rounds as a lone value would: 16777217 goes to 16777216, -0.0 keeps its sign, and
    // a NaN imaginary part leaves the real 0.5 exact.
    const std::vector<CD> x{CD(1e40, -1e40), CD(16777217.0, -0.0), CD(0.5, kNaN)};
    const std::vector<CF> narrowed{CF(kFInf, -kFInf), CF(16777216.0f, -0.0f),
                                   CF(0.5f, std::numeric_limits<float>::quiet_NaN())};
    EXPECT_TRUE(sameValues(copyOn<CF, CD, int>(device, x, 3), narrowed));
    EXPECT_TRUE(sameValues(copyOn<CF, CD, long>(device, x, 3L), narrowed));
    const std::vector<CF> f{CF(0.1f, -3.0f)};
    // Widening keeps the exact float value of 0.1f, which differs from the double 0.1.
    EXPECT_TRUE(sameValues(copyOn<CD, CF, long>(device, f, 1L), std::vector<CD>{CD(double(0.1f), -3.0)}));
    EXPECT_TRUE(sameValues(copyOn<CD, CF, int>(device, f, 1), std::vector<CD>{CD(double(0.1f), -3.0)}));
  }
}

TEST(MixedBlasOps, EmptyRangesAndDevicesWithoutBackendWriteNothing) {
  const std::vector<double> x{1.0, 2.0};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    // A zero or negative count writes nothing, so the output keeps its 7s; a count of 1 writes
    // only the first slot.
    EXPECT_EQ((copyOn<float, double, int>(device, x, 0)), std::vector<float>(2, 7.0f));
    EXPECT_EQ((copyOn<float, double, long>(device, x, -4L)), std::vector<float>(2, 7.0f));
    EXPECT_EQ((copyOn<float, double, int>(device, x, 1)), (std::vector<float>{1.0f, 7.0f}));
  }
  std::vector<float> y(2, 7.0f);
  // Host vectors on Device(2, 0), a device the test name counts as having no backend: y must keep
  // its 7s.
  MixedBlasOps<float, double, int>::copy(Device(2, 0), 2, x.data(), y.data());
  EXPECT_EQ(y, std::vector<float>(2, 7.0f));
}

}  // namespace
}  // namespace quarn
