// Shapes a user gives (a create call, a file header) that the host cannot
// hold: the allocation fails with std::bad_alloc and the matrix keeps what it
// had. The failure is provoked by a small address-space limit in a child
// process, not by exhausting the machine.
#include "mat/Preamble.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <string>

#include "common/InChildProcess.h"
#include "mat/ParCSRMatrix.h"
#include "mat/ParMatrix.h"

namespace quarn {
namespace {

using Vec = ParMatrixT<double, long, int>;
using Csr = ParCSRMatrixT<double, long, int>;

// The sanitizers' runtime reserves far more address space than any limit a
// test could set, so under AddressSanitizer the limited child cannot run.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The process's mapped address space in bytes, from /proc/self/statm (pages).
std::size_t addressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs body in a child whose address space may grow by 256 MiB at most.
template <class Body>
void withLittleMemory(Body body) {
  test::inChildProcess([&body] {
    const rlim_t limit = addressSpaceInUse() + (std::size_t(256) << 20);
    const rlimit rl{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &rl), 0);
    body();
  });
}

class HostAllocation : public testing::Test {
 protected:
  void SetUp() override {
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit";
  }
};

TEST_F(HostAllocation, ParMatrixCreateThatDoesNotFitKeepsTheMatrix) {
  withLittleMemory([] {
    Vec x(3, 2, Device(0, 0), kWorld);
    x.fill(1.5);
    const double* before = x.getLocalMatrix(-1).getData();
    for (auto grow : {+[](Vec& v) { v.create(46340, 46340, Device(0, 0), kWorld); },
                      +[](Vec& v) { v.resize(46340, 46340, Device(0, 0), kWorld); }}) {
      EXPECT_THROW(grow(x), std::bad_alloc);
      EXPECT_EQ(x.getRows(), 3);
      EXPECT_EQ(x.getCols(), 2);
      EXPECT_EQ(x.getLocalMatrix(-1).getData(), before);
      EXPECT_EQ(hostValues(x.getLocalMatrix(-1)), std::vector<double>(6, 1.5));
    }
  });
}

TEST_F(HostAllocation, CoordinateFileDeclaringTooManyRowsKeepsTheMatrix) {
  ScratchDir dir;
  const std::string small = dir / "small.mtx", huge = dir / "huge.mtx";
  std::ofstream(small) << "%%MatrixMarket matrix coordinate real general\n2 2 1\n1 1 4.0\n";
  std::ofstream(huge) << "%%MatrixMarket matrix coordinate real general\n200000000 200000000 1\n1 1 1.0\n";
  withLittleMemory([&] {
    Csr A;
    A.loadFromFile(small);
    EXPECT_THROW(A.loadFromFile(huge), std::bad_alloc);
    EXPECT_EQ(A.getRows(), 2);
    EXPECT_EQ(A.getNnzs(), 1);
    EXPECT_EQ(A.getElementValue(0, 0, nullptr), 4.0);
  });
}

TEST_F(HostAllocation, LocalCsrResizeThatDoesNotFitKeepsTheMatrix) {
  using Local = CSRMatrixT<double, int>;
  withLittleMemory([] {
    const Local A = Local::build(
        2, 2, Device(0, 0),
        [](Local& M) {
          const int rowPtr[] = {0, 1, 2};
          Device(0, 0).rawCopyTo(sizeof rowPtr, rowPtr, Device(0, 0), M.getRowPtr());
        },
        [](Local& M) {
          const int cols[] = {0, 1};
          const double values[] = {4.0, 5.0};
          Device(0, 0).rawCopyTo(sizeof cols, cols, Device(0, 0), M.getColIdx());
          Device(0, 0).rawCopyTo(sizeof values, values, Device(0, 0), M.getValues());
        });
    Local grown = A;
    EXPECT_THROW(grown.resize(1 << 30, 2, Device(0, 0)), std::bad_alloc);
    // The column indices fit under the limit, the values then do not.
    Local shaped;
    shaped.resize(3, 3, Device(0, 0));
    EXPECT_THROW(shaped.resizeNnz(1 << 25, 0), std::bad_alloc);
    EXPECT_EQ(shaped.getNnzs(), 0);
    EXPECT_EQ(shaped.getColIdx(), nullptr);
    EXPECT_EQ(A.getRows(), 2);
    EXPECT_EQ(A.getNnzs(), 2);
    EXPECT_NE(A.getRowPtr(), nullptr);
    EXPECT_EQ(A.getElementValue(1, 1), 5.0);
  });
}

}  // namespace
}  // namespace quarn
