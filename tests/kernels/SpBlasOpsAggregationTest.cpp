// SpBlasOps kernels of smoothed aggregation: strength flags, serial and parallel
// aggregation with their claim records, tentative prolongation, filtered matrix
// and smoothed prolongation. Every case runs on cpu:0 and on the first
// (simulated) GPU from the same table; flags, numbers, counts and structures
// compare exactly, values within a few ulps (a GPU may fuse multiply-adds).
#include "kernels/SpBlasOps.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/DeviceArray.h"
#include "common/DeviceFixture.h"
#include "common/GpuWork.h"
#include "common/TestDevices.h"
#include "kernels/CsrTesting.h"
#include "kernels/SpBlasOpsProductTesting.h"
#include "kernels/ValueCompare.h"

namespace quarn {
namespace {

using test::csrFromRows;
using test::CsrRow;
using test::DeviceArray;
using test::DeviceCsr;
using test::HostCsr;
using test::smallValue;

static_assert(sizeof(AggregateData<int>) == 12 && sizeof(AggregateData<long>) == 24,
              "claim records travel as raw bytes");
static_assert(offsetof(AggregateData<int>, rank) == 0 && offsetof(AggregateData<int>, index) == 4 &&
                  offsetof(AggregateData<int>, aggregate) == 8,
              "claim record fields in the order rank, index, aggregate");

// ---- Comparison within a few ulps ---------------------------------------------

template <class T>
bool closeValue(const T& a, const T& b) {
  // Floating values match within 32 epsilon of max(1, |a|, |b|): an absolute bound near zero and a
  // relative one above 1. The doubles 1.0 and 1.0 + 2^-50 differ by about 8.9e-16, inside 32 *
  // 2.2e-16 = 7.1e-15.
  if constexpr (std::is_floating_point<T>::value) {
    // A NaN matches only another NaN, so a kernel that yields NaN where the reference holds a
    // number fails.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    const T scale = std::max<T>({T(1), std::fabs(a), std::fabs(b)});
    return std::fabs(a - b) <= 32 * std::numeric_limits<T>::epsilon() * scale;
  } else {
    // Integer values, flags and counts compare exactly.
    return a == b;
  }
}
template <class T>
bool closeValue(const Complex<T>& a, const Complex<T>& b) {
  // Complex values pass only if both parts pass on their own.
  return closeValue(a.re, b.re) && closeValue(a.im, b.im);
}

template <class T>
testing::AssertionResult closeValues(const std::vector<T>& got, const std::vector<T>& expected) {
  // A size mismatch fails before any element is read; otherwise the first differing element is
  // reported with its index.
  if (got.size() != expected.size()) {
    return testing::AssertionFailure() << "size " << got.size() << ", expected " << expected.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!closeValue(got[i], expected[i])) {
      return testing::AssertionFailure() << "element " << i << " is " << got[i] << ", expected " << expected[i];
    }
  }
  return testing::AssertionSuccess();
}

template <class V>
V nanOr(int fallback) {
  // Integer types have no NaN, so they take the fallback; floating and complex types take a quiet
  // NaN of their real type.
  if constexpr (std::is_integral<V>::value) {
    return V(fallback);
  } else {
    return V(std::numeric_limits<RealType<V>>::quiet_NaN());
  }
}

template <class V>
std::vector<V> valuesOf(const std::vector<double>& re, const std::vector<double>& im = {}) {
  std::vector<V> out;
  for (std::size_t k = 0; k < re.size(); ++k) {
    // Missing imaginary parts count as 0; a real V ignores them.
    const double i = k < im.size() ? im[k] : 0.0;
    if constexpr (IsComplex<V>::value) {
      out.push_back(V(static_cast<RealType<V>>(re[k]), static_cast<RealType<V>>(i)));
    } else {
      out.push_back(static_cast<V>(re[k]));
    }
  }
  return out;
}

// ---- Strength -----------------------------------------------------------------

template <class V>
std::vector<int> strength(const Device& d, const std::vector<int>& cols, const std::vector<V>& vals,
                          const std::vector<V>& diag, RealType<V> eps, int rowOffset = 0, int colOffset = 0) {
  // Builds the single row 0 from the given columns; the matrix has diag.size() columns.
  CsrRow<V, int> row;
  for (std::size_t k = 0; k < cols.size(); ++k) row.emplace_back(cols[k], vals[k]);
  const HostCsr<V, int> a = csrFromRows<V, int>(static_cast<int>(diag.size()), {row});
  DeviceCsr<V, int> A(d, a);
  DeviceArray<V> dg(d, diag);
  // Flags start at 5 so an entry the kernel skips shows; at least one slot is allocated for a row
  // with no entries.
  DeviceArray<int> s(d, std::max<std::size_t>(cols.size(), 1), 5);
  // One row over a.ncols columns; the offsets place the row and its columns inside a larger
  // matrix.
  SpBlasOps<V, int>::csr_strength(d, 1, a.ncols, A.ptr(), A.col(), A.val(), dg.data(), s.data(), eps, rowOffset,
                                  colOffset);
  std::vector<int> flags = s.toHost();
  // Drops the padding slot of an empty row.
  flags.resize(cols.size());
  return flags;
}

template <class P>
class AggregationStrengthTest : public test::TypedDeviceTest<P> {};
using FloatingTypes = test::OnParityDevices<float, double, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(AggregationStrengthTest, FloatingTypes, test::DeviceTypeNames);

// One row (row 0) per case; the diagonal array covers its columns.
TYPED_TEST(AggregationStrengthTest, RealCasesFlagAsTheSignedThresholdSays) {
  using V = typename TypeParam::Value;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<int> cols;
    std::vector<double> vals, diag;
    double eps;
    int rowOffset, colOffset;
    std::vector<int> flags;
  };
  // Trace of the first cases: a = -0.5 gives |a^2| = 0.25 and d_i d_c = 1, so with eps 0.5 the
  // threshold eps^2 d_i d_c is 0.25, equal and weak, while eps 0.49 gives 0.2401 and the entry is
  // strong; -0.5 and -0.49 square to the same thresholds. Diagonal entries, where stored, are
  // flagged 0.
  const std::vector<Case> cases = {
      {"a^2 equal to the threshold is weak", {0, 1}, {1, -0.5}, {1, 1}, 0.5, 0, 0, {0, 0}},
      {"a^2 above the threshold is strong", {0, 1}, {1, -0.5}, {1, 1}, 0.49, 0, 0, {0, 1}},
      {"-eps as eps", {0, 1}, {1, -0.5}, {1, 1}, -0.5, 0, 0, {0, 0}},
      {"-eps as eps, strong", {0, 1}, {1, -0.5}, {1, 1}, -0.49, 0, 0, {0, 1}},
      {"d_i d_c < 0: every entry strong, a stored 0 too", {1, 2}, {0, 5}, {2, -3, -3}, 0.1, 0, 0, {1, 1}},
      {"eps 0: a stored 0 is weak", {1, 2}, {0, 5}, {2, -3, -3}, 0.0, 0, 0, {0, 1}},
      {"d_i = 0: nonzero entries strong, NaN weak", {1, 2, 1}, {0, -1, nan}, {0, 4, 4}, 0.3, 0, 0, {0, 1, 0}},
      {"NaN diagonal: weak", {1}, {-1}, {nan, 1}, 0.1, 0, 0, {0}},
      {"offsets 10 / 8: stored column 2 is the diagonal", {2, 1}, {100, -5}, {1, 1, 1}, 0.5, 10, 8, {0, 1}},
      {"two diagonal entries both 0, duplicates alike", {0, 1, 0, 1}, {4, -1, -9, -1}, {4, 4}, 0.1, 0, 0,
       {0, 1, 0, 1}},
  };
  // Each case runs with V built from its doubles, so complex types get zero imaginary parts.
  for (const Case& c : cases) {
    EXPECT_EQ(strength<V>(this->device(), c.cols, valuesOf<V>(c.vals), valuesOf<V>(c.diag),
                          static_cast<RealType<V>>(c.eps), c.rowOffset, c.colOffset),
              c.flags)
        << c.what;
  }
}

