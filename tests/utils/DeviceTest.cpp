/*
 * Tests `Device`: parsing of "kind:id" strings, names, equality and order, the listing of this
 * machine's devices, raw memory on the host and on kinds without a backend, and the device table.
 * A `Device` is a type and id pair. `getDeviceInfo` looks it up in a table that `initialize`
 * builds and `finalize` empties, so table tests must initialize first. The `DeviceTable` fixture
 * finalizes after each test.
 */
#include "utils/Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/TestDevices.h"
#include "utils/Parallel.h"

namespace quarn {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// One parse: the input text, the expected type and id, and the expected string and printed output.
struct ParseCase {
  const char* text;
  int type, id;
  const char* shown;    // getString() of the result
  const char* printed;  // what the constructor writes to standard output
};

TEST(Device, ParsesKindAndId) {
  // The cases show the rules. Type 0 is cpu, 1 is cuda and 2 is hip. A missing id means 0. Leading
  // spaces in the id are skipped and trailing text is dropped, so "cuda:5abc" gives 5 and
  // "cuda:1:2" gives 1. A negative id is kept. An unknown or upper-case kind prints a line and
  // falls back to cpu:0, dropping any id, as "gpu:1" gives id 0.
  const ParseCase cases[] = {
      {"cpu", 0, 0, "cpu:0", ""},
      {"cuda", 1, 0, "cuda:0", ""},
      {"cuda:2", 1, 2, "cuda:2", ""},
      {"hip", 2, 0, "hip:0", ""},
      {"cpu:3", 0, 3, "cpu:3", ""},
      {"cuda: 5", 1, 5, "cuda:5", ""},
      {"cuda:5abc", 1, 5, "cuda:5", ""},
      {"cuda:1:2", 1, 1, "cuda:1", ""},
      {"cuda:-1", 1, -1, "cuda:-1", ""},
      {"gpu:1", 0, 0, "cpu:0", "unrecognized device type: gpu\n"},
      {"CUDA", 0, 0, "cpu:0", "unrecognized device type: CUDA\n"},
      {"", 0, 0, "cpu:0", "unrecognized device type: \n"},
      {":1", 0, 0, "cpu:0", "unrecognized device type: \n"},
  };
  for (const ParseCase& c : cases) {
    // Capture wraps only the constructor, so `printed` is compared with its output alone.
    CaptureStdout();
    const Device d{std::string(c.text)};
    EXPECT_EQ(GetCapturedStdout(), c.printed) << c.text;
    EXPECT_EQ(d.type, c.type) << c.text;
    EXPECT_EQ(d.id, c.id) << c.text;
    EXPECT_EQ(d.getString(), c.shown) << c.text;
  }
}

TEST(Device, BadIdThrowsBeforeTheKindIsLookedUp) {
  // All three throw without printing, even "gpu:x", whose kind is unknown. The id is read before
  // the kind, so the unknown-kind line is never reached.
  for (const char* text : {"cuda:", "cuda:x", "gpu:x"}) {
    CaptureStdout();
    EXPECT_THROW(Device{std::string(text)}, std::invalid_argument) << text;
    EXPECT_EQ(GetCapturedStdout(), "") << text;
  }
  // 3000000000 is above the `int` maximum 2147483647, so the id is out of range rather than
  // malformed.
  EXPECT_THROW(Device{std::string("cuda:3000000000")}, std::out_of_range);
}

TEST(Device, NamesEqualityAndOrderIgnoreTheName) {
  EXPECT_EQ(Device(), Device(0, 0));
  EXPECT_EQ(Device(1, 3).getString(), "cuda:3");
  EXPECT_EQ(Device(2, 0).name, "hip");
  // Type 7 shows as "cpu:1" yet differs from `Device(0, 1)`: equality compares type and id, not
  // the name.
  const Device odd(7, 1);
  EXPECT_EQ(odd.getString(), "cpu:1");
  EXPECT_NE(odd, Device(0, 1));
  EXPECT_NE(Device(0, 3), Device(0, 0));

  std::vector<Device> devices{Device(1, 1), Device(2, 0), Device(0, 5), Device(1, 0)};
  // Sorting orders by type, then id. cpu:5 (type 0) comes first, then cuda:0 and cuda:1 (type 1),
  // then hip:0 (type 2).
  std::sort(devices.begin(), devices.end());
  std::vector<std::string> names;
  for (const Device& d : devices) names.push_back(d.getString());
  EXPECT_EQ(names, (std::vector<std::string>{"cpu:5", "cuda:0", "cuda:1", "hip:0"}));
}

TEST(Device, IsListedExactlyForTheDevicesOfThisMachine) {
  const std::vector<Device> all = Device::getAllDevices();
  for (const Device& d : all) EXPECT_TRUE(Device::isListed(d)) << d.getString();
  // `all` holds the host plus the GPUs, so `gpus` is the first GPU id past the end. Only cpu:0 is
  // listed, so cpu:1 is not.
  const int gpus = static_cast<int>(all.size()) - 1;
  for (const Device& d : {Device(1, gpus), Device(1, -1), Device(0, 1), Device(2, 0), Device(7, 0)}) {
    EXPECT_FALSE(Device::isListed(d)) << d.getString();
  }
}

TEST(Device, HostRawMemoryRoundTrip) {
  Device host;
  char* a = static_cast<char*>(host.rawMalloc(16));
  char* b = static_cast<char*>(host.rawMalloc(16));
  std::memcpy(a, "0123456789abcdef", 16);
  // A host copy to cpu:1 works even though cpu:1 is not listed.
  host.rawCopyTo(16, a, Device(0, 1), b);
  EXPECT_EQ(std::memcmp(a, b, 16), 0);

  // rawRealloc hands out a new block; the old one keeps its contents and stays ours.
  char* c = static_cast<char*>(host.rawRealloc(a, 32));
  // The new block differs from `a`, and `a` keeps its bytes, so all three blocks must be freed.
  EXPECT_NE(c, a);
  EXPECT_EQ(std::memcmp(a, "0123456789abcdef", 16), 0);
  host.rawFree(a);
  host.rawFree(b);
  host.rawFree(c);
  // The host device reports context -1.
  EXPECT_EQ(host.getDeviceContext(), -1);
}

TEST(Device, CopiesWithoutABackendDoNothing) {
  char src[4] = {1, 2, 3, 4}, dst[4] = {0, 0, 0, 0};
  // hip and type 9 have no backend here. A copy from or to either leaves `dst` all zero.
  Device(2, 0).rawCopyTo(4, src, Device(0, 0), dst);
  Device(0, 0).rawCopyTo(4, src, Device(9, 0), dst);
  EXPECT_EQ(std::vector<char>(dst, dst + 4), std::vector<char>(4, 0));
  Device(2, 0).rawFree(src);  // silently nothing
}

TEST(DeviceDeathTest, RawMallocWithoutABackendIsFatal) {
  EXPECT_DEATH(Device(2, 0).rawMalloc(8), "device is hip:0 but HIP is not enabled");
  EXPECT_DEATH(Device(5, 3).rawMalloc(8), "unknown device type cpu:3");
}

TEST(Device, FailedHostAllocationThrowsBadAlloc) {
  // Half of `SIZE_MAX` bytes cannot be allocated. On the host, failure surfaces as
  // `std::bad_alloc` from both `rawMalloc` and `rawRealloc`.
  EXPECT_THROW(Device(0, 0).rawMalloc(~std::size_t(0) / 2), std::bad_alloc);
  EXPECT_THROW(Device(0, 0).rawRealloc(nullptr, ~std::size_t(0) / 2), std::bad_alloc);
  EXPECT_NO_THROW(Device(0, 0).rawFree(Device(0, 0).rawMalloc(0)));  // zero bytes may give null: no failure
}

// The table lifecycle: host entry only on the host side, GPU entries in order.
class DeviceTable : public testing::Test {
 protected:
  // Finalizing after each test gives the next one an empty table.
  void TearDown() override { Device::finalize(); }
};

TEST_F(DeviceTable, InitializeFinalizeLifecycle) {
  // Finalizing first makes the start state independent of earlier tests.
  Device::finalize();
  EXPECT_FALSE(spm::is_initialized());
  EXPECT_TRUE(Device::getDeviceInfoMap().empty());

  Device::initialize();
  EXPECT_TRUE(spm::is_initialized());
  const auto& table = Device::getDeviceInfoMap();
  const std::vector<Device> all = Device::getAllDevices();
  // The table iterates in the order of `getAllDevices`, host first, and every entry has a backend.
  ASSERT_EQ(table.size(), all.size());
  auto entry = table.begin();
  for (const Device& d : all) {
    EXPECT_EQ(entry->first, d);
    EXPECT_TRUE(entry->second.backend);
    ++entry;
  }
  EXPECT_EQ(all.front(), Device(0, 0));

  const Device::DeviceInfo host = Device(0, 0).getDeviceInfo();
  ASSERT_TRUE(host.backend);
  EXPECT_EQ(host.stream, nullptr);
  // The host entry has no stream, and its OpenMP space uses the OpenMP maximum thread count.
  EXPECT_EQ(static_cast<spm::OpenMP*>(host.backend.get())->nthreads, omp_get_max_threads());

  // A second initialize changes nothing.
  const void* before = host.backend.get();
  Device::initialize();
  EXPECT_EQ(Device(0, 0).getDeviceInfo().backend.get(), before);

  Device::finalize();
  EXPECT_FALSE(spm::is_initialized());
  // `table` is a reference to the live map, so it is seen empty after `finalize`. `host` is a copy
  // whose shared backend outlives the table.
  EXPECT_TRUE(table.empty());
  EXPECT_TRUE(host.backend);  // a copy taken before keeps its space alive
  Device::finalize();          // without initialize: nothing to do
}

TEST_F(DeviceTable, LookupMissPrintsTheNameAndGivesAnEmptyEntry) {
  Device::initialize();
  CaptureStdout();
  // cpu:3 is not in the table. The lookup prints only the kind name, not the id, and returns an
  // entry with no backend and a null stream.
  const Device::DeviceInfo miss = Device(0, 3).getDeviceInfo();
  EXPECT_EQ(GetCapturedStdout(), "can not get dev info for: cpu\n");
  EXPECT_FALSE(miss.backend);
  EXPECT_EQ(miss.stream, nullptr);

  Device::finalize();
  CaptureStdout();
  // After `finalize`, even a listed device misses.
  EXPECT_FALSE(Device(1, 0).getDeviceInfo().backend);
  EXPECT_EQ(GetCapturedStdout(), "can not get dev info for: cuda\n");
}

}  // namespace
}  // namespace quarn
