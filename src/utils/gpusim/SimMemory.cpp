// Device memory of the simulated CUDA runtime: allocations, copies, memset.
//
// Each allocation is its own anonymous mapping, kept PROT_NONE so that host
// code reading or writing device memory crashes as it would with a real GPU.
// A copy opens just the allocations it touches; a running kernel opens all
// (SimLaunch.cpp). An allocation is readable while either holds it open.
#include <glog/logging.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "utils/gpusim/SimState.h"

namespace {

using quarn::gpusim::detail::Allocation;
using quarn::gpusim::detail::fail;
using quarn::gpusim::detail::protect;
using quarn::gpusim::detail::State;
using quarn::gpusim::detail::state;
using quarn::gpusim::detail::streamDevice;
using Iter = std::map<std::uintptr_t, Allocation>::iterator;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The allocation whose mapping contains p, or end() for host memory. The
// mapping's page padding counts as device memory, so a pointer there is
// reported as out of range rather than treated as host memory.
Iter locate(State& s, const void* p) {
  auto it = s.allocations.upper_bound(address(p));
  if (it == s.allocations.begin()) return s.allocations.end();
  --it;
  return address(p) - it->first < it->second.mapped ? it : s.allocations.end();
}

// Whether [p, p + n) lies within the requested bytes of allocation `it`.
bool fits(Iter it, const void* p, std::size_t n) {
  const std::size_t offset = address(p) - it->first;
  return offset <= it->second.size && n <= it->second.size - offset;
}

void openForCopy(State& s, Iter it) {
  if (it->second.openCopies++ == 0 && s.openKernels == 0) protect(it->first, it->second, true);
}

void closeAfterCopy(State& s, Iter it) {
  if (--it->second.openCopies == 0 && s.openKernels == 0) protect(it->first, it->second, false);
}

cudaError_t allocate(void** devPtr, std::size_t size, cudaStream_t stream) {
  if (devPtr == nullptr) return fail(cudaErrorInvalidValue);
  *devPtr = nullptr;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  int device = 0;
  const cudaError_t e = streamDevice(s, stream, &device);
  if (e != cudaSuccess) return fail(e);
  if (size == 0) return cudaSuccess;  // CUDA returns a null pointer
  if (s.failNextAllocation != cudaSuccess) {
    const cudaError_t injected = s.failNextAllocation;
    s.failNextAllocation = cudaSuccess;
    return fail(injected);
  }
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - page) return fail(cudaErrorMemoryAllocation);
  const std::size_t mapped = (size + page - 1) / page * page;
  // Born open if a kernel is running, since the kernel's end closes everything.
  const int prot = s.openKernels > 0 ? PROT_READ | PROT_WRITE : PROT_NONE;
  void* p = mmap(nullptr, mapped, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return fail(cudaErrorMemoryAllocation);
  s.allocations.emplace(address(p), Allocation{size, mapped, device, 0});
  ++s.counters.allocations;
  *devPtr = p;
  return cudaSuccess;
}

cudaError_t release(void* devPtr, cudaStream_t stream) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  int device = 0;
  if (stream != nullptr) {
    const cudaError_t e = streamDevice(s, stream, &device);
    if (e != cudaSuccess) return fail(e);
  }
  if (devPtr == nullptr) return cudaSuccess;
  const auto it = s.allocations.find(address(devPtr));
  if (it == s.allocations.end()) return fail(cudaErrorInvalidValue);
  CHECK_EQ(munmap(devPtr, it->second.mapped), 0) << std::strerror(errno);
  s.allocations.erase(it);
  ++s.counters.frees;
  return cudaSuccess;
}

cudaError_t copy(void* dst, const void* src, std::size_t n, cudaMemcpyKind kind,
                 cudaStream_t stream) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);  // held so no allocation vanishes mid-copy
  int device = 0;
  const cudaError_t e = streamDevice(s, stream, &device);
  if (e != cudaSuccess) return fail(e);
  if (n == 0) {
    ++s.counters.copies;
    return cudaSuccess;
  }
  if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
  const Iter d = locate(s, dst), from = locate(s, src), none = s.allocations.end();
  const bool dstDevice = d != none, srcDevice = from != none;
  bool wantDst = dstDevice, wantSrc = srcDevice;  // cudaMemcpyDefault infers
  switch (kind) {
    case cudaMemcpyHostToHost: wantDst = false, wantSrc = false; break;
    case cudaMemcpyHostToDevice: wantDst = true, wantSrc = false; break;
    case cudaMemcpyDeviceToHost: wantDst = false, wantSrc = true; break;
    case cudaMemcpyDeviceToDevice: wantDst = true, wantSrc = true; break;
    case cudaMemcpyDefault: break;
    default: return fail(cudaErrorInvalidValue);
  }
  if (dstDevice != wantDst || srcDevice != wantSrc) return fail(cudaErrorInvalidValue);
  if ((dstDevice && !fits(d, dst, n)) || (srcDevice && !fits(from, src, n)))
    return fail(cudaErrorInvalidValue);
  if (dstDevice) openForCopy(s, d);
  if (srcDevice) openForCopy(s, from);
  std::memmove(dst, src, n);
  if (srcDevice) closeAfterCopy(s, from);
  if (dstDevice) closeAfterCopy(s, d);
  ++s.counters.copies;
  return cudaSuccess;
}

}  // namespace

namespace quarn::gpusim::detail {

void protect(std::uintptr_t base, const Allocation& a, bool open) {
  const int prot = open ? PROT_READ | PROT_WRITE : PROT_NONE;
  CHECK_EQ(mprotect(reinterpret_cast<void*>(base), a.mapped, prot), 0) << std::strerror(errno);
}

}  // namespace quarn::gpusim::detail

cudaError_t cudaMalloc(void** devPtr, size_t size) { return allocate(devPtr, size, nullptr); }

cudaError_t cudaMallocAsync(void** devPtr, size_t size, cudaStream_t hStream) {
  return allocate(devPtr, size, hStream);
}

cudaError_t cudaFree(void* devPtr) { return release(devPtr, nullptr); }

cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream) { return release(devPtr, hStream); }

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  return copy(dst, src, count, kind, nullptr);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
  return copy(dst, src, count, kind, stream);
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  int device = 0;
  const cudaError_t e = streamDevice(s, nullptr, &device);
  if (e != cudaSuccess) return fail(e);
  if (count > 0) {
    const Iter it = locate(s, devPtr);
    if (it == s.allocations.end() || !fits(it, devPtr, count)) return fail(cudaErrorInvalidValue);
    openForCopy(s, it);
    std::memset(devPtr, value, count);
    closeAfterCopy(s, it);
  }
  ++s.counters.copies;
  return cudaSuccess;
}

namespace quarn::gpusim {

bool isDevicePointer(const void* p) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const Iter it = locate(s, p);
  return it != s.allocations.end() && address(p) - it->first < it->second.size;
}

std::size_t liveAllocations() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.allocations.size();
}

}  // namespace quarn::gpusim