TYPED_TEST(AggregationStrengthTest, NoRowsLaunchesNothingAndWritesNothing) {
  using V = typename TypeParam::Value;
  const Device& d = this->device();
  // No rows: one-entry arrays stand in, and the flag array starts at 5.
  DeviceArray<int> ptr(d, 1, 0), col(d, 1, 0), s(d, 1, 5);
  DeviceArray<V> val(d, 1), diag(d, 1);
  test::resetGpuWork();
  SpBlasOps<V, int>::csr_strength(d, 0, 0, ptr.data(), col.data(), val.data(), diag.data(), s.data(), 0.5, 0, 0);
  // Only devices that count GPU work can check that no kernel was launched.
  if (test::countsGpuWork(d)) EXPECT_EQ(test::gpuWork().launches, 0);
  // The lone flag keeps its 5, so nothing was written.
  EXPECT_EQ(s.toHost(), std::vector<int>{5});
}

template <class P>
class AggregationComplexStrengthTest : public test::TypedDeviceTest<P> {};
using ComplexTypes = test::OnParityDevices<Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(AggregationComplexStrengthTest, ComplexTypes, test::DeviceTypeNames);

TYPED_TEST(AggregationComplexStrengthTest, ModulusOfTheSquareAgainstTheRealPartOfTheDiagonalProduct) {
  using V = typename TypeParam::Value;
  const Device& d = this->device();
  // |(0, 1)^2| = 1 > 0.25 Re((1, 0)(1, 0)).
  EXPECT_EQ(strength<V>(d, {1}, valuesOf<V>({0}, {1}), valuesOf<V>({1, 1}), 0.5), std::vector<int>{1});
  // Re((0, 1)(0, 1)) = -1: strong whatever eps.
  EXPECT_EQ(strength<V>(d, {1}, valuesOf<V>({0}, {1}), valuesOf<V>({0, 0}, {1, 1}), 10), std::vector<int>{1});
  // Weak with the real diagonal 5 and eps 0.5: 1 < 0.25 * 25.
  EXPECT_EQ(strength<V>(d, {1}, valuesOf<V>({0}, {1}), valuesOf<V>({5, 5}), 0.5), std::vector<int>{0});
}

// |a|^2 = 1e200 is representable though |a|^4 is not: the complex value flags
// like its real twin (1e200 < 0.25e202, weak; 1e200 > 1e198, strong).
TEST(AggregationStrength, ComplexSquareNearTheTopOfTheRangeFlagsLikeItsRealTwin) {
  for (const Device& d : test::parityDevices()) {
    SCOPED_TRACE(d.getString());
    using C = Complex<double>;
    for (double eps : {0.5, 0.01}) {
      // The real result is computed first and serves as the reference for the complex one.
      const std::vector<int> real = strength<double>(d, {1}, {1e100}, {1e101, 1e101}, eps);
      EXPECT_EQ(strength<C>(d, {1}, {C(1e100, 0)}, {C(1e101, 0), C(1e101, 0)}, eps), real) << eps;
      EXPECT_EQ(real, std::vector<int>{eps == 0.5 ? 0 : 1}) << eps;
    }
  }
}

// ---- Serial aggregation -------------------------------------------------------

// A strength pattern from rows of (column, flag).
template <class I>
HostCsr<I, I> pattern(const std::vector<std::vector<std::pair<I, I>>>& rows) {
  // Flags are the CSR values of type I, and the pattern has as many columns as rows.
  std::vector<CsrRow<I, I>> r(rows.begin(), rows.end());
  return csrFromRows<I, I>(static_cast<I>(rows.size()), r);
}

template <class I>
struct Aggregation {
  // Per row: the aggregate number, or -2 for a row without strong entries, as the random test
  // checks.
  std::vector<I> numbers;
  // Number of aggregates, read from the kernel's one-entry count.
  I count;
};

// csr_aggregate with work arrays of exactly n entries followed by guards,
// which must survive.
template <class I>
Aggregation<I> aggregate(const Device& d, const HostCsr<I, I>& s) {
  const I n = s.nrows;
  const I kGuard = 4242;
  DeviceCsr<I, I> S(d, s);
  // Numbers and count start at -9 so unwritten entries show; max(n, 1) keeps the no-rows case
  // allocatable.
  DeviceArray<I> numbers(d, std::max<I>(n, 1), I(-9)), count(d, 1, I(-9));
  std::vector<I> guarded(static_cast<std::size_t>(n), I(-9));
  // Three 4242 guards follow the n work entries of table and list; a kernel that writes past n
  // changes one of them.
  guarded.insert(guarded.end(), 3, kGuard);
  DeviceArray<I> table(d, guarded), list(d, guarded);
  // Square n x n call; the flags of S go in as the value array.
  SpBlasOps<double, I>::csr_aggregate(d, n, n, S.ptr(), S.col(), S.val(), numbers.data(), count.data(),
                                      table.data(), list.data());
  for (const DeviceArray<I>* work : {&table, &list}) {
    const std::vector<I> w = work->toHost();
    EXPECT_EQ(std::vector<I>(w.end() - 3, w.end()), std::vector<I>(3, kGuard)) << "a work array overran";
  }
  std::vector<I> got = numbers.toHost();
  // Drops the padding slot when n is 0.
  got.resize(static_cast<std::size_t>(n));
  return {got, count.toHost()[0]};
}

// Path of four, each row its diagonal (flag 0) and strong path neighbours.
template <class I>
HostCsr<I, I> pathOfFour() {
  // Row 0 is {0: 0, 1: 1}; each row stores its diagonal with flag 0 and its path neighbours with
  // flag 1.
  return pattern<I>({{{0, 0}, {1, 1}}, {{0, 1}, {1, 0}, {2, 1}}, {{1, 1}, {2, 0}, {3, 1}}, {{2, 1}, {3, 0}}});
}

class AggregationSerialTest : public test::DeviceTest {};

template <class I>
void checkSerialTable(const Device& d) {
  struct Case {
    const char* what;
    HostCsr<I, I> s;
    std::vector<I> numbers;
    I count;
  };
  // Traces: in the second case row 0 is strong only to row 2, which has no strong entry and ends
  // at -2, while row 1 is strong to row 0, so rows 0 and 1 share aggregate 0 and the count is 1;
  // in the fourth no row has a strong entry, so every row is -2 and the count is 0.
  const std::vector<Case> cases = {
      {"path of four: row 2 moves to the aggregate of row 3", pathOfFour<I>(), {0, 0, 1, 1}, 2},
      {"the aggregate seeded at row 0 vanishes", pattern<I>({{{2, 1}}, {{0, 1}}, {{0, 0}, {2, 0}}}), {0, 0, -2}, 1},
      {"final numbers follow the smallest member", pattern<I>({{{1, 1}}, {{0, 1}}, {{0, 1}}}), {0, 1, 0}, 2},
      {"no strong entry, an empty row", pattern<I>({{{0, 0}, {1, 0}}, {}, {{1, 0}}}), {-2, -2, -2}, 0},
      {"repeated strong columns list a row once", pattern<I>({{{1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 0}}, {{0, 1}}}),
       {0, 0}, 1},
      {"no rows", pattern<I>({}), {}, 0},
  };
  for (const Case& c : cases) {
    const Aggregation<I> got = aggregate(d, c.s);
    EXPECT_EQ(got.numbers, c.numbers) << c.what;
    EXPECT_EQ(got.count, c.count) << c.what;
  }
}

TEST_P(AggregationSerialTest, TableOfCases) {
  // Both index types run the same table.
  checkSerialTable<int>(device());
  checkSerialTable<long>(device());
}

