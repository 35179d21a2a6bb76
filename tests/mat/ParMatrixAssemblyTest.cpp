// Concurrent assembly of the distributed dense matrix, and the packed image of
// a part store handed to another owner.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/LogCapture.h"
#include "common/TestDevices.h"
#include "mat/PackedCoordinatePart.h"
#include "mat/ParMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

using Vec = ParMatrixT<double, long, int>;

template <class M>
class ParMatrixAssemblyTest : public testing::Test {};
TYPED_TEST_SUITE(ParMatrixAssemblyTest, test::AllParMatrices);

// Eight threads add 1 to every entry of a 3 x 2 matrix 500 times each.
TYPED_TEST(ParMatrixAssemblyTest, ConcurrentAddsSumExactly) {
  using V = test::ValueT<TypeParam>;
  // Built on the host with no beginAssemble call, which relies on construction already leaving a
  // store ready for setValue.
  TypeParam m(3, 2, Device(0, 0), kWorld);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Every thread captures the same m by reference, so all eight add into one shared store at
    // once; only an exact total shows that no concurrent add was lost.
    threads.emplace_back([&m] {
      for (int k = 0; k < 500; ++k) {
        // e walks the six entries: e / 2 is the row (0 to 2) and e % 2 the column (0 or 1), so e =
        // 5 gives entry (2, 1).
        for (int e = 0; e < 6; ++e) m.setValue(e / 2, e % 2, test::val<V>(1), kAddValue);
      }
    });
  }
  // All adds must have landed before endAssemble builds the local block from the store, so every
  // thread is joined first.
  for (auto& thread : threads) thread.join();
  m.endAssemble();
  // Each entry gets 8 threads times 500 rounds times 1, which is 4000.
  EXPECT_TRUE(valuesOf(m) == std::vector<V>(6, test::val<V>(4000)));
}

TEST(ParMatrixAssembly, ModesAndUnsetElements) {
  struct Case {
    const char* what;
    // The mode is a plain int so the table can hold one that matches no named mode; it is cast to
    // SetValueMode when applied.
    std::vector<std::pair<double, int>> updates;  // value, mode
    double expected;
  };
  // Each case replays its updates on entry (1, 0) of a fresh matrix. A later set wins over an
  // earlier add (1 then 5 gives 5), an add to an unset entry starts from 0, and mode 2 leaves the
  // entry at 0.
  const Case cases[] = {
      {"set twice", {{1, 0}, {2, 0}}, 2},
      {"add twice", {{1, 1}, {2, 1}}, 3},
      {"set after add", {{1, 1}, {5, 0}}, 5},
      {"add to unset", {{4, 1}}, 4},
      {"other mode", {{4, 2}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vec m(2, 2, Device(0, 0), kWorld);
    for (const auto& [v, mode] : c.updates) m.setValue(1, 0, v, static_cast<SetValueMode>(mode));
    m.endAssemble();
    // valuesOf lists entries row by row, so entry (1, 0) of a 2 x 2 matrix is the third value.
    EXPECT_EQ(valuesOf(m), (std::vector<double>{0, 0, c.expected, 0}));
  }
}

TEST(ParMatrixAssembly, StoreLivesAcrossEndAndResetsAtBegin) {
  Vec m(2, 1, Device(0, 0), kWorld);
  // The one-index form of setValue addresses column 0, as the message for index -1 in
  // EntriesOutsideTheMatrixDie shows.
  m.setValue(0, 1.0, kSetValue);
  m.endAssemble();
  // first is taken before the next endAssemble, which installs a new block instead of writing into
  // this one.
  const auto first = m.getLocalMatrix(-1);
  // No beginAssemble comes between the two assemblies, so the store still holds the earlier set of
  // 1, and this add makes the entry 1 + 2 = 3.
  m.setValue(0, 2.0, kAddValue);  // continues the same assembly
  m.endAssemble();
  EXPECT_EQ(valuesOf(m), (std::vector<double>{3, 0}));
  EXPECT_EQ(test::hostValues(first), (std::vector<double>{1, 0}));  // the old block keeps its values
  // beginAssemble empties the store, so row 0 ends up unset (0) rather than keeping the 3 from the
  // previous block.
  m.beginAssemble();
  m.setValue(1, 5.0, kSetValue);
  m.endAssemble();
  EXPECT_EQ(valuesOf(m), (std::vector<double>{0, 5}));
}

// Both creation forms leave a store ready, so beginAssemble may be left out.
TEST(ParMatrixAssembly, EveryCreationInstallsAStore) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    Vec sized(3, 2, device, kWorld);
    // Each partitioner has one part (3 rows, 2 columns), so the whole matrix is this process's own
    // part and every value is local.
    PartitionerT<long, int> rows, cols;
    rows.create(3, 1);
    cols.create(2, 1);
    Vec fromParts;
    fromParts.create(rows, cols, device, kWorld);
    for (Vec* m : {&sized, &fromParts}) {
      m->setValue(2, 1, 7.0, kSetValue);
      // Together with (2, 1) this gives the row-major values 4 at index 0 and 7 at index 5.
      m->setValue(0, 4.0, kSetValue);
      m->endAssemble();
      EXPECT_EQ(m->getLocalMatrix(-1).getDevice(), device);
      EXPECT_EQ(valuesOf(*m), (std::vector<double>{4, 0, 0, 0, 0, 7}));
    }
  }
}

