// Device memory of the simulated CUDA runtime: allocations, copies, memset.
//
// Each allocation is its own anonymous mapping: a data region kept PROT_NONE,
// so that host code reading or writing device memory crashes as it would with
// a real GPU, then a guard page that is never opened, so that a kernel running
// past the end of a buffer crashes too. A copy opens just the allocations it
// touches; a running kernel opens those it touches as it faults on them
// (SimKernelMemory.cpp). An allocation is readable while anyone holds it open.
//
// The data region and the guard page differ in their mapping flags, so the
// kernel never merges them with a neighbour: each allocation is exactly two
// mappings from cudaMalloc to cudaFree, opening and closing never split one,
// and running out of mappings shows as a failed cudaMalloc only.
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
using quarn::gpusim::detail::hold;
using quarn::gpusim::detail::letGo;
using quarn::gpusim::detail::locate;
using quarn::gpusim::detail::Lock;
using quarn::gpusim::detail::State;
using quarn::gpusim::detail::state;
using quarn::gpusim::detail::streamDevice;
using Iter = quarn::gpusim::detail::AllocationIter;

// The start of every allocation as CUDA aligns it, and so the granularity of
// its size: a kernel may use the bytes up to the next multiple, not beyond.
constexpr std::size_t kAlignment = 256;

std::size_t pageSize() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::uintptr_t userAddress(Iter it) { return it->first + it->second.offset; }

// Whether [p, p + n) lies within the requested bytes of allocation `it`.
bool fits(Iter it, const void* p, std::size_t n) {
  if (address(p) < userAddress(it)) return false;
  const std::size_t offset = address(p) - userAddress(it);
  return offset <= it->second.size && n <= it->second.size - offset;
}

// Maps a data region of `dataBytes` followed by the guard page; null when the
// address space or the mappings run out.
void* mapWithGuard(std::size_t dataBytes) {
  const std::size_t mapped = dataBytes + pageSize();
  void* base = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  // The data region again, over the first part: MAP_NORESERVE sets it apart
  // from the guard page, so the two never merge into one mapping.
  void* data = mmap(base, dataBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                    -1, 0);
  if (data == MAP_FAILED) {
    CHECK_EQ(munmap(base, mapped), 0) << std::strerror(errno);
    return nullptr;
  }
  return base;
}

cudaError_t allocate(void** devPtr, std::size_t size, cudaStream_t stream) {
  if (devPtr == nullptr) return fail(cudaErrorInvalidValue);
  *devPtr = nullptr;
  State& s = state();
  Lock lock(s.mutex);
  int device = 0;
  const cudaError_t e = streamDevice(s, stream, &device);
  if (e != cudaSuccess) return fail(e);
  if (size == 0) return cudaSuccess;  // CUDA returns a null pointer
  if (s.failNextAllocation != cudaSuccess) {
    const cudaError_t injected = s.failNextAllocation;
    s.failNextAllocation = cudaSuccess;
    return fail(injected);
  }
  const std::size_t page = pageSize();
  if (size > SIZE_MAX - kAlignment - 2 * page) return fail(cudaErrorMemoryAllocation);
  const std::size_t padded = (size + kAlignment - 1) / kAlignment * kAlignment;
  const std::size_t dataBytes = (padded + page - 1) / page * page;
  quarn::gpusim::detail::installFaultHandler();
  void* base = mapWithGuard(dataBytes);
  if (base == nullptr) return fail(cudaErrorMemoryAllocation);
  const Allocation a{size, dataBytes - padded, dataBytes, device, 0, s.nextAllocationId++};
  s.allocations.emplace(address(base), a);
  ++s.counters.allocations;
  *devPtr = static_cast<char*>(base) + a.offset;
  return cudaSuccess;
}

cudaError_t release(void* devPtr, cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  int device = 0;
  if (stream != nullptr) {
    const cudaError_t e = streamDevice(s, stream, &device);
    if (e != cudaSuccess) return fail(e);
  }
  if (devPtr == nullptr) return cudaSuccess;
  const Iter it = locate(s, address(devPtr));
  if (it == s.allocations.end() || userAddress(it) != address(devPtr)) return fail(cudaErrorInvalidValue);
  CHECK_EQ(munmap(reinterpret_cast<void*>(it->first), it->second.mapped()), 0) << std::strerror(errno);
  s.allocations.erase(it);
  ++s.counters.frees;
  return cudaSuccess;
}

cudaError_t copy(void* dst, const void* src, std::size_t n, cudaMemcpyKind kind,
                 cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);  // held so no allocation vanishes mid-copy
  int device = 0;
  const cudaError_t e = streamDevice(s, stream, &device);
  if (e != cudaSuccess) return fail(e);
  if (n == 0) {
    ++s.counters.copies;
    return cudaSuccess;
  }
  if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
  const Iter d = locate(s, address(dst)), from = locate(s, address(src)), none = s.allocations.end();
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
  if (dstDevice) hold(d);
  if (srcDevice) hold(from);
  std::memmove(dst, src, n);
  if (srcDevice) letGo(from);
  if (dstDevice) letGo(d);
  ++s.counters.copies;
  return cudaSuccess;
}

}  // namespace

namespace quarn::gpusim::detail {

std::size_t Allocation::mapped() const { return dataBytes + pageSize(); }

AllocationIter locate(State& s, std::uintptr_t p) {
  auto it = s.allocations.upper_bound(p);
  if (it == s.allocations.begin()) return s.allocations.end();
  --it;
  return p - it->first < it->second.mapped() ? it : s.allocations.end();
}

void hold(AllocationIter it) {
  if (it->second.holders++ == 0)
    CHECK_EQ(mprotect(reinterpret_cast<void*>(it->first), it->second.dataBytes, PROT_READ | PROT_WRITE), 0)
        << std::strerror(errno);
}

void letGo(AllocationIter it) {
  if (--it->second.holders == 0)
    CHECK_EQ(mprotect(reinterpret_cast<void*>(it->first), it->second.dataBytes, PROT_NONE), 0)
        << std::strerror(errno);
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
  Lock lock(s.mutex);
  int device = 0;
  const cudaError_t e = streamDevice(s, nullptr, &device);
  if (e != cudaSuccess) return fail(e);
  if (count > 0) {
    const Iter it = locate(s, address(devPtr));
    if (it == s.allocations.end() || !fits(it, devPtr, count)) return fail(cudaErrorInvalidValue);
    hold(it);
    std::memset(devPtr, value, count);
    letGo(it);
  }
  ++s.counters.copies;
  return cudaSuccess;
}

namespace quarn::gpusim {

bool isDevicePointer(const void* p) {
  State& s = state();
  Lock lock(s.mutex);
  const Iter it = locate(s, address(p));
  return it != s.allocations.end() && fits(it, p, 1);
}

std::size_t liveAllocations() {
  State& s = state();
  Lock lock(s.mutex);
  return s.allocations.size();
}

}  // namespace quarn::gpusim