// A random strength pattern of n rows, repeated columns and empty rows included.
HostCsr<int, int> randomPattern(std::mt19937& rng, int n) {
  // Rows hold 0 to 4 entries; an off-diagonal entry is strong when flag draws 1 or 2, so with
  // chance 2/3, and a diagonal entry always gets 0.
  std::uniform_int_distribution<int> length(0, 4), column(0, n - 1), flag(0, 2);
  std::vector<std::vector<std::pair<int, int>>> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int len = length(rng);
    for (int k = 0; k < len; ++k) {
      const int c = column(rng);
      rows[i].emplace_back(c, c == i ? 0 : (flag(rng) == 0 ? 0 : 1));
    }
    // With chance 1/3 the row's first entry is appended again, so repeated columns appear.
    if (len > 0 && flag(rng) == 0) rows[i].push_back(rows[i].front());
  }
  return pattern<int>(rows);
}

TEST_P(AggregationSerialTest, RandomGraphsGiveCompactNumbersOrderedByFirstMember) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 12; ++trial) {
    // Six small graphs of 5 to 10 rows, then six of 200.
    const int n = trial < 6 ? 5 + trial : 200;
    const HostCsr<int, int> s = randomPattern(rng, n);
    const Aggregation<int> got = aggregate(device(), s);
    int next = 0;
    for (int i = 0; i < n; ++i) {
      bool strong = false;
      // A row counts as strong when any of its flags is nonzero; diagonal flags are always 0 here.
      for (int p = s.ptr[i]; p < s.ptr[i + 1]; ++p) strong |= s.val[p] != 0;
      if (!strong) {
        EXPECT_EQ(got.numbers[i], -2) << "trial " << trial << " row " << i;
        continue;
      }
      // Each number may be at most one past the largest seen so far, so numbers are compact and
      // first appear in row order, that is, ordered by each aggregate's first member.
      ASSERT_GE(got.numbers[i], 0) << "trial " << trial << " row " << i;
      ASSERT_LE(got.numbers[i], next) << "trial " << trial << " row " << i;
      if (got.numbers[i] == next) ++next;
    }
    // The count must equal the number of distinct aggregates seen.
    EXPECT_EQ(got.count, next) << "trial " << trial;
    // On a GPU the numbers must also equal the host's exactly, not only satisfy the rule.
    if (device().type != Device::kCpu) {
      const Aggregation<int> host = aggregate(Device(0, 0), s);
      EXPECT_EQ(got.numbers, host.numbers) << "trial " << trial;
    }
  }
}

QUARN_INSTANTIATE_DEVICE_SUITE(AggregationSerialTest);

// ---- Parallel aggregation -----------------------------------------------------

// The blocks of one process's rows: strength and squared-strength blocks with
// their owners, and the ghost buffers of the remote squared-strength blocks.
template <class I>
struct BlockSet {
  // Strength and squared-strength blocks of this process's rows; the parts give each block's
  // owning rank.
  std::vector<HostCsr<I, I>> strength, squared;
  std::vector<int> strengthPart, squaredPart;
  std::vector<std::vector<I>> ghosts;  // per squared block; empty for own blocks
};

template <class I>
struct ParState {
  // Per row: aggregate number and owning rank. As the cases check, counter counts the aggregates
  // made so far and undone the rows still undecided; both carry over from one call to the next.
  std::vector<I> numbers, owners;
  I counter = 0, undone = 0;
  std::vector<AggregateData<I>> records;
  // Ghost buffers per squared block, read back after a call because a sweep may write into them.
  std::vector<std::vector<I>> ghosts;
};

// Runs one par_csr_aggregate call in the mode asked for ("init", "sweep",
// "apply") from the given state; apply reads the records in `in`.
template <class I>
ParState<I> parStep(const Device& d, const char* mode, I n, I rank, const BlockSet<I>& set, ParState<I> in) {
  using View = COT_SpMVCSRRawMat<I, I>;
  // Keeps the device matrices and ghost arrays alive while their views are in use.
  std::vector<std::unique_ptr<DeviceCsr<I, I>>> held;
  std::vector<std::unique_ptr<DeviceArray<I>>> ghostArrays;
  std::vector<View> sv, s2v;
  for (std::size_t b = 0; b < set.strength.size(); ++b) {
    held.push_back(std::make_unique<DeviceCsr<I, I>>(d, set.strength[b]));
    sv.push_back(held.back()->spmvView(0, 0, set.strengthPart[b], nullptr));
  }
  for (std::size_t b = 0; b < set.squared.size(); ++b) {
    held.push_back(std::make_unique<DeviceCsr<I, I>>(d, set.squared[b]));
    I* x = nullptr;
    // Only blocks with ghost values get a device array as their x; the others get null.
    if (!in.ghosts[b].empty()) {
      ghostArrays.push_back(std::make_unique<DeviceArray<I>>(d, in.ghosts[b]));
      x = ghostArrays.back()->data();
    }
    s2v.push_back(held.back()->spmvView(0, 0, set.squaredPart[b], x));
  }
  // An empty view list gets one default view so the device array has storage; the block counts
  // passed stay 0.
  if (sv.empty()) sv.push_back({});
  if (s2v.empty()) s2v.push_back({});
  DeviceArray<View> strengthViews(d, sv), squaredViews(d, s2v);
  // State arrays are padded to at least one entry with -9 and trimmed back to n afterwards.
  const std::size_t rows = std::max<std::size_t>(static_cast<std::size_t>(n), 1);
  in.numbers.resize(rows, I(-9));
  in.owners.resize(rows, I(-9));
  DeviceArray<I> numbers(d, in.numbers), owners(d, in.owners), counter(d, 1, in.counter), undone(d, 1, in.undone);
  std::vector<AggregateData<I>> recs = in.records;
  // Room for 16 records; slots beyond the given ones hold -9 triples.
  recs.resize(16, AggregateData<I>{-9, -9, -9});
  DeviceArray<AggregateData<I>> records(d, recs);
  const std::string m = mode;
  // Apply reads as many records as were given; init and sweep start from a count of 0.
  DeviceArray<I> recordCount(d, 1, m == "apply" ? static_cast<I>(in.records.size()) : I(0));
  // The work array holds exactly n entries; guards after them must survive.
  std::vector<I> guarded(static_cast<std::size_t>(n), I(-9));
  guarded.insert(guarded.end(), 3, I(4242));
  DeviceArray<I> work(d, guarded);
  const I nStrength = static_cast<I>(set.strength.size()), nSquared = static_cast<I>(set.squared.size());
  // The null pointers choose the mode: init passes no records, count or work, apply passes records
  // and count, and sweep passes all three.
  SpBlasOps<float, I>::par_csr_aggregate(d, n, rank, nStrength, strengthViews.data(), nSquared, squaredViews.data(),
                                         numbers.data(), owners.data(), counter.data(), undone.data(),
                                         m == "init" ? nullptr : records.data(),
                                         m == "init" ? nullptr : recordCount.data(),
                                         m == "sweep" ? work.data() : nullptr);
  const std::vector<I> w = work.toHost();
  EXPECT_EQ(std::vector<I>(w.end() - 3, w.end()), std::vector<I>(3, I(4242))) << "the work array overran";
  ParState<I> out;
  out.numbers = numbers.toHost();
  out.owners = owners.toHost();
  out.numbers.resize(static_cast<std::size_t>(n));
  out.owners.resize(static_cast<std::size_t>(n));
  out.counter = counter.toHost()[0];
  out.undone = undone.toHost()[0];
  if (m == "sweep") {
    // Only a sweep writes records; the returned count says how many are kept.
    const std::vector<AggregateData<I>> all = records.toHost();
    out.records.assign(all.begin(), all.begin() + recordCount.toHost()[0]);
  }
  out.ghosts = in.ghosts;
  // g advances only for blocks that got a ghost array, matching the order the arrays were made.
  for (std::size_t b = 0, g = 0; b < set.squared.size(); ++b) {
    if (!in.ghosts[b].empty()) out.ghosts[b] = ghostArrays[g++]->toHost();
  }
  return out;
}

// Records as (rank, index, aggregate) triples, to compare and print.
template <class I>
std::vector<std::array<I, 3>> triples(const std::vector<AggregateData<I>>& records) {
  std::vector<std::array<I, 3>> out;
  for (const AggregateData<I>& r : records) out.push_back({r.rank, r.index, r.aggregate});
  return out;
}