TEST(ParMatrixAssembly, EmptyMatrixAssemblesToAnEmptyBlock) {
  for (const Device& device : test::parityDevices()) {
    Vec m;
    // A matrix with zero rows and 3 columns still gets a block of size 0 on the requested device,
    // not on the host.
    m.create(0, 3, device, kWorld);
    m.beginAssemble();
    m.endAssemble();
    EXPECT_EQ(m.getLocalMatrix(-1).getSize(), 0);
    EXPECT_EQ(m.getLocalMatrix(-1).getDevice(), device);
  }
}

TEST(ParMatrixAssembly, EndAssembleLogsTheSplitFromTheCoordinateStore) {
  Vec m(2, 1, Device(0, 0), kWorld);
  m.setValue(1, 1.0, kSetValue);
  // Capture starts after setValue, so only the messages logged by endAssemble are collected.
  test::LogCapture log;
  m.endAssemble();
  std::vector<std::string> texts;
  for (const auto& line : log.lines()) {
    // Only info-level lines from the coordinate store's sources are kept, so the check does not
    // depend on what other files log.
    if (line.severity == google::GLOG_INFO && line.file.find("src/mat/COOMatrix") != std::string::npos) {
      texts.push_back(line.text);
    }
  }
  // The split runs once, and these two messages bracket it.
  EXPECT_EQ(texts, (std::vector<std::string>{"begin splitRows", "finish splitRows"}));
}

TEST(ParMatrixAssemblyDeathTest, EntriesOutsideTheMatrixDie) {
  Vec m(3, 2, Device(0, 0), kWorld);
  // Rows 0 to 2 and columns 0 to 1 are valid, so row 3 and column 2 are each one past the end; the
  // message names both the entry and the shape.
  EXPECT_DEATH(m.setValue(3, 0, 1.0, kSetValue), "setValue: entry \\(3, 0\\) outside the 3 x 2 matrix");
  EXPECT_DEATH(m.setValue(0, 2, 1.0, kSetValue), "entry \\(0, 2\\) outside");
  EXPECT_DEATH(m.setValue(-1, 1.0, kAddValue), "entry \\(-1, 0\\) outside");
  Vec empty;
  // A default matrix is 0 x 0, so even entry (0, 0) is outside it.
  EXPECT_DEATH(empty.setValue(0, 1.0, kSetValue), "entry \\(0, 0\\) outside the 0 x 0 matrix");
}

