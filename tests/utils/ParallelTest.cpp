/*
 * Tests the host side of the spm parallel layer. `ChunkCut` splits a range into contiguous chunks,
 * and `parallel_for` and `parallel_reduce` run over an OpenMP space with a given chunk count.
 * Reductions use the `Sum` and `Max` reducers, whose `join` rules are also checked. `hostIndices`
 * and `hostReduce` each build one space and run one loop or reduction over [begin, end). The
 * recorded index orders show the host loop visiting indices in increasing order.
 */
#include "utils/Parallel.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace quarn {
namespace {

// Records (chunk boundaries are visible as the index order) what a host loop calls.
std::vector<int64_t> hostIndices(int chunks, int64_t begin, int64_t end) {
  // The constructor argument is the chunk count; the range is half-open.
  spm::OpenMP space(chunks);
  std::vector<int64_t> seen;
  spm::parallel_for(spm::RangePolicy<spm::OpenMP>(&space, begin, end), [&](int64_t i) { seen.push_back(i); });
  return seen;
}

TEST(HostChunkLoop, CutsContiguousChunksInOrder) {
  struct Case {
    int64_t n, k;
    std::vector<std::pair<int64_t, int64_t>> chunks;  // [first, last] offsets
  };
  // n items over k chunks: the first n % k chunks get one more. For example, 10 over 4 gives
  // lengths 3, 3, 2, 2, which is [0,2], [3,5], [6,7], [8,9]. With k > n, the cut uses min(n, k)
  // chunks, so 3 over 8 gives three chunks of one.
  const Case cases[] = {
      {10, 4, {{0, 2}, {3, 5}, {6, 7}, {8, 9}}},
      {8, 4, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
      {3, 8, {{0, 0}, {1, 1}, {2, 2}}},
      {1, 1, {{0, 0}}},
  };
  for (const Case& c : cases) {
    const spm::ChunkCut cut(c.n, std::min(c.n, c.k));
    std::vector<std::pair<int64_t, int64_t>> got;
    for (int64_t t = 0; t < std::min(c.n, c.k); ++t) got.emplace_back(cut.start(t), cut.start(t) + cut.length(t) - 1);
    EXPECT_EQ(got, c.chunks) << "n=" << c.n << " k=" << c.k;

    std::vector<int64_t> expected;
    for (int64_t i = 0; i < c.n; ++i) expected.push_back(7 + i);
    // With k chunks over [7, 7 + n), every index is visited once in increasing order, even when k
    // exceeds n.
    EXPECT_EQ(hostIndices(static_cast<int>(c.k), 7, 7 + c.n), expected);
  }
}

TEST(HostChunkLoop, EmptyOrReversedRangeCallsNothing) {
  EXPECT_TRUE(hostIndices(4, 0, 0).empty());
  EXPECT_TRUE(hostIndices(4, 5, 2).empty());
  // Zero chunks also calls nothing.
  EXPECT_TRUE(hostIndices(0, 0, 5).empty());
}

TEST(HostChunkLoop, IntBodyGetsTheLowBits) {
  spm::OpenMP space(1);
  std::vector<int> seen;
  const int64_t begin = (int64_t(1) << 32) + 3;
  // `begin` is 2^32 + 3. An `int` body gets only the low 32 bits, so it sees 3 and 4.
  spm::parallel_for(spm::RangePolicy<spm::OpenMP>(&space, begin, begin + 2), [&](int i) { seen.push_back(i); });
  EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

template <class Reducer, class F>
typename Reducer::value_type hostReduce(int chunks, int64_t begin, int64_t end, F f,
                                        typename Reducer::value_type init,
                                        typename Reducer::value_type before) {
  spm::OpenMP space(chunks);
  // `result` starts at `before`, so a test can tell whether the reduction wrote it.
  typename Reducer::value_type result = before;
  spm::parallel_reduce(spm::RangePolicy<spm::OpenMP>(&space, begin, end), f, Reducer{&result, init});
  return result;
}

TEST(HostReduction, EmptyRangeWritesInitAndCallsNothing) {
  bool called = false;
  auto f = [&](int, double&) { called = true; };
  // For the empty range [3, 3) and the reversed range [5, 1), the result is overwritten with
  // `init`, 0.0 or -DBL_MAX, not left at 42.
  EXPECT_EQ((hostReduce<spm::Sum<double, spm::OpenMP>>(4, 3, 3, f, 0.0, 42.0)), 0.0);
  EXPECT_EQ((hostReduce<spm::Max<double, spm::OpenMP>>(4, 5, 1, f, -DBL_MAX, 42.0)), -DBL_MAX);
  EXPECT_FALSE(called);
}

TEST(HostReduction, FoldsChunksFromInitInIndexOrder) {
  // Each partial records which indices it folded, in order; the join concatenates,
  // so the result shows both the cut and the join order.
  std::vector<std::vector<int64_t>> partials;
  spm::OpenMP space(4);
  std::vector<int64_t> folded;
  auto f = [&](int64_t i, int64_t& acc) {
    // Multiplying by 100 makes order visible. Chunk 10 to 12 folds 0 to 10, then 1011, then
    // 101112.
    acc = acc * 100 + i;  // order-sensitive fold
    folded.push_back(i);
  };
  int64_t result = -1;
  spm::parallel_reduce(spm::RangePolicy<spm::OpenMP>(&space, 10, 20), f,
                       spm::Sum<int64_t, spm::OpenMP>{&result, 0});
  std::vector<int64_t> expected;
  for (int64_t i = 10; i < 20; ++i) expected.push_back(i);
  // The global index order of `folded` shows the chunks ran one after another.
  EXPECT_EQ(folded, expected);
  // Chunks 10-12, 13-15, 16-17, 18-19 fold to 101112, 131415, 1617, 1819.
  EXPECT_EQ(result, 101112 + 131415 + 1617 + 1819);
}

TEST(MaxReducer, JoinKeepsTheLargerValueAndPropagatesNaN) {
  using Max = spm::Max<double, spm::OpenMP>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Max::join(1.0, 3.0), 3.0);
  EXPECT_EQ(Max::join(3.0, 1.0), 3.0);
  // On ties `join` returns `b`, so join(0.0, -0.0) is -0.0 and join(-0.0, 0.0) is +0.0.
  EXPECT_TRUE(std::signbit(Max::join(0.0, -0.0))) << "b on ties";
  EXPECT_FALSE(std::signbit(Max::join(-0.0, 0.0))) << "b on ties";
  // A NaN on either side wins, whichever side the running value is on.
  EXPECT_TRUE(std::isnan(Max::join(nan, 3.0)));
  EXPECT_TRUE(std::isnan(Max::join(3.0, nan)));
  EXPECT_TRUE(std::isnan(Max::join(nan, -DBL_MAX)));
  // The same NaN rule holds for the Cuda-space float reducer, here called on the host.
  EXPECT_TRUE(std::isnan(spm::Max<float, spm::Cuda>::join(-FLT_MAX, std::nanf(""))));
  // `LONG_MIN` acts as the identity for a `long` max.
  EXPECT_EQ((spm::Max<long, spm::OpenMP>::join(LONG_MIN, -1L)), -1L);
}

TEST(HostReduction, MaxJoinPropagatesANaNPartialFromAnyChunk) {
  // Partials: chunk 0 -> 1, chunk 1 -> NaN, chunk 2 -> 3; then the NaN first and last.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Three chunks over three indices give each chunk one index, so each partial is `values[i]`, and
  // a NaN in any position must survive the joins.
  for (const std::vector<double>& values : {std::vector<double>{1.0, nan, 3.0}, std::vector<double>{nan, 1.0, 3.0},
                                            std::vector<double>{1.0, 3.0, nan}}) {
    auto f = [&](int i, double& acc) { acc = values[i]; };
    EXPECT_TRUE(std::isnan((hostReduce<spm::Max<double, spm::OpenMP>>(3, 0, 3, f, -DBL_MAX, 0.0))));
  }
  const double finite[] = {1.0, 3.0, 3.0, 2.0};
  auto f = [&](int i, double& acc) { acc = finite[i]; };
  EXPECT_EQ((hostReduce<spm::Max<double, spm::OpenMP>>(4, 0, 4, f, -DBL_MAX, 0.0)), 3.0);
  const int ints[] = {-5, 7, 7, -9};
  // Integer max over -5, 7, 7, -9 from `INT_MIN` gives 7.
  auto g = [&](int i, int& acc) { acc = acc > ints[i] ? acc : ints[i]; };
  EXPECT_EQ((hostReduce<spm::Max<int, spm::OpenMP>>(4, 0, 4, g, INT_MIN, 0)), 7);
}

TEST(HostReduction, RepeatableForTheSameChunkCount) {
  std::vector<float> x(1000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 1.0f / static_cast<float>(i + 1);
  auto f = [&](int i, float& acc) { acc += x[i]; };
  for (int chunks : {1, 3, 8}) {
    const float a = hostReduce<spm::Sum<float, spm::OpenMP>>(chunks, 0, 1000, f, 0.0f, 0.0f);
    const float b = hostReduce<spm::Sum<float, spm::OpenMP>>(chunks, 0, 1000, f, 0.0f, 0.0f);
    // Comparing with `memcmp` checks bit patterns rather than `==`.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << chunks;
  }
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

TEST(Reducers, IntegerSumsWrapAroundInTheirType) {
  // `INT_MAX + 1` is expected to wrap to `INT_MIN`, and `LONG_MIN + -1` to `LONG_MAX`.
  EXPECT_EQ((spm::Sum<int, spm::OpenMP>::join(INT_MAX, 1)), INT_MIN);
  EXPECT_EQ((spm::Sum<long, spm::Cuda>::join(LONG_MIN, -1)), LONG_MAX);
}

}  // namespace
}  // namespace quarn