class AggregationParallelTest : public test::DeviceTest {};

// One process: the pattern as the own strength block, its own square (unused)
// as the squared block; one sweep decides every row like csr_aggregate.
TEST_P(AggregationParallelTest, OneProcessSweepEqualsTheSerialAggregationRenumbered) {
  std::mt19937 rng(47);
  for (int trial = 0; trial < 8; ++trial) {
    const int n = trial == 0 ? 4 : trial == 1 ? 2 : 4 + 7 * trial;
    // The path of four, a row repeating its strong column, random patterns.
    const HostCsr<int, int> s = trial == 0   ? pathOfFour<int>()
                                : trial == 1 ? pattern<int>({{{1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 0}}, {{0, 1}}})
                                             : randomPattern(rng, n);
    // One own strength block and one own squared block, both s and both owned by rank 0, with no
    // ghosts.
    const BlockSet<int> set{{s}, {s}, {0}, {0}, {{}}};
    ParState<int> start;
    start.ghosts = {{}};
    // Init starts from an empty state; the sweep continues from init's result.
    const ParState<int> init = parStep<int>(device(), "init", n, 0, set, start);
    const ParState<int> swept = parStep<int>(device(), "sweep", n, 0, set, init);
    const Aggregation<int> serial = aggregate(device(), s);
    int removed = 0;
    std::map<int, int> renumbered;
    std::vector<int> numbers;
    for (int i = 0; i < n; ++i) {
      // Init marks some rows -2 and counts the rest as undone.
      removed += init.numbers[i] == -2 ? 1 : 0;
      // Init leaves every row without an owner (-1).
      EXPECT_EQ(init.owners[i], -1);
      const int k = swept.numbers[i];
      // Renumbers the sweep's aggregate numbers in order of first appearance, the order the serial
      // numbers follow, so the two partitions compare.
      if (k >= 0) renumbered.emplace(k, static_cast<int>(renumbered.size()));
      numbers.push_back(k >= 0 ? renumbered[k] : k);
      // Aggregated rows are owned by rank 0; rows left out keep owner -1.
      EXPECT_EQ(swept.owners[i], k >= 0 ? 0 : -1) << "trial " << trial << " row " << i;
    }
    EXPECT_EQ(init.undone, n - removed) << "trial " << trial;
    EXPECT_EQ(numbers, serial.numbers) << "trial " << trial;
    EXPECT_EQ(swept.undone, 0) << "trial " << trial;
    // With one process there are no remote rows, so no claim records are written.
    EXPECT_TRUE(swept.records.empty()) << "trial " << trial;
    // The path of four needs no renumbering.
    if (trial == 0) EXPECT_EQ(swept.numbers, (std::vector<int>{0, 0, 1, 1}));
  }
}

// Three local rows beside the rows of one other process, whose rows 0 and 1
// appear as ghost columns 0 and 1. Row 0 is a boundary row (a strong remote
// entry, squared entries on both ghosts) with a weak own neighbour, row 1 an
// interior row, row 2 a boundary row through ghost 1 only.
template <class I>
BlockSet<I> twoRanks(I rank, I other) {
  BlockSet<I> set;
  set.strength = {pattern<I>({{{0, 0}, {1, 0}}, {{0, 1}, {1, 0}}, {{2, 0}}}), pattern<I>({{{0, 1}}, {}, {{1, 0}}})};
  // Squared block 1: row 0 is strong to ghost 0 and weak to ghost 1, row 2 carries flag 2 against
  // ghost 1.
  set.squared = {pattern<I>({{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}, {{2, 0}}}), pattern<I>({{{0, 1}, {1, 0}}, {}, {{1, 2}}})};
  // The parts mark block 0 as own and block 1 as the other process's.
  set.strengthPart = {static_cast<int>(rank), static_cast<int>(other)};
  set.squaredPart = {static_cast<int>(rank), static_cast<int>(other)};
  return set;
}

template <class I>
void checkTwoRanks(const Device& d) {
  using R = AggregateData<I>;
  struct Case {
    const char* what;
    I rank, other;
    std::vector<I> ghosts;
    std::vector<I> numbers, owners;
    I counter, undone;
    std::vector<R> records;
    std::vector<I> ghostsAfter;
  };
  // Traces: rank 0 facing undecided ghosts puts rows 0 and 1 into aggregate 0 and leaves row 2 at
  // -1 (counter 1, one undone); rank 1 in the same position decides all three rows, claims ghost
  // rows 0 and 1 of rank 0 into its aggregate 0 with one record each and writes 0 into both
  // ghosts; with ghosts -2 and 3 rank 0 decides all rows itself and records nothing.
  const std::vector<Case> cases = {
      {"rank 0 waits for rank 1's undecided rows; the interior row goes ahead", 0, 1, {-1, -1}, {0, 0, -1},
       {0, 0, -1}, 1, 1, {}, {-1, -1}},
      {"rank 1 goes ahead, one record and ghost write per undecided ghost", 1, 0, {-1, -1}, {0, 0, 1}, {1, 1, 1}, 2,
       0, {R{0, 0, 0}, R{0, 1, 0}}, {0, 0}},
      {"ghosts -2 or aggregated never hold back and are not claimed", 0, 1, {-2, 3}, {0, 0, 1}, {0, 0, 0}, 2, 0, {},
       {-2, 3}},
  };
  for (const Case& c : cases) {
    const BlockSet<I> set = twoRanks<I>(c.rank, c.other);
    ParState<I> start;
    start.ghosts = {{}, c.ghosts};
    const ParState<I> init = parStep<I>(d, "init", 3, c.rank, set, start);
    // Init leaves all three rows undecided in every case.
    EXPECT_EQ(init.numbers, (std::vector<I>{-1, -1, -1})) << c.what;
    EXPECT_EQ(init.undone, 3) << c.what;
    const ParState<I> swept = parStep<I>(d, "sweep", 3, c.rank, set, init);
    EXPECT_EQ(swept.numbers, c.numbers) << c.what;
    EXPECT_EQ(swept.owners, c.owners) << c.what;
    EXPECT_EQ(swept.counter, c.counter) << c.what;
    EXPECT_EQ(swept.undone, c.undone) << c.what;
    EXPECT_EQ(triples(swept.records), triples(c.records)) << c.what;
    // Only the remote block's ghosts can change.
    EXPECT_EQ(swept.ghosts[1], c.ghostsAfter) << c.what;
  }
}

TEST_P(AggregationParallelTest, TwoRanksSeenFromEitherSide) {
  checkTwoRanks<int>(device());
  checkTwoRanks<long>(device());
}

template <class I>
void checkApply(const Device& d) {
  using R = AggregateData<I>;
  // No blocks: apply needs only the state and the records.
  const BlockSet<I> none;
  ParState<I> start;
  start.numbers = {-1, 3, -2};
  start.owners = {-1, 0, -1};
  start.undone = 1;
  // Records for an undecided, an aggregated and a removed row.
  start.records = {R{1, 0, 5}, R{1, 1, 6}, R{1, 2, 7}};
  ParState<I> applied = parStep<I>(d, "apply", 3, 0, none, start);
  // Each record sets its row's number to its aggregate and its owner to its rank, whatever the row
  // held before: R{1, 0, 5} turns row 0 into aggregate 5 owned by rank 1.
  EXPECT_EQ(applied.numbers, (std::vector<I>{5, 6, 7}));
  EXPECT_EQ(applied.owners, (std::vector<I>{1, 1, 1}));
  // undone falls from 1 to 0.
  EXPECT_EQ(applied.undone, 0);
  start.records.clear();
  applied = parStep<I>(d, "apply", 3, 0, none, start);
  EXPECT_EQ(applied.numbers, (std::vector<I>{-1, 3, -2})) << "count 0 writes nothing";
  EXPECT_EQ(applied.owners, (std::vector<I>{-1, 0, -1}));
  EXPECT_EQ(applied.undone, 1);
}

TEST_P(AggregationParallelTest, ApplyEntersEveryRecord) {
  checkApply<int>(device());
  checkApply<long>(device());
}

