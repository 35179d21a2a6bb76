// The execution layer: execution spaces, index ranges, reducers, and the host
// forms of parallel_for and parallel_reduce. The GPU forms live in
// kernels/GpuLaunch.h, which only GPU translation units include.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include <omp.h>

#include "utils/cuda_api.h"

namespace quarn {
namespace spm {

extern bool gs_spm_init;

bool is_initialized();
void initialize(int argc, char** argv);  // the arguments are not read
void finalize();

// The host: a range is cut into nthreads contiguous chunks run in order on the
// calling thread.
struct OpenMP {
  int nthreads = omp_get_max_threads();
  OpenMP() = default;
  explicit OpenMP(int chunks) : nthreads(chunks) {}
};

// One GPU and the stream on which all its kernels run.
struct Cuda {
  cudaStream_t stream = nullptr;
  bool owns_stream = false;
  int device_id = 0;

  Cuda(cudaStream_t s, bool owns);  // device_id becomes the current GPU
  ~Cuda();
  Cuda(const Cuda&) = delete;
  Cuda& operator=(const Cuda&) = delete;
};

// The index range [begin, end) of one loop, on one execution space.
template <class Space>
struct RangePolicy {
  Space* space;
  int64_t begin;
  int64_t end;
  int64_t unused = -1;
  RangePolicy(Space* s, int64_t b, int64_t e) : space(s), begin(b), end(e) {}
};

// Reducers: where the result goes, what every partial starts from, and how two
// partials join. The space parameter only tags the backend.
template <class T, class Space>
struct Sum {
  using value_type = T;
  T* result;
  T init;
  // Integers wrap modulo 2^32 or 2^64 (through the unsigned type, so overflow
  // is defined); everything else adds in its own type.
  QUARN_HOST_DEVICE static T join(const T& a, const T& b) {
    if constexpr (std::is_integral<T>::value) {
      using U = typename std::make_unsigned<T>::type;
      return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    } else {
      return a + b;
    }
  }
};

template <class T, class Space>
struct Max {
  using value_type = T;
  T* result;
  T init;
  // The larger value, b on ties; a NaN on either side is the result, so a NaN
  // partial cannot be hidden by the order of the join (a NaN-poisoned residual
  // would otherwise pass a convergence test). The host joins (partial, running),
  // the GPU (running, partial): both propagate the NaN.
  QUARN_HOST_DEVICE static T join(const T& a, const T& b) {
    if (isNaN(a)) return a;
    if (isNaN(b)) return b;
    return a > b ? a : b;
  }

 private:
  QUARN_HOST_DEVICE static bool isNaN(const T& v) {
    if constexpr (std::is_floating_point<T>::value) {
      return v != v;
    } else {
      return false;
    }
  }
};

// The cut shared by the host chunk loop, the host reduction and the GPU kernel
// entry: n indices over k workers, the first n mod k one index longer.
struct ChunkCut {
  int64_t q, r;
  QUARN_HOST_DEVICE ChunkCut(int64_t n, int64_t k) : q(n / k), r(n % k) {}
  QUARN_HOST_DEVICE int64_t start(int64_t t) const { return t < r ? t * (q + 1) : t * q + r; }
  QUARN_HOST_DEVICE int64_t length(int64_t t) const { return t < r ? q + 1 : q; }
};

// Calls visit(t, j) for every offset j of [0, n) cut into k chunks: chunk t after
// chunk t - 1, the offsets of a chunk in increasing order. n, k >= 1.
template <class Visit>
void forEachChunkOffset(int64_t n, int64_t k, const Visit& visit) {
  const ChunkCut cut(n, k);
  for (int64_t t = 0; t < k; ++t) {
    const int64_t first = cut.start(t), last = first + cut.length(t);
    for (int64_t j = first; j < last; ++j) visit(t, j);
  }
}

// Host chunk loop: f(i) once per index, in increasing order, on the calling thread.
// The index reaches f in f's own index type (int bodies get the low 32 bits).
template <class F>
void parallel_for(const RangePolicy<OpenMP>& policy, const F& f) {
  const int64_t n = policy.end - policy.begin;
  if (n <= 0) return;
  const int64_t k = std::min<int64_t>(n, policy.space->nthreads);
  if (k <= 0) return;
  forEachChunkOffset(n, k, [&](int64_t, int64_t j) { f(policy.begin + j); });
}

// A sequential algorithm as one kernel body: f(0) once, over the range [0, 1) of
// the space's parallel_for. On the host that is the calling thread; on a GPU it is
// one block whose thread 0 alone works, then the stream is waited for. The GPU
// form of parallel_for (kernels/GpuLaunch.h) is found by argument-dependent lookup.
template <class Space, class F>
void parallel_single(Space& space, const F& f) {
  parallel_for(RangePolicy<Space>(&space, 0, 1), f);
}

// Host reduction: each chunk folds into its own partial (starting from init), the
// partials join in chunk order into *reducer.result.
template <class F, class Reducer>
void parallel_reduce(const RangePolicy<OpenMP>& policy, const F& f, const Reducer& reducer) {
  using T = typename Reducer::value_type;
  const int64_t n = policy.end - policy.begin;
  if (n <= 0) {
    *reducer.result = reducer.init;
    return;
  }
  const int64_t count = std::min<int64_t>(n, std::max(policy.space->nthreads, 1));
  std::vector<T> partials(count, reducer.init);
  forEachChunkOffset(n, count, [&](int64_t t, int64_t j) { f(policy.begin + j, partials[t]); });
  // The partial is the first operand: for Max a later partial replaces the running
  // value only when it compares greater or is NaN (sums are commutative either way).
  T joined = partials[0];
  for (int64_t t = 1; t < count; ++t) joined = Reducer::join(partials[t], joined);
  *reducer.result = joined;
}

}  // namespace spm
}  // namespace quarn
