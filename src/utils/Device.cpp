#include "utils/Device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>

#include <glog/logging.h>

#include "utils/Parallel.h"

namespace quarn {

std::map<std::string, int> Device::type_map = {{"cpu", kCpu}, {"cuda", kCuda}, {"hip", kHip}};

Device::Device(int type, int id) : type(type), id(id) {
  for (const auto& entry : type_map) {
    if (entry.second == type) {
      name = entry.first;
      break;
    }
  }
}

Device::Device(const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  // The id is converted before the kind is looked up, so a bad id throws even
  // for an unknown kind.
  const int parsedId = colon == std::string::npos ? 0 : std::stoi(text.substr(colon + 1));
  const auto found = type_map.find(kind);
  if (found == type_map.end()) {
    std::cout << "unrecognized device type: " << kind << "\n";
    return;
  }
  type = found->second;
  name = kind;
  id = parsedId;
}

void* Device::rawMalloc(std::size_t n) const {
  void* p = nullptr;
  switch (type) {
    case kCpu:
      // Sizes come from callers' data (shapes, file headers): a host allocation
      // that fails is reported to the caller, who has built nothing in place yet.
      p = std::malloc(n);
      if (p == nullptr && n != 0) throw std::bad_alloc();
      return p;
    case kCuda: {
      QUARN_CUDA_CHECK(cudaSetDevice(id));
      const cudaError_t status = cudaMalloc(&p, n);
      CHECK(status == cudaSuccess) << "cannot allocate " << n << " bytes on " << getString()
                                   << ": cudaMalloc failed: " << cudaGetErrorString(status);
      return p;
    }
    case kHip:
      LOG(FATAL) << "device is " << getString() << " but HIP is not enabled";
    default:
      LOG(FATAL) << "unknown device type " << getString();
  }
  return nullptr;
}

void* Device::rawRealloc(void* /*p*/, std::size_t n) const { return rawMalloc(n); }

void Device::rawFree(void* p) const {
  if (type == kCpu) {
    std::free(p);
  } else if (type == kCuda) {
    QUARN_CUDA_CHECK(cudaSetDevice(id));
    QUARN_CUDA_CHECK(cudaFree(p));
  }
}

void Device::rawCopyTo(std::size_t n, const void* src, const Device& dstDevice, void* dst) {
  const bool srcHost = type == kCpu, srcGpu = type == kCuda;
  const bool dstHost = dstDevice.type == kCpu, dstGpu = dstDevice.type == kCuda;
  if (!(srcHost || srcGpu) || !(dstHost || dstGpu)) return;  // no backend: nothing to copy
  if (srcHost && dstHost) {
    if (n > 0) std::memcpy(dst, src, n);
    return;
  }
  const cudaMemcpyKind kind = srcHost   ? cudaMemcpyHostToDevice
                              : dstHost ? cudaMemcpyDeviceToHost
                                        : cudaMemcpyDeviceToDevice;
  QUARN_CUDA_CHECK(cudaMemcpy(dst, src, n, kind));
}

void Device::setDeviceContext() const {
  if (type == kCuda) QUARN_CUDA_CHECK(cudaSetDevice(id));
}

int Device::getDeviceContext() const {
  if (type != kCuda) return -1;
  int current = -1;
  QUARN_CUDA_CHECK(cudaGetDevice(&current));
  return current;
}

namespace {
// The number of GPUs the runtime reports; a failing query (no driver, no device)
// means there are none.
int gpuCount() {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess) {
    cudaGetLastError();  // the failure is the answer; do not leave it pending
    return 0;
  }
  return count;
}
}  // namespace

// The entries are made off to the side and installed together: a count the
// runtime refuses to give (the simulator's, for a malformed QUARN_SIM_GPUS)
// throws before the table changes, and the streams made so far go with the
// unfinished entries.
void buildInfoMap() {
  std::map<Device, Device::DeviceInfo> built;
  Device::DeviceInfo& host = built[Device(0, 0)];
  host.backend = std::make_shared<spm::OpenMP>();
  host.stream = nullptr;
  const int count = gpuCount();
  for (int d = 0; d < count; ++d) {
    QUARN_CUDA_CHECK(cudaSetDevice(d));
    cudaStream_t stream = nullptr;
    QUARN_CUDA_CHECK(cudaStreamCreate(&stream));
    auto space = std::make_shared<spm::Cuda>(stream, true);
    Device::DeviceInfo& entry = built[Device(Device::kCuda, d)];
    entry.backend = space;
    entry.stream = stream;
  }
  auto& table = Device::getDeviceInfoMap();
  for (auto& [device, info] : built) table[device] = std::move(info);
}

void Device::initialize() {
  if (spm::is_initialized()) return;
  static char name[] = "quarn";
  static char* argv[] = {name};
  spm::initialize(1, argv);
  // A table that cannot be built leaves the layer as it found it, so that a
  // later call (a second import of the module) tries again and fails alike.
  try {
    buildInfoMap();
  } catch (...) {
    spm::finalize();
    throw;
  }
}

void Device::finalize() {
  // Entries go in descending key order: GPUs before the host.
  auto& table = getDeviceInfoMap();
  while (!table.empty()) table.erase(std::prev(table.end()));
  if (spm::is_initialized()) spm::finalize();
}

std::vector<Device> Device::getAllDevices() {
  std::vector<Device> devices{Device(kCpu, 0)};
  const int count = gpuCount();
  for (int d = 0; d < count; ++d) devices.emplace_back(kCuda, d);
  return devices;
}

bool Device::isListed(const Device& device) {
  const std::vector<Device> all = getAllDevices();
  return std::find(all.begin(), all.end(), device) != all.end();
}

std::map<Device, Device::DeviceInfo>& Device::getDeviceInfoMap() {
  static std::map<Device, DeviceInfo> dev_info_map;
  return dev_info_map;
}

Device::DeviceInfo Device::getDeviceInfo() const {
  const auto& table = getDeviceInfoMap();
  const auto found = table.find(*this);
  if (found != table.end()) return found->second;
  std::cout << "can not get dev info for: " << name << "\n";
  return DeviceInfo();
}

}  // namespace quarn
