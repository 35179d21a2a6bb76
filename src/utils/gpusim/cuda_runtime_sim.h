// CUDA runtime simulator: the subset of the CUDA runtime API that libquarn uses,
// executed on the CPU so every GPU code path can run in tests on machines
// without a GPU.
//
// Declarations carry the real CUDA names, values and signatures (global
// namespace), so library code compiles unchanged against either this header or
// <cuda_runtime.h>. Everything runs synchronously on the calling thread.
//
// Device memory is strict: each allocation is its own mapping kept PROT_NONE,
// opened only for a simulated copy or for a kernel that touches it, so host
// code that touches device memory crashes here just as it would with a real
// GPU. Each allocation ends against a guard page that is never opened, so a
// kernel that runs past a buffer crashes too.
//
// Test hooks (counters, failure injection, device count) live in
// namespace quarn::gpusim.
#pragma once

#include <cstddef>
#include <functional>

// nvcc keywords, so device code written for nvcc compiles as plain C++.
#if !defined(__CUDACC__)
#ifndef __host__
#define __host__
#endif
#ifndef __device__
#define __device__
#endif
#ifndef __global__
#define __global__
#endif
#ifndef __forceinline__
#define __forceinline__ inline
#endif
#endif

// Values as in CUDA's driver_types.h.
enum cudaError {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorNotReady = 600,
  cudaErrorLaunchFailure = 719,
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

// Opaque stream; a null cudaStream_t is the legacy default stream.
struct CUstream_st;
typedef struct CUstream_st* cudaStream_t;

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
      : x(vx), y(vy), z(vz) {}
  constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
  constexpr operator uint3() const { return uint3{x, y, z}; }
};

// Kernel built-ins, set by quarn::gpusim::launch before each simulated thread.
extern thread_local uint3 blockIdx;
extern thread_local uint3 threadIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
cudaError_t cudaGetLastError(void);
cudaError_t cudaPeekAtLastError(void);

// The device count is QUARN_SIM_GPUS (0 when unset or empty), read by the
// first call that needs it. A value that is not a count from 0 to 1024 throws
// std::invalid_argument naming it, from that call and every later one.
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaDeviceSynchronize(void);

cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);

cudaError_t cudaMalloc(void** devPtr, size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMallocAsync(void** devPtr, size_t size, cudaStream_t hStream);
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = 0);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);

// Typed conveniences, as cuda_runtime.h provides them.
template <class T>
inline cudaError_t cudaMalloc(T** devPtr, size_t size) {
  return ::cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
template <class T>
inline cudaError_t cudaMallocAsync(T** devPtr, size_t size, cudaStream_t hStream) {
  return ::cudaMallocAsync(reinterpret_cast<void**>(devPtr), size, hStream);
}

namespace quarn::gpusim {

// Runs `body` once per thread of grid x block on the calling thread: blocks in
// order (x fastest, then y, then z), threads within a block likewise, with the
// kernel built-ins set for each call. Device memory is readable and writable
// for the duration: each allocation opens when the kernel first touches it
// (a fault the simulator handles), and closes again when the kernel ends. Fails without running anything on a bad configuration
// (cudaErrorInvalidConfiguration), a destroyed stream
// (cudaErrorInvalidResourceHandle), no device, or an injected failure; every
// failure is also recorded as the thread's last error, as a <<<>>> launch is.
cudaError_t launch(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                   const std::function<void()>& body);

// Successful operations since the last resetCounters(). Zero-byte cudaMalloc
// and cudaFree(nullptr) allocate/release nothing and are not counted.
struct Counters {
  long launches;          // launches that ran
  long synchronizations;  // cudaStreamSynchronize + cudaDeviceSynchronize
  long allocations;       // cudaMalloc / cudaMallocAsync
  long frees;             // cudaFree / cudaFreeAsync
  long copies;            // cudaMemcpy / cudaMemcpyAsync / cudaMemset
  // Not a running total: the device allocations that the most recent launch
  // opened (those it touched), which is what a launch costs.
  long openedByLastLaunch;
};
Counters counters();
void resetCounters();

struct LaunchRecord {
  dim3 grid, block;
  size_t sharedBytes;
  cudaStream_t stream;
};
// The most recent launch that ran.
LaunchRecord lastLaunch();

// One-shot failure injection: the next allocation (of a non-zero size, with
// valid arguments) or the next otherwise valid launch fails with `e`.
void failNextAllocation(cudaError_t e = cudaErrorMemoryAllocation);
void failNextLaunch(cudaError_t e = cudaErrorLaunchFailure);

// True when p lies inside a live device allocation.
bool isDevicePointer(const void* p);
std::size_t liveAllocations();

// Overrides the device count (otherwise QUARN_SIM_GPUS, default 0). Aborts if
// any allocation or stream is alive: they would belong to devices that may no
// longer exist.
void setDeviceCount(int n);
// Forgets the device count: the next runtime call that needs it reads
// QUARN_SIM_GPUS again. Aborts as setDeviceCount does.
void rereadDeviceCount();

}  // namespace quarn::gpusim
