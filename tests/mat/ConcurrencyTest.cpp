// Threads sharing one matrix: products of one distributed CSR matrix with each
// thread's own vector, and assembly of both distributed matrices from eight
// threads against the one-thread assembly of the same contributions, on cpu:0
// and the simulated cuda:0. Sizes stay small enough for the sanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/DeviceFixture.h"
#include "mat/ParCSRMatrixTesting.h"

namespace quarn {
namespace {

using test::kWorld;
using Csr = ParCSRMatrixT<double, long, int>;
using Vec = ParMatrixT<double, long, int>;

constexpr int kThreads = 8;

// Runs body(t) on kThreads threads at once and waits for all of them.
void onThreads(const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto& thread : threads) thread.join();
}

class ConcurrencyTest : public test::DeviceTest {};

// The n x n matrix tridiag(-1, 2, -1) with 1 in the corners, and thread t's
// vector x_i = t + i mod 5; y = A x in integers, so every value is exact.
TEST_P(ConcurrencyTest, ProductsOnOneMatrixEachGiveTheirOwnY) {
  const int n = 64;
  std::vector<int> rowPtr{0}, col;
  std::vector<double> val;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const bool band = j >= i - 1 && j <= i + 1;
      const bool corner = (i == 0 && j == n - 1) || (i == n - 1 && j == 0);
      if (!band && !corner) continue;
      col.push_back(j);
      val.push_back(j == i ? 2.0 : (band ? -1.0 : 1.0));
    }
    rowPtr.push_back(static_cast<int>(col.size()));
  }
  const Csr A = test::makeParCsr<Csr>(n, n, rowPtr, col, val, device());
  const int products = device().type == Device::kCpu ? 200 : 40;
  std::atomic<int> wrong{0};
  onThreads([&](int t) {
    std::vector<double> x(n), expected(n, 0.0);
    for (int i = 0; i < n; ++i) x[i] = t + i % 5;
    for (int i = 0; i < n; ++i) {
      for (int p = rowPtr[i]; p < rowPtr[i + 1]; ++p) expected[i] += val[p] * x[col[p]];
    }
    const Vec xv = test::makeParMatrix<Vec>(n, 1, x, device());
    Vec y;
    for (int k = 0; k < products; ++k) {
      A.matVec(xv, y, nullptr);
      if (test::valuesOf(y) != expected) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

// One setValue call.
struct Call {
  long row, col;
  double value;
};

// Thread t's calls (t < kThreads) of a pattern on an n x n matrix. A value
// depends on its entry only, so mode set gives one result in any order.
struct Pattern {
  const char* name;
  long n;
  std::function<std::vector<Call>(int)> calls;
};

double entryValue(long row, long col) { return 1 + (row * 31 + col * 17) % 11; }

std::vector<Pattern> patterns() {
  return {
      // 20 x 20 bilinear elements dealt round-robin, each adding its 4 x 4
      // element block, four passes: neighbouring elements share rows across threads.
      {"overlapping stencil", 21 * 21,
       [](int t) {
         std::vector<Call> out;
         for (int pass = 0; pass < 4; ++pass) {
           for (long e = t; e < 400; e += kThreads) {
             const long base = (e / 20) * 21 + e % 20;
             const long nodes[4] = {base, base + 1, base + 22, base + 21};
             for (long a : nodes) {
               for (long b : nodes) out.push_back({a, b, entryValue(a, b)});
             }
           }
         }
         return out;
       }},
      // Every thread over the same 16 x 16 block in rows and columns 24 to 39,
      // starting at its own entry, twelve passes.
      {"hot 16 x 16 block", 64,
       [](int t) {
         std::vector<Call> out;
         for (int k = 0; k < 12 * 256; ++k) {
           const long e = (k + 32 * t) % 256;
           out.push_back({24 + e / 16, 24 + e % 16, entryValue(24 + e / 16, 24 + e % 16)});
         }
         return out;
       }},
      // Entry k * kThreads + t in row-major order: no entry written twice, but
      // rows shared and first entered by whichever thread comes first.
      {"distinct entries", 160,
       [](int t) {
         std::vector<Call> out;
         for (long k = 0; k < 3000; ++k) {
           const long e = k * kThreads + t;
           out.push_back({e / 160, e % 160, entryValue(e / 160, e % 160)});
         }
         return out;
       }},
  };
}

// The matrix of the given calls as dense host values, assembled by one thread
// (calls of thread 0, then 1, ...) or by kThreads threads at once.
template <class M>
std::vector<double> assemble(const Pattern& pattern, SetValueMode mode, bool threaded, const Device& device) {
  M m;
  m.create(pattern.n, pattern.n, device, kWorld);
  m.beginAssemble();
  std::vector<std::vector<Call>> calls(kThreads);
  for (int t = 0; t < kThreads; ++t) calls[t] = pattern.calls(t);
  const auto run = [&m, &calls, mode](int t) {
    for (const Call& c : calls[t]) m.setValue(c.row, c.col, c.value, mode);
  };
  if (threaded) {
    onThreads(run);
  } else {
    for (int t = 0; t < kThreads; ++t) run(t);
  }
  m.endAssemble();
  EXPECT_EQ(m.getDevice(), device);
  if constexpr (std::is_same_v<M, Csr>) {
    return test::denseOf(m);
  } else {
    return test::valuesOf(m);
  }
}

TEST_P(ConcurrencyTest, ThreadedAssemblyEqualsOneThreadAssembly) {
  for (const Pattern& pattern : patterns()) {
    for (const SetValueMode mode : {kAddValue, kSetValue}) {
      SCOPED_TRACE(std::string(pattern.name) + (mode == kAddValue ? ", add" : ", set"));
      {
        SCOPED_TRACE("ParCSRMatrixT");
        const std::vector<double> one = assemble<Csr>(pattern, mode, false, device());
        EXPECT_EQ(assemble<Csr>(pattern, mode, true, device()), one);
      }
      {
        SCOPED_TRACE("ParMatrixT");
        const std::vector<double> one = assemble<Vec>(pattern, mode, false, device());
        EXPECT_EQ(assemble<Vec>(pattern, mode, true, device()), one);
      }
    }
  }
}

QUARN_INSTANTIATE_DEVICE_SUITE(ConcurrencyTest);

}  // namespace
}  // namespace quarn