TEST(ParMatrixAssembly, CreateByAssembleReadsAnyDevice) {
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    MatrixT<double, long> host;
    host.create(3, 2, Device(0, 0));
    // The host values 1 to 6 are written in storage order, and valuesOf must give them back in the
    // same order.
    for (int k = 0; k < 6; ++k) host.getData()[k] = k + 1;
    Vec m;
    // The source block sits on the loop's device, and the communicator 5 is kept exactly as
    // passed.
    m.createByAssemble(host.toDevice(device), 5);
    EXPECT_EQ(m.getRows(), 3);
    EXPECT_EQ(m.getCols(), 2);
    EXPECT_EQ(m.getComm(), 5);
    EXPECT_EQ(m.getLocalMatrix(-1).getDevice(), device);
    EXPECT_EQ(valuesOf(m), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    MatrixT<double, long> noRows;
    noRows.create(0, 4, device);
    // Creating again from a 0 x 4 block replaces the earlier 3 x 2 shape and keeps 4 columns even
    // though there are no rows.
    m.createByAssemble(noRows, 5);
    EXPECT_EQ(m.getRows(), 0);
    EXPECT_EQ(m.getCols(), 4);
    EXPECT_EQ(m.getLocalMatrix(-1).getSize(), 0);
  }
}

// With a caller's partition into two parts the own part is the first, and the
// second part's entries are packed for its owner.
TEST(ParMatrixAssembly, SeveralPartsKeepTheOwnRows) {
  PartitionerT<long, int> rows, cols;
  // 5 rows in 2 parts: the own part gets rows 0 to 2, and the second part gets rows 3 and 4.
  rows.create(5, 2);
  cols.create(1, 1);
  Vec m;
  m.create(rows, cols, Device(0, 0), kWorld);
  EXPECT_EQ(m.getLocalMatrix(-1).getRows(), 3);
  long begin = 0, end = 0;
  m.getOwnerShipRange(&begin, &end);
  EXPECT_EQ(end, 3);
  m.setValue(1, 2.0, kSetValue);
  // Row 4 belongs to the second part, so its value is packed for that owner and never appears in
  // this process's values.
  m.setValue(4, 9.0, kSetValue);
  m.endAssemble();
  // Only rows 0 to 2 are local: row 1 holds 2, and the 9 set on row 4 is absent.
  EXPECT_EQ(valuesOf(m), (std::vector<double>{0, 2, 0}));
}

TEST(PackedCoordinatePart, SizeAndBytes) {
  COOMatrixT<double, int, long> part;
  // A part with no rows packs to 0 bytes.
  EXPECT_EQ(packedPartSize(part), 0);
  comu::Stream none;
  packPart(none, part);  // writes nothing, not even the row count
  EXPECT_EQ(none.writePos(), 0);

  part.setValue(2, 7L, 1.5, kSetValue);
  const long size = packedPartSize(part);
  // The layout is a 4-byte row count, then per row a 4-byte row index and a 4-byte entry count,
  // then per entry an 8-byte long column and an 8-byte double value: 4 + 8 + 16 = 28.
  EXPECT_EQ(size, 4 + 8 + 1 * (8 + 8));
  comu::Stream s;
  // The capacity is exactly the computed size, and the next check requires packPart to write
  // exactly that many bytes.
  s.setCapacity(static_cast<int>(size));
  packPart(s, part);
  ASSERT_EQ(s.writePos(), size);
  int rows = 0, row = 0, entries = 0;
  long col = 0;
  double value = 0;
  // Each field is copied out with memcpy at its offset, since the long column starts at offset 12,
  // which is not a multiple of 8.
  const char* p = s.data();
  std::memcpy(&rows, p, 4);
  std::memcpy(&row, p + 4, 4);
  std::memcpy(&entries, p + 8, 4);
  std::memcpy(&col, p + 12, 8);
  std::memcpy(&value, p + 20, 8);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(col, 7);
  EXPECT_EQ(value, 1.5);

  COOMatrixT<Complex<float>, int, int> wide;
  wide.setValue(0, 0, Complex<float>(1, 2), kSetValue);
  wide.setValue(0, 3, Complex<float>(1, 2), kSetValue);
  // getRow(1) creates row 1 with no entries, and that row still costs its 8-byte header.
  wide.getRow(1);  // a row without entries still counts
  // Here the indices are 4-byte ints and the values 8-byte Complex<float>: the 4-byte count, then
  // row 0 with 8 + 2 × (4 + 8) = 32 bytes, then the empty row 1 with 8 bytes, 44 in all.
  EXPECT_EQ(packedPartSize(wide), 4 + (8 + 2 * (4 + 8)) + 8);
}

}  // namespace
}  // namespace quarn
