// An array in the memory of one device, for kernel tests: filled from and read
// back into host vectors through Device's raw memory operations.
#pragma once

#include <cstddef>
#include <vector>

#include "utils/Device.h"

namespace quarn {
namespace test {

template <class T>
class DeviceArray {
 public:
  DeviceArray(const Device& device, const std::vector<T>& values)
      : device_(device), size_(values.size()), data_(static_cast<T*>(device.rawMalloc(bytes()))) {
    Device(0, 0).rawCopyTo(bytes(), values.data(), device_, data_);
  }
  DeviceArray(const Device& device, std::size_t n, const T& value = T())
      : DeviceArray(device, std::vector<T>(n, value)) {}
  ~DeviceArray() { device_.rawFree(data_); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }

  std::vector<T> toHost() const {
    std::vector<T> out(size_);
    device_.rawCopyTo(bytes(), data_, Device(0, 0), out.data());
    return out;
  }

 private:
  std::size_t bytes() const { return size_ * sizeof(T); }

  mutable Device device_;  // rawCopyTo is not const
  std::size_t size_;
  T* data_;
};

}  // namespace test
}  // namespace quarn
