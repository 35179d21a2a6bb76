// Concurrent assembly of the distributed CSR matrix.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/LogCapture.h"
#include "common/TestDevices.h"
#include "mat/ParCSRMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

using M = ParCSRMatrixT<double, long, int>;

// A fixture without members; the typed suite runs each test once for every type in
// test::AllParCSRMatrices.
template <class Mat>
class ParCSRMatrixAssemblyTest : public testing::Test {};
TYPED_TEST_SUITE(ParCSRMatrixAssemblyTest, test::AllParCSRMatrices);

// Eight threads add 1 to every entry of a 6 x 6 band, 50 times each.
TYPED_TEST(ParCSRMatrixAssemblyTest, ThreadsAddingIntegersGiveExactSums) {
  using V = test::ValueT<TypeParam>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    TypeParam m;
    m.create(6, 6, device, kWorld);
    m.beginAssemble();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Every thread calls setValue on the same matrix between beginAssemble and endAssemble, so
      // the per-entry additions from all threads are combined.
      threads.emplace_back([&m] {
        for (int rep = 0; rep < 50; ++rep) {
          for (int i = 5; i >= 0; --i) {
            for (int j = i + 1; j >= i - 1; --j) {  // columns in descending order
              if (j >= 0 && j < 6) m.setValue(i, j, test::val<V>(1), kAddValue);
            }
          }
        }
      });
    }
    // All threads are joined before endAssemble, so every addition is in place when the matrix is
    // built.
    for (auto& thread : threads) thread.join();
    m.endAssemble();
    EXPECT_EQ(m.getDevice(), device);
    const CSRMatrixT<V, int> block = m.getLocalMatrix(0);
    EXPECT_EQ(block.getDevice(), device);
    const test::HostCsr<V> h = test::host(block);
    // Rows 0 and 5 lie at the band edges and hold 2 entries; rows 1 to 4 hold 3, giving offsets 0,
    // 2, 5, 8, 11, 14, 16.
    EXPECT_EQ(h.rowPtr, (std::vector<int>{0, 2, 5, 8, 11, 14, 16}));
    EXPECT_EQ(h.col, (std::vector<int>{0, 1, 0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4, 5, 4, 5}));  // rows sorted
    // Each entry gets 8 threads * 50 repetitions * 1 = 400.
    EXPECT_EQ(h.val, std::vector<V>(16, test::val<V>(400)));
  }
}

// Mode 0 overwrites and mode 1 adds. In "set after add", 1 + 2 = 3 is replaced by 7, and mode 2
// leaves no entry at all.
TEST(ParCSRMatrixAssembly, ModeTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, int>> calls;  // value, mode on entry (0, 0)
    bool stored;
    double value;
  };
  const std::vector<Case> cases = {
      {"set twice", {{1, 0}, {2, 0}}, true, 2},
      {"add twice", {{1, 1}, {2, 1}}, true, 3},
      {"add to a new entry", {{5, 1}}, true, 5},
      {"set after add", {{1, 1}, {2, 1}, {7, 0}}, true, 7},
      {"explicit zero stays stored", {{0, 0}}, true, 0},
      {"mode 2 stores nothing", {{4, 2}}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    M m;
    m.create(2, 2, Device(0, 0), kWorld);
    m.beginAssemble();
    for (const auto& [value, mode] : c.calls) m.setValue(0, 0, value, SetValueMode(mode));
    m.endAssemble();
    bool found = false;
    EXPECT_EQ(m.getElementValue(0, 0, &found), c.value);
    EXPECT_EQ(found, c.stored);
    // A stored explicit zero still counts as one nonzero.
    EXPECT_EQ(m.getNnzs(), c.stored ? 1 : 0);
  }
}

TEST(ParCSRMatrixAssembly, EndAssembleLogsThreeLines) {
  M m;
  m.create(3, 3, Device(0, 0), kWorld);
  m.beginAssemble();
  // Capture starts after beginAssemble, so only endAssemble's INFO lines from the COO and ParCSR
  // sources are compared, in order.
  test::LogCapture log;
  m.endAssemble();
  std::vector<std::string> texts;
  for (const auto& line : log.lines()) {
    if (line.severity != google::GLOG_INFO) continue;
    const bool coo = line.file.find("src/mat/COOMatrix") != std::string::npos;
    const bool par = line.file.find("src/mat/ParCSRMatrix") != std::string::npos;
    if (coo || par) texts.push_back(std::string(coo ? "coo: " : "par: ") + line.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"coo: begin splitRows", "coo: finish splitRows", "par: begin coo to csr"}));
  EXPECT_EQ(m.getNnzs(), 0);
}

