// Where data lives and where kernels run: the host ("cpu"), a CUDA GPU ("cuda"),
// or a HIP device ("hip", known by name but without a backend).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/cuda_api.h"

namespace quarn {

class Device {
 public:
  enum Type { kCpu = 0, kCuda = 1, kHip = 2 };

  // One entry of the device table: the device's execution space (an spm::OpenMP for
  // the host, an spm::Cuda for a GPU) and its stream (null for the host).
  struct DeviceInfo {
    std::shared_ptr<void> backend;
    cudaStream_t stream = nullptr;
  };

  int type = kCpu;
  int id = 0;
  std::string name = "cpu";

  // Stores type and id; the name is the first kind name of type_map with that
  // number, "cpu" when none has it.
  Device(int type = 0, int id = 0);
  // Parses "kind" or "kind:id". A bad id throws std::invalid_argument or
  // std::out_of_range ("stoi"); an unknown kind prints one line and gives cpu:0.
  Device(const std::string& text);

  // "name:id", for example cuda:1. Header code, so the Python module has its own copy.
  std::string getString() const { return name + ":" + std::to_string(id); }

  // Raw memory owned by this device. n is a byte count. A host allocation that
  // fails throws std::bad_alloc; a GPU one is a fatal check.
  void* rawMalloc(std::size_t n) const;
  void* rawRealloc(void* p, std::size_t n) const;  // p is neither copied nor freed
  void rawFree(void* p) const;
  // Copies n bytes from src (memory of this device) to dst (memory of dstDevice).
  void rawCopyTo(std::size_t n, const void* src, const Device& dstDevice, void* dst);

  void setDeviceContext() const;
  int getDeviceContext() const;

  // The device table (built by initialize, emptied by finalize). initialize
  // passes on an exception of the runtime's device count (the simulator's
  // std::invalid_argument for a malformed QUARN_SIM_GPUS) and then leaves the
  // table empty and the layer uninitialised. Precondition: none.
  static void initialize();
  static void finalize();
  static std::vector<Device> getAllDevices();
  // Whether getAllDevices lists device (type and id): a place data can live on
  // this machine. Precondition: none.
  static bool isListed(const Device& device);
  static std::map<Device, DeviceInfo>& getDeviceInfoMap();
  DeviceInfo getDeviceInfo() const;

  static std::map<std::string, int> type_map;
};

// Equality and order look at (type, id) only; the name takes no part.
inline bool operator==(const Device& a, const Device& b) { return a.type == b.type && a.id == b.id; }
inline bool operator!=(const Device& a, const Device& b) { return !(a == b); }
inline bool operator<(const Device& a, const Device& b) {
  return a.type != b.type ? a.type < b.type : a.id < b.id;
}

// Fills the device table: the host entry, then one entry per GPU with a new
// stream; when it throws, the table is unchanged.
void buildInfoMap();

}  // namespace quarn