template <class I>
void checkSelect(const Device& d) {
  using R = AggregateData<I>;
  // Two of the three records target rank 0, the first and the third.
  DeviceArray<R> records(d, {R{0, 5, 3}, R{1, 2, 7}, R{0, 9, 4}});
  for (I recordCount : {I(3), I(0)}) {
    DeviceArray<I> rc(d, 1, recordCount), count(d, 1, I(-9));
    DeviceArray<R> out(d, 3, R{-9, -9, -9});
    // With a null output the call only counts the records for rank 0.
    SpBlasOps<double, I>::par_csr_aggregate_select(d, records.data(), rc.data(), 0, count.data(), nullptr);
    EXPECT_EQ(count.toHost()[0], recordCount == 3 ? 2 : 0);
    // With an output it copies them in their order and leaves the slot past them at -9.
    SpBlasOps<double, I>::par_csr_aggregate_select(d, records.data(), rc.data(), 0, count.data(), out.data());
    EXPECT_EQ(count.toHost()[0], recordCount == 3 ? 2 : 0) << "the copy call leaves the count";
    const std::vector<R> expected = recordCount == 3 ? std::vector<R>{R{0, 5, 3}, R{0, 9, 4}, R{-9, -9, -9}}
                                                     : std::vector<R>(3, R{-9, -9, -9});
    EXPECT_EQ(triples(out.toHost()), triples(expected));
  }
}

TEST_P(AggregationParallelTest, SelectCountsThenCopiesTheRecordsOfOneRank) {
  checkSelect<int>(device());
  checkSelect<long>(device());
}

QUARN_INSTANTIATE_DEVICE_SUITE(AggregationParallelTest);

// ---- Tentative prolongation ---------------------------------------------------

template <class P>
class AggregationValueTest : public test::TypedDeviceTest<P> {};
using AllValues = test::OnParityDevices<int, long, float, double, Complex<float>, Complex<double>>;
// Integer value types join the floating ones here.
TYPED_TEST_SUITE(AggregationValueTest, AllValues, test::DeviceTypeNames);

TYPED_TEST(AggregationValueTest, TentativeProlongationOneEntryPerAggregatedRow) {
  using V = typename TypeParam::Value;
  const Device& d = this->device();
  // Row 1 is left out (-2), so rows 0, 2 and 3 get one entry each, in columns 0, 1 and 0.
  DeviceArray<int> numbers(d, {0, -2, 1, 0});
  const auto P = DeviceCsr<V, int>::build(d, 4, 2, [&](COT_CSRRawMat<V, int> p) {
    SpBlasOps<V, int>::csr_tentative_prolongation(d, 4, 2, numbers.data(), p.row_begin, p.col, p.val);
  });
  const HostCsr<V, int> got = P->toHost();
  EXPECT_EQ(got.ptr, (std::vector<int>{0, 1, 1, 2, 3}));
  EXPECT_EQ(got.col, (std::vector<int>{0, 1, 0}));
  EXPECT_TRUE(test::sameValues(got.val, std::vector<V>(3, V(1))));

  // A call with one array null sizes and leaves the other array alone.
  DeviceArray<int> ptr(d, 5, -7), col(d, 3, -7);
  DeviceArray<V> val(d, 3, smallValue<V>(99, 1));
  // Both calls write the row pointer, as the check below shows.
  SpBlasOps<V, int>::csr_tentative_prolongation(d, 4, 2, numbers.data(), ptr.data(), col.data(), nullptr);
  SpBlasOps<V, int>::csr_tentative_prolongation(d, 4, 2, numbers.data(), ptr.data(), nullptr, val.data());
  EXPECT_EQ(ptr.toHost(), (std::vector<int>{0, 1, 1, 2, 3}));
  EXPECT_EQ(col.toHost(), std::vector<int>(3, -7));
  EXPECT_TRUE(test::sameValues(val.toHost(), std::vector<V>(3, smallValue<V>(99, 1))));

  // A longer row pointer: surplus slots keep the marks; a row without a slot is skipped.
  DeviceArray<int> wide(d, {0, 0, 1, 3, 4});
  DeviceArray<int> wcol(d, 4, -7);
  DeviceArray<V> wval(d, 4, smallValue<V>(99, 1));
  SpBlasOps<V, int>::csr_tentative_prolongation(d, 4, 2, numbers.data(), wide.data(), wcol.data(), wval.data());
  EXPECT_EQ(wcol.toHost(), (std::vector<int>{-1, 1, -1, 0}));
  const V mark = V(static_cast<RealType<V>>(-10000));
  EXPECT_TRUE(test::sameValues(wval.toHost(), std::vector<V>{mark, V(1), mark, V(1)}));

  // No rows: the sizing call writes entry 0 only.
  DeviceArray<int> one(d, 1, -7);
  SpBlasOps<V, int>::csr_tentative_prolongation(d, 0, 0, numbers.data(), one.data(), nullptr, nullptr);
  EXPECT_EQ(one.toHost(), std::vector<int>{0});
}

// ---- Filtered matrix ----------------------------------------------------------

// Rows of A as blocks with offsets, S's flags at A's positions; returns A_F's
// values per block, A_F given NaN (or garbage) in every slot first.
template <class V, class I>
std::vector<std::vector<V>> filter(const Device& d, I n, const std::vector<HostCsr<V, I>>& blocks,
                                   const std::vector<std::vector<I>>& flags, const std::vector<I>& rowOffsets,
                                   const std::vector<I>& colOffsets) {
  std::vector<std::unique_ptr<DeviceCsr<V, I>>> a, af;
  std::vector<std::unique_ptr<DeviceCsr<I, I>>> s;
  std::vector<COT_SpMVCSRRawMat<V, I>> av, afv;
  std::vector<COT_SpMVCSRRawMat<I, I>> sv;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    a.push_back(std::make_unique<DeviceCsr<V, I>>(d, blocks[b]));
    HostCsr<V, I> unset = blocks[b];
    // A_F starts as NaN (77 for integer types) in every slot, so a slot the kernel leaves alone
    // fails the comparison.
    std::fill(unset.val.begin(), unset.val.end(), nanOr<V>(77));
    af.push_back(std::make_unique<DeviceCsr<V, I>>(d, unset));
    // S shares A's structure and carries the flags as values, so each flag sits at its entry's
    // position.
    HostCsr<I, I> sb;
    sb.nrows = blocks[b].nrows;
    sb.ncols = blocks[b].ncols;
    sb.ptr = blocks[b].ptr;
    sb.col = blocks[b].col;
    sb.val = flags[b];
    s.push_back(std::make_unique<DeviceCsr<I, I>>(d, sb));
    // All three views of block b use the same offsets and give b as the part.
    av.push_back(a.back()->spmvView(rowOffsets[b], colOffsets[b], static_cast<int>(b), nullptr));
    afv.push_back(af.back()->spmvView(rowOffsets[b], colOffsets[b], static_cast<int>(b), nullptr));
    sv.push_back(s.back()->spmvView(rowOffsets[b], colOffsets[b], static_cast<int>(b), nullptr));
  }
  DeviceArray<COT_SpMVCSRRawMat<V, I>> aViews(d, av), afViews(d, afv);
  DeviceArray<COT_SpMVCSRRawMat<I, I>> sViews(d, sv);
  SpBlasOps<V, I>::csr_tentative_filter(d, n, static_cast<I>(blocks.size()), aViews.data(), sViews.data(),
                                        afViews.data());
  std::vector<std::vector<V>> out;
  // Returns A_F's values per block, in storage order.
  for (const auto& m : af) out.push_back(m->toHost().val);
  return out;
}

