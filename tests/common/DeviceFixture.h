// Tests over devices by fixture: a test body is written once and runs once per
// parity device (cpu:0, then the first GPU the runtime reports; in the sim build
// a simulated GPU). The device shows in the test's name, so a failure names it.
//
// Value-parameterised form (one body, every device):
//   class ScaleTest : public test::DeviceTest {};
//   TEST_P(ScaleTest, Halves) { auto v = make(device()); ... }
//   QUARN_INSTANTIATE_DEVICE_SUITE(ScaleTest);
//
// Typed form (one body, every value type on every device):
//   template <class P> class SweepTest : public test::TypedDeviceTest<P> {};
//   using SweepTypes = test::OnParityDevices<float, double>;
//   TYPED_TEST_SUITE(SweepTest, SweepTypes, test::DeviceTypeNames);
//   TYPED_TEST(SweepTest, Converges) { using V = typename TypeParam::Value; this->device(); }
//
// The GPU slot is skipped when the runtime reports no GPU (cuda build here).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "common/TestDevices.h"
#include "kernels/Complex.h"
#include "utils/Device.h"

namespace quarn {
namespace test {

// Slot 0 is the host, slot 1 the first GPU.
inline const char* deviceSlotName(int slot) { return slot == 0 ? "cpu" : "gpu"; }

// The device of a slot; false when this run has no such device.
inline bool parityDevice(int slot, Device* out) {
  const auto devices = parityDevices();
  if (slot < 0 || slot >= static_cast<int>(devices.size())) return false;
  *out = devices[slot];
  return true;
}

class DeviceTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!parityDevice(GetParam(), &device_)) GTEST_SKIP() << "no GPU in this run";
  }
  const Device& device() const { return device_; }

 private:
  Device device_{0, 0};
};

#define QUARN_INSTANTIATE_DEVICE_SUITE(Suite)                                        \
  INSTANTIATE_TEST_SUITE_P(Devices, Suite, ::testing::Values(0, 1),                 \
                           [](const ::testing::TestParamInfo<int>& info) {          \
                             return std::string(::quarn::test::deviceSlotName(info.param)); \
                           })

// One value type on one slot, as a type parameter.
template <class V, int Slot>
struct OnDevice {
  using Value = V;
  static constexpr int slot = Slot;
};

// Every value type on the host, then every value type on the GPU.
template <class... Values>
using OnParityDevices = ::testing::Types<OnDevice<Values, 0>..., OnDevice<Values, 1>...>;

template <class V>
inline std::string valueTypeName() {
  if constexpr (std::is_same_v<V, float>) return "float";
  else if constexpr (std::is_same_v<V, double>) return "double";
  else if constexpr (std::is_same_v<V, Complex<float>>) return "complexFloat";
  else if constexpr (std::is_same_v<V, Complex<double>>) return "complexDouble";
  else if constexpr (std::is_same_v<V, int>) return "int";
  else if constexpr (std::is_same_v<V, long>) return "long";
  else return typeid(V).name();
}

// Names typed instances "double_cpu", "complexFloat_gpu", ...
struct DeviceTypeNames {
  template <class P>
  static std::string GetName(int) {
    return valueTypeName<typename P::Value>() + "_" + deviceSlotName(P::slot);
  }
};

template <class P>
class TypedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!parityDevice(P::slot, &device_)) GTEST_SKIP() << "no GPU in this run";
  }
  const Device& device() const { return device_; }

 private:
  Device device_{0, 0};
};

}  // namespace test
}  // namespace quarn