TEST(ParCSRMatrixAssembly, EntriesBeforeBeginAssembleAreKept) {
  M m;
  m.create(3, 3, Device(0, 0), kWorld);
  // The entry is set before any beginAssemble and is still built by endAssemble.
  m.setValue(1, 2, 4.0, kSetValue);
  m.endAssemble();
  EXPECT_EQ(m.getElementValue(1, 2, nullptr), 4.0);
  // A second beginAssemble drops them.
  m.beginAssemble();
  m.setValue(0, 0, 1.0, kSetValue);
  m.endAssemble();
  // Only (0, 0) = 1 survives, because the second beginAssemble dropped (1, 2).
  EXPECT_EQ(test::denseOf(m), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ParCSRMatrixAssembly, ReassemblyToZeroLeavesNoBlock) {
  M m;
  m.create(3, 3, Device(0, 0), kWorld);
  m.beginAssemble();
  m.setValue(1, 1, 2.0, kSetValue);
  m.endAssemble();
  ASSERT_EQ(m.getNnzs(), 1);
  m.beginAssemble();
  // An assembly with no entries leaves a matrix with zero nonzeros.
  m.endAssemble();
  EXPECT_EQ(m.getNnzs(), 0);
  EXPECT_EQ(m.getElementValue(1, 1, nullptr), 0.0);
  // A second endAssemble rebuilds from every entry since beginAssemble.
  m.setValue(0, 2, 1.0, kSetValue);
  m.endAssemble();
  m.setValue(2, 0, 3.0, kSetValue);
  m.endAssemble();
  // Both entries stay after two endAssemble calls: (0, 2) = 1 at dense offset 2 and (2, 0) = 3 at
  // offset 6.
  EXPECT_EQ(test::denseOf(m), (std::vector<double>{0, 0, 1, 0, 0, 0, 3, 0, 0}));
}

TEST(ParCSRMatrixAssembly, CreateByAssembleSortsAndKeepsTheLastDuplicate) {
  for (const Device& device : test::parityDevices()) {
    // A long-indexed 3 x 4 A on device: row 0 lists column 2 twice.
    CSRMatrixT<double, long> A;
    A.create(3, 4, 4, device);
    // Row 0 holds columns 2, 0, 2 with values 1, 5, 9, row 1 is empty, and row 2 holds column 3
    // with value 7.
    const std::vector<long> rowPtr = {0, 3, 3, 4}, col = {2, 0, 2, 3};
    const std::vector<double> val = {1, 5, 9, 7};
    test::toDeviceArray(rowPtr, device, A.getRowPtr());
    test::toDeviceArray(col, device, A.getColIdx());
    test::toDeviceArray(val, device, A.getValues());
    M m;
    m.createByAssemble(A, kWorld + 3);
    EXPECT_EQ(m.getComm(), kWorld + 3);
    EXPECT_EQ(m.getDevice(), device);
    const test::HostCsr<double> h = test::host(m.getLocalMatrix(0));
    // Row 0 is sorted to columns 0, 2 with values 5, 9, so the later duplicate 9 replaces 1, and
    // the long indices become int.
    EXPECT_EQ(h.rowPtr, (std::vector<int>{0, 2, 2, 3}));
    EXPECT_EQ(h.col, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(h.val, (std::vector<double>{5, 9, 7}));
  }
  // An A without columns gives the empty matrix of its shape.
  CSRMatrixT<double, long> flat;
  // 4 rows, 0 columns, 0 nonzeros.
  flat.create(4, 0, 0, Device(0, 0));
  M m;
  m.createByAssemble(flat, kWorld);
  EXPECT_EQ(m.getRows(), 4);
  EXPECT_EQ(m.getCols(), 0);
  EXPECT_EQ(m.getNnzs(), 0);
}

TEST(ParCSRMatrixAssemblyDeathTest, EntriesOutsideTheMatrixDie) {
  M m;
  m.create(3, 2, Device(0, 0), kWorld);
  m.beginAssemble();
  EXPECT_DEATH(m.setValue(3, 0, 1.0, kSetValue), "setValue: entry \\(3, 0\\) outside the 3 x 2 matrix");
  EXPECT_DEATH(m.setValue(-1, 0, 1.0, kAddValue), "entry \\(-1, 0\\) outside");
  EXPECT_DEATH(m.setValue(0, 2, 1.0, kSetValue), "entry \\(0, 2\\) outside");
  // Columns -2^31 and 2^32 are long values outside the int range; the message must print them
  // unchanged.
  EXPECT_DEATH(m.setValue(0, -2147483648L, 1.0, kSetValue), "entry \\(0, -2147483648\\) outside");
  EXPECT_DEATH(m.setValue(0, 4294967296L, 1.0, kSetValue), "entry \\(0, 4294967296\\) outside");
}

}  // namespace
}  // namespace quarn