template <class V, class I>
void checkFilterTable(const Device& d) {
  // The row under test is [-1, 4, -1] in columns 0 to 2, its diagonal 4 at column 1.
  const V m1 = smallValue<V>(-1), four = smallValue<V>(4), zero = V();
  struct Case {
    const char* what;
    std::vector<I> flags;
    std::vector<V> expected;
  };
  // Traces: with both off-diagonal entries weak the weak sum is -2, the diagonal becomes 4 - (-2)
  // = 6 and the weak entries become 0; with only column 0 weak it is 4 - (-1) = 5.
  const std::vector<Case> cases = {
      {"both strong", {1, 0, 1}, {m1, four, m1}},
      {"both weak: the diagonal minus the weak sum", {0, 0, 0}, {zero, smallValue<V>(6), zero}},
      {"first weak", {0, 0, 1}, {zero, smallValue<V>(5), m1}},
      {"flag 7 counts as strong, the diagonal's flag is not read", {7, 3, 0}, {m1, smallValue<V>(5), zero}},
  };
  for (const Case& c : cases) {
    // Row 1 of a matrix whose first row is empty: the block's row 0 is global row 0.
    HostCsr<V, I> two = csrFromRows<V, I>(3, {{}, {{0, m1}, {1, four}, {2, m1}}});
    EXPECT_TRUE(closeValues(filter<V, I>(d, 2, {two}, {c.flags}, {0}, {0})[0], c.expected)) << c.what;
    // The same row split over two blocks: the diagonal and column 0 in block 0,
    // column 2 in block 1 (its column 0 is global column 2).
    const HostCsr<V, I> b0 = csrFromRows<V, I>(2, {{}, {{0, m1}, {1, four}}});
    const HostCsr<V, I> b1 = csrFromRows<V, I>(1, {{}, {{0, m1}}});
    // Flags split over the blocks the same way as the entries.
    const auto split = filter<V, I>(d, 2, {b0, b1}, {{c.flags[0], c.flags[1]}, {c.flags[2]}}, {0, 0}, {0, 2});
    EXPECT_TRUE(closeValues(split[0], std::vector<V>{c.expected[0], c.expected[1]})) << c.what << " (split)";
    EXPECT_TRUE(closeValues(split[1], std::vector<V>{c.expected[2]})) << c.what << " (split)";
  }
  // Two diagonal entries: the earlier keeps a_ii, the last gets a_ii - weak sum.
  const HostCsr<V, I> twice = csrFromRows<V, I>(2, {{{0, four}, {1, m1}, {0, smallValue<V>(2)}}});
  // Only the off-diagonal -1 is weak, so the last diagonal 2 becomes 2 - (-1) = 3 while the first
  // keeps 4.
  EXPECT_TRUE(closeValues(filter<V, I>(d, 1, {twice}, {{0, 0, 0}}, {0}, {0})[0],
                          std::vector<V>{four, zero, smallValue<V>(3)}));
  // A row without a diagonal drops its weak sum.
  const HostCsr<V, I> noDiag = csrFromRows<V, I>(3, {{{1, m1}, {2, four}}});
  // The weak -1 becomes 0 and the strong 4 stays.
  EXPECT_TRUE(closeValues(filter<V, I>(d, 1, {noDiag}, {{0, 1}}, {0}, {0})[0], std::vector<V>{zero, four}));
}

TYPED_TEST(AggregationValueTest, FilterKeepsStrongEntriesAndLowersTheDiagonalByTheWeakSum) {
  using V = typename TypeParam::Value;
  checkFilterTable<V, int>(this->device());
  checkFilterTable<V, long>(this->device());
}

TEST(AggregationFilter, ComplexWeakNeighbourMovesPartByPartIntoTheDiagonal) {
  using C = Complex<double>;
  for (const Device& d : test::parityDevices()) {
    SCOPED_TRACE(d.getString());
    const HostCsr<C, int> row = csrFromRows<C, int>(2, {{{0, C(4, 1)}, {1, C(-1, 2)}}});
    // (4, 1) - (-1, 2) = (5, -1), and the weak entry becomes 0.
    EXPECT_TRUE(closeValues(filter<C, int>(d, 1, {row}, {{0, 0}}, {0}, {0})[0], std::vector<C>{C(5, -1), C(0, 0)}));
  }
}

// ---- Smoothed prolongation ----------------------------------------------------

template <class V, class I>
struct Smoothed {
  HostCsr<V, I> p;
  // GPU work counted during the sizing call and during the fill call.
  test::GpuWork sizing, fill;
};

template <class V, class I>
Smoothed<V, I> smooth(const Device& d, const HostCsr<V, I>& a, const std::vector<I>& flags,
                      const HostCsr<V, I>& pt, V omega) {
  DeviceCsr<V, I> A(d, a), T(d, pt);
  // An empty flag list is replaced by a single 0 so the device array has storage.
  DeviceArray<I> s(d, flags.empty() ? std::vector<I>{0} : flags);
  // Marker of pt.ncols entries, at least one, starting at 5.
  DeviceArray<I> marker(d, std::max<I>(pt.ncols, 1), I(5));
  Smoothed<V, I> out;
  bool fill = false;
  // build runs the lambda for the sizing call and again for the fill; counts are reset before each
  // call and the flag routes them to the matching field.
  const auto P = DeviceCsr<V, I>::build(d, a.nrows, pt.ncols, [&](COT_CSRRawMat<V, I> p) {
    test::resetGpuWork();
    SpBlasOps<V, I>::csr_tentative_smooth(d, a.nrows, a.ncols, pt.ncols, A.ptr(), A.col(), A.val(), T.ptr(),
                                          T.col(), T.val(), s.data(), p.row_begin, p.col, p.val, omega,
                                          marker.data());
    (fill ? out.fill : out.sizing) = test::gpuWork();
    fill = true;
  });
  out.p = P->toHost();
  return out;
}

// The dense (I - omega D_F^-1 A_lump) P_tent, D_F the diagonal plus the weak sum.
template <class V, class I>
std::vector<V> denseSmoothed(const HostCsr<V, I>& a, const std::vector<I>& flags, const HostCsr<V, I>& pt,
                             V omega) {
  // Dense P_tent, rows times columns.
  const std::vector<V> t = test::denseSum(pt);
  std::vector<V> p(static_cast<std::size_t>(a.nrows) * pt.ncols, V());
  for (I i = 0; i < a.nrows; ++i) {
    V dF = V();
    for (I k = a.ptr[i]; k < a.ptr[i + 1]; ++k) {
      // d_F sums the diagonal and every weak entry of the row.
      if (a.col[k] == i || flags[k] == 0) dF = dF + a.val[k];
    }
    for (I k = a.ptr[i]; k < a.ptr[i + 1]; ++k) {
      const I j = a.col[k];
      // Weak off-diagonal entries add nothing: they are lumped into d_F.
      if (j != i && flags[k] == 0) continue;
      // The diagonal weights its P_tent row by 1 - omega; a strong neighbour j by -omega / d_F *
      // a_ij, or by 0 when d_F is 0. With d_F = 3, omega 0.5 and a_ij = -1 the factor is 1/6.
      const V w = j == i ? V(1) - omega : (dF == V() ? V() : (-omega / dF) * a.val[k]);
      for (I c = 0; c < pt.ncols; ++c) {
        V& cell = p[static_cast<std::size_t>(i) * pt.ncols + c];
        cell = cell + w * t[static_cast<std::size_t>(j) * pt.ncols + c];
      }
    }
  }
  return p;
}

template <class P>
class AggregationSmoothTest : public test::TypedDeviceTest<P> {};
TYPED_TEST_SUITE(AggregationSmoothTest, FloatingTypes, test::DeviceTypeNames);

