// Device-code annotations, for headers that are compiled by nvcc and by the host
// compiler alike. Includes nothing, so vocabulary types such as Complex can be
// annotated without pulling in the runtime. QUARN_LAMBDA marks a kernel body: it
// captures by value and is callable on the host and, under nvcc, on the GPU.
// QUARN_COLD marks a function of a rare path: never inlined into its callers,
// so a hot loop keeps its registers and its code small, and on the host laid
// out away from the hot code with calls to it predicted as not taken.
#pragma once

#if defined(__CUDACC__)
#define QUARN_HOST_DEVICE __host__ __device__
#define QUARN_DEVICE __device__
#define QUARN_GLOBAL __global__
#define QUARN_LAMBDA [=] __host__ __device__
#define QUARN_COLD __noinline__
#else
#define QUARN_HOST_DEVICE
#define QUARN_DEVICE
#define QUARN_GLOBAL
#define QUARN_LAMBDA [=]
#define QUARN_COLD __attribute__((noinline, cold))
#endif