TYPED_TEST(AggregationSmoothTest, WorkedExampleInOrderOfFirstAppearance) {
  using V = typename TypeParam::Value;
  const Device& d = this->device();
  const V four = smallValue<V>(4), m1 = smallValue<V>(-1), one = smallValue<V>(1);
  const HostCsr<V, int> a =
      csrFromRows<V, int>(3, {{{0, four}, {1, m1}, {2, m1}}, {{1, four}, {0, m1}}, {{2, four}, {0, m1}}});
  // Row 0 flags column 1 strong and column 2 weak; row 1 flags its column 0 strong; row 2 flags
  // its column 0 weak; diagonal flags are 0.
  const std::vector<int> flags = {0, 1, 0, 0, 1, 0, 0};
  const HostCsr<V, int> pt = csrFromRows<V, int>(2, {{{0, one}}, {{1, one}}, {{0, one}}});
  const Smoothed<V, int> r = smooth<V, int>(d, a, flags, pt, V(static_cast<RealType<V>>(0.5)));
  // Trace with omega 0.5: row 0 has d_F = 4 - 1 = 3, giving 0.5 in column 0 from its diagonal and
  // -0.5 / 3 * -1 = 1/6 in column 1 through row 1 of P_tent; row 1 has d_F = 4, giving 0.5 in
  // column 1 and 0.125 in column 0, diagonal first as stored; row 2 drops its weak neighbour and
  // keeps 0.5.
  EXPECT_EQ(r.p.ptr, (std::vector<int>{0, 2, 4, 5}));
  EXPECT_EQ(r.p.col, (std::vector<int>{0, 1, 1, 0, 0}));
  EXPECT_TRUE(closeValues(r.p.val, valuesOf<V>({0.5, 1.0 / 6, 0.5, 0.125, 0.5})));
  if (test::countsGpuWork(d)) {
    // Sizing takes three launches and fill two, with as many syncs.
    EXPECT_EQ(r.sizing.launches, 3);
    EXPECT_EQ(r.sizing.syncs, 3);
    EXPECT_EQ(r.fill.launches, 2);
    EXPECT_EQ(r.fill.syncs, 2);
  }
}

// A random n x n matrix with one diagonal entry per row, random flags, and a
// random P_tent with up to two entries a row.
template <class V>
struct SmoothCase {
  HostCsr<V, int> a, pt;
  std::vector<int> flags;
};

template <class V>
SmoothCase<V> randomSmoothCase(std::mt19937& rng, int n, int m, bool zeroDF) {
  // Off-diagonal values and both parts of the diagonal draw from -3 to 3; P_tent values are 1 or
  // 2.
  std::uniform_int_distribution<int> len(0, 4), col(0, n - 1), val(-3, 3), flag(0, 1), ptLen(0, 2), ptCol(0, m - 1);
  SmoothCase<V> c;
  std::vector<CsrRow<V, int>> rows, ptRows;
  for (int i = 0; i < n; ++i) {
    CsrRow<V, int> row;
    const int l = len(rng);
    for (int k = 0; k < l; ++k) {
      int j = col(rng);
      // A drawn diagonal column moves to the next row's column, so the only diagonal is the one
      // inserted below.
      if (j == i) j = (i + 1) % n;
      row.emplace_back(j, smallValue<V>(val(rng), val(rng)));
      c.flags.push_back(flag(rng));
    }
    // The diagonal somewhere in the row; zeroDF makes it cancel the weak sum on even rows.
    const std::size_t at = row.empty() ? 0 : static_cast<std::size_t>(col(rng)) % (row.size() + 1);
    V diag = smallValue<V>(6 + val(rng), val(rng));
    // On even rows of a zeroDF case the diagonal equals minus the weak sum, so d_F is 0 and every
    // strong factor must be 0.
    if (zeroDF && i % 2 == 0) {
      diag = V();
      for (std::size_t k = 0; k < row.size(); ++k) {
        // This row's flags are the last row.size() entries of c.flags, as the diagonal is not yet
        // inserted.
        if (c.flags[c.flags.size() - row.size() + k] == 0) diag = diag - row[k].second;
      }
    }
    row.insert(row.begin() + at, {i, diag});
    // After the insert, row.size() - 1 - at entries follow the diagonal, so its flag goes in
    // before their flags.
    c.flags.insert(c.flags.end() - (row.size() - 1 - at), 1);  // a diagonal flag is ignored
    rows.push_back(row);
    CsrRow<V, int> t;
    std::vector<int> used;
    for (int k = ptLen(rng); k > 0; --k) {
      const int cc = ptCol(rng);
      // Repeated P_tent columns are skipped, so a row holds at most two distinct columns.
      if (std::find(used.begin(), used.end(), cc) != used.end()) continue;
      used.push_back(cc);
      t.emplace_back(cc, smallValue<V>(1 + flag(rng), 0));
    }
    ptRows.push_back(t);
  }
  c.a = csrFromRows<V, int>(n, rows);
  c.pt = csrFromRows<V, int>(m, ptRows);
  return c;
}

TYPED_TEST(AggregationSmoothTest, RandomMatricesEqualTheDenseProduct) {
  using V = typename TypeParam::Value;
  using R = RealType<V>;
  const Device& d = this->device();
  std::mt19937 rng(59);
  // omega 2/3, 1, and 0 for real types or (0.5, 0.25) for complex ones.
  const std::vector<V> omegas = {V(R(2) / 3), V(R(1)), IsComplex<V>::value ? valuesOf<V>({0.5}, {0.25})[0] : V(R(0))};
  for (int trial = 0; trial < 9; ++trial) {
    const int n = 3 + 5 * trial, m = 2 + trial;
    // Every third trial cancels d_F on even rows.
    const SmoothCase<V> c = randomSmoothCase<V>(rng, n, m, trial % 3 == 2);
    const V omega = omegas[trial % 3];
    const HostCsr<V, int> p = smooth<V, int>(d, c.a, c.flags, c.pt, omega).p;
    // Each row of P must list a column at most once.
    EXPECT_TRUE(test::rowsHaveDistinctColumns(p)) << "trial " << trial;
    EXPECT_TRUE(closeValues(test::denseSum(p), denseSmoothed(c.a, c.flags, c.pt, omega))) << "trial " << trial;
    // A GPU must give the host's structure exactly; values are already checked within ulps.
    if (d.type != Device::kCpu) {
      const HostCsr<V, int> host = smooth<V, int>(Device(0, 0), c.a, c.flags, c.pt, omega).p;
      EXPECT_EQ(p.ptr, host.ptr) << "trial " << trial;
      EXPECT_EQ(p.col, host.col) << "trial " << trial;
    }
  }
}

class AggregationSmoothIntegerTest : public test::DeviceTest {};

// Integer factors truncate (-omega / d_F = 7 / 3 is 2); a zero d_F gives factor
// 0 while the diagonal keeps 1 - omega.
TEST_P(AggregationSmoothIntegerTest, FactorsTruncateAndAZeroDiagonalGivesFactorZero) {
  const HostCsr<long, long> a = csrFromRows<long, long>(2, {{{0, 3}, {1, -4}}, {{1, -2}, {0, 2}}});
  const std::vector<long> flags = {0, 1, 0, 0};  // row 1: d_F = -2 + 2 = 0
  const HostCsr<long, long> pt = csrFromRows<long, long>(2, {{{0, 1}}, {{1, 1}}});
  // omega is -7, so -omega is 7.
  const HostCsr<long, long> p = smooth<long, long>(device(), a, flags, pt, -7).p;
  EXPECT_EQ(p.ptr, (std::vector<long>{0, 2, 3}));
  EXPECT_EQ(p.col, (std::vector<long>{0, 1, 1}));
  // Row 0: 1 - (-7) = 8 and -4 * 2 = -8. Row 1: 8 alone.
  EXPECT_EQ(p.val, (std::vector<long>{8, -8, 8}));
}

QUARN_INSTANTIATE_DEVICE_SUITE(AggregationSmoothIntegerTest);

// ---- Failures -----------------------------------------------------------------

TEST(AggregationDeathTest, SizingCallsWithoutARowPointerAndSweepsWithoutARecordCountAreFatal) {
  const Device host(0, 0);
  DeviceArray<int> numbers(host, 1, 0), ptr(host, 2, 0), col(host, 1, 0), marker(host, 1, 0);
  DeviceArray<double> val(host, 1);
  using Ops = SpBlasOps<double, int>;
  // Even with n = 0 the sizing call needs the one-entry row pointer.
  EXPECT_DEATH(Ops::csr_tentative_prolongation(host, 0, 0, numbers.data(), nullptr, nullptr, nullptr),
               "csr_tentative_prolongation: the row pointer of P \\(n \\+ 1 = 1 entries\\) is null");
  EXPECT_DEATH(Ops::csr_tentative_smooth(host, 0, 0, 1, ptr.data(), col.data(), val.data(), ptr.data(), col.data(),
                                         val.data(), col.data(), nullptr, nullptr, nullptr, 0.5, marker.data()),
               "csr_tentative_smooth: the row pointer of P \\(n \\+ 1 = 1 entries\\) is null");
  // A work array is given while records and count are null.
  EXPECT_DEATH(Ops::par_csr_aggregate(host, 0, 0, 0, nullptr, 0, nullptr, numbers.data(), numbers.data(),
                                      marker.data(), marker.data(), nullptr, nullptr, col.data()),
               "par_csr_aggregate: the sweep and the apply need the record count");
}

TEST(AggregationDeathTest, GpuMissingFromTheDeviceTableIsFatal) {
  if (!test::haveGpu()) GTEST_SKIP() << "no GPU";
  using Ops = SpBlasOps<double, int>;
  const Device gpu(1, 0);
  DeviceArray<int> numbers(gpu, 1, 0), count(gpu, 1, 0), work(gpu, 2, 0);
  // Device::finalize runs in the death test's child process, so the parent's device table stays;
  // EXPECT_DEATH matches what the child writes to standard error.
  EXPECT_DEATH(
      {
        dup2(2, 1);  // the lookup's line goes to standard output
        Device::finalize();
        Ops::csr_aggregate(gpu, 1, 1, work.data(), numbers.data(), numbers.data(), numbers.data(), count.data(),
                           work.data(), work.data());
      },
      "no execution space for cuda:0");
}

// ---- The steps in a row, on a 2-D Poisson matrix -------------------------------

struct PoissonRun {
  std::vector<int> flags, serial, parallel;
  // undone starts at -1 so a run that never reads it back shows.
  int count = 0, counter = 0, undone = -1;
  HostCsr<double, int> pt, p;
};

// Builds the 5-point Poisson matrix of a 4 x 4 grid and runs strength, serial aggregation, both
// prolongations and one-process parallel aggregation on it.
PoissonRun runPoisson(const Device& d) {
  const int g = 4, n = g * g;
  std::vector<CsrRow<double, int>> rows;
  for (int y = 0; y < g; ++y) {
    for (int x = 0; x < g; ++x) {
      // 4 on the diagonal, stored first, and -1 for each grid neighbour: 16 rows and 48
      // off-diagonal entries.
      CsrRow<double, int> row{{y * g + x, 4.0}};
      if (x > 0) row.emplace_back(y * g + x - 1, -1.0);
      if (x + 1 < g) row.emplace_back(y * g + x + 1, -1.0);
      if (y > 0) row.emplace_back((y - 1) * g + x, -1.0);
      if (y + 1 < g) row.emplace_back((y + 1) * g + x, -1.0);
      rows.push_back(row);
    }
  }
  const HostCsr<double, int> a = csrFromRows<double, int>(n, rows);
  DeviceCsr<double, int> A(d, a);
  DeviceArray<double> diag(d, n, 4.0);
  // One flag per stored entry, starting at -1.
  DeviceArray<int> s(d, a.nnz(), -1);
  SpBlasOps<double, int>::csr_strength(d, n, n, A.ptr(), A.col(), A.val(), diag.data(), s.data(), 0.08, 0, 0);
  PoissonRun run;
  run.flags = s.toHost();

  DeviceArray<int> numbers(d, n, -9), count(d, 1, -9), table(d, n, -9), list(d, n, -9);
  // The strength flags serve as the pattern's values; table and list hold exactly n entries.
  SpBlasOps<double, int>::csr_aggregate(d, n, n, A.ptr(), A.col(), s.data(), numbers.data(), count.data(),
                                        table.data(), list.data());
  run.serial = numbers.toHost();
  run.count = count.toHost()[0];

  const auto pt = DeviceCsr<double, int>::build(d, n, run.count, [&](COT_CSRRawMat<double, int> p) {
    // P_tent has one column per aggregate.
    SpBlasOps<double, int>::csr_tentative_prolongation(d, n, run.count, numbers.data(), p.row_begin, p.col, p.val);
  });
  run.pt = pt->toHost();
  DeviceArray<int> marker(d, std::max(run.count, 1), -9);
  const auto p = DeviceCsr<double, int>::build(d, n, run.count, [&](COT_CSRRawMat<double, int> out) {
    SpBlasOps<double, int>::csr_tentative_smooth(d, n, n, run.count, A.ptr(), A.col(), A.val(), pt->ptr(),
                                                 pt->col(), pt->val(), s.data(), out.row_begin, out.col, out.val,
                                                 2.0 / 3.0, marker.data());
  });
  run.p = p->toHost();

  // The strength flags as one own block; the squared block is not read with one process.
  const COT_SpMVCSRRawMat<int, int> block{n, n, a.nnz(), A.ptr(), A.ptr() + 1, A.col(), s.data(), 0, 0, 0, nullptr,
                                          nullptr};
  DeviceArray<COT_SpMVCSRRawMat<int, int>> views(d, {block});
  DeviceArray<int> state(d, n, -9), owners(d, n, -9), counter(d, 1, 0), undone(d, 1, 0), rc(d, 1, 0), work(d, n);
  DeviceArray<AggregateData<int>> records(d, 1);
  // An init call with no records, count or work, then a sweep, the single block serving as both
  // strength and squared block.
  SpBlasOps<double, int>::par_csr_aggregate(d, n, 0, 1, views.data(), 1, views.data(), state.data(),
                                            owners.data(), counter.data(), undone.data(), nullptr, nullptr, nullptr);
  SpBlasOps<double, int>::par_csr_aggregate(d, n, 0, 1, views.data(), 1, views.data(), state.data(),
                                            owners.data(), counter.data(), undone.data(), records.data(), rc.data(),
                                            work.data());
  run.parallel = state.toHost();
  run.counter = counter.toHost()[0];
  run.undone = undone.toHost()[0];
  return run;
}

TEST(AggregationPoisson, StrengthAggregationAndBothProlongationsAgreeOnEveryDevice) {
  const std::vector<Device> devices = test::parityDevices();
  // The first parity device is the reference for the others.
  const PoissonRun host = runPoisson(devices[0]);
  // Every neighbour is strong (1 > 0.0064 * 16), every row is aggregated.
  EXPECT_EQ(std::count(host.flags.begin(), host.flags.end(), 1), 48);
  EXPECT_GT(host.count, 0);
  EXPECT_EQ(std::count(host.serial.begin(), host.serial.end(), -2), 0);
  EXPECT_EQ(host.undone, 0);
  // With no row left out, P_tent has one entry per row: 16.
  EXPECT_EQ(host.pt.nnz(), 16);
  // Interior rows (four strong neighbours) of the smoothed prolongation sum to one.
  for (int row : {5, 6, 9, 10}) {
    double sum = 0;
    for (int k = host.p.ptr[row]; k < host.p.ptr[row + 1]; ++k) sum += host.p.val[k];
    EXPECT_NEAR(sum, 1.0, 1e-14) << "row " << row;
  }
  // Every further device must match the reference: flags, numbers, counts and structures exactly,
  // values within a few ulps.
  for (std::size_t k = 1; k < devices.size(); ++k) {
    SCOPED_TRACE(devices[k].getString());
    const PoissonRun gpu = runPoisson(devices[k]);
    EXPECT_EQ(gpu.flags, host.flags);
    EXPECT_EQ(gpu.serial, host.serial);
    EXPECT_EQ(gpu.count, host.count);
    EXPECT_EQ(gpu.parallel, host.parallel);
    EXPECT_EQ(gpu.counter, host.counter);
    EXPECT_EQ(gpu.undone, host.undone);
    EXPECT_TRUE(test::sameCsr(gpu.pt, host.pt));
    EXPECT_EQ(gpu.p.ptr, host.p.ptr);
    EXPECT_EQ(gpu.p.col, host.p.col);
    EXPECT_TRUE(closeValues(gpu.p.val, host.p.val));
  }
}

}  // namespace
}  // namespace quarn
