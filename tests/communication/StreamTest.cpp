/*
 * Tests comu::Stream, a byte buffer with a read position and a write position, and the pack and
 * unpack functions that write blocks, records, lists and maps into it. The layout tests pin each
 * image byte for byte as native words and values, because the images are what processes exchange.
 * The size tests check that image sizes are computed in 64 bits and refused once they pass the int
 * capacity of a stream. The reader tests show that unpacking merges into existing sets and maps,
 * and resizes vectors. Typed round trips check that the reader reproduces what the writer wrote
 * and gives the matrix a new record.
 */
#include "communication/Stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "CsrBlocks.h"
#include "communication/PackedCSRMatrix.h"
#include "communication/PackedMatrix.h"
#include "kernels/AggregateData.h"
#include "kernels/Complex.h"

namespace quarn {
namespace {

using comu::Stream;
using comu::TRDATA;

// The native bytes of a list of ints, for images made only of int words.
std::vector<char> words(const std::vector<int>& w) {
  // Host byte order, which is what packStream writes.
  std::vector<char> bytes(w.size() * sizeof(int));
  std::memcpy(bytes.data(), w.data(), bytes.size());
  return bytes;
}

template <class T>
void append(std::vector<char>& bytes, const T& v) {
  const char* p = reinterpret_cast<const char*>(&v);
  bytes.insert(bytes.end(), p, p + sizeof(T));
}

// Only the bytes up to the write position form the image.
std::vector<char> written(const Stream& s) { return std::vector<char>(s.data(), s.data() + s.writePos()); }

// Packs x into a stream sized by its getStreamSize, which must be filled exactly.
template <class T>
std::vector<char> image(const T& x) {
  Stream s;
  // streamCapacity turns the 64-bit size into the int capacity of a stream, aborting when it does
  // not fit.
  s.setCapacity(comu::streamCapacity(comu::getStreamSize(x)));
  comu::packStream(s, x);
  // The capacity is exactly the computed size, so the write position must land on it.
  EXPECT_EQ(s.writePos(), s.capacity()) << "the image fills the size computed for it";
  return written(s);
}

TEST(Stream, NullSourceAndDestinationOnlyMovePositions) {
  Stream s;
  EXPECT_EQ(s.data(), nullptr);
  s.setCapacity(8);
  const char* buffer = s.data();
  // A null source writes nothing but advances the write position by 8; popFront with a null
  // destination advances the read position the same way.
  s.pushBack(nullptr, 8);
  EXPECT_EQ(s.writePos(), 8);
  s.popFront(nullptr, 4);
  EXPECT_EQ(s.readPos(), 4);

  // A capacity of 0 leaves the buffer and both positions as they were.
  s.setCapacity(0);  // changes nothing at all
  EXPECT_EQ(s.data(), buffer);
  EXPECT_EQ(s.capacity(), 8);
  EXPECT_EQ(s.writePos(), 8);
  EXPECT_EQ(s.readPos(), 4);

  // A different capacity allocates a new owned buffer and resets both positions to 0.
  s.setCapacity(4);  // a new buffer, positions back to 0
  EXPECT_EQ(s.capacity(), 4);
  EXPECT_EQ(s.writePos(), 0);
  EXPECT_FALSE(s.external());
}

TEST(Stream, AdoptedBufferStaysTheCallers) {
  std::vector<int> owned{1, 2};
  {
    Stream s;
    // The Stream adopts caller memory: writes go through to owned, and destroying the stream does
    // not free it.
    s.setAllocactedBuffer(8, owned.data());
    EXPECT_TRUE(s.external());
    const int v = 9;
    s.pushBack(&v, sizeof v);
  }
  // The 4-byte int 9 landed in owned[0], and owned[1] is untouched.
  EXPECT_EQ(owned, (std::vector<int>{9, 2}));  // written through, not released (ASan would tell)
}

TEST(StreamDeathTest, OverrunsAreFatal) {
  Stream s;
  s.setCapacity(8);
  const long v = 1;
  s.pushBack(&v, 4);
  // 4 + 8 = 12 bytes would pass the capacity of 8.
  EXPECT_DEATH(s.pushBack(&v, 8), "pushBack: 8 bytes at position 4 exceed the capacity 8");
  // Reads are bounded by the bytes written (4), not by the capacity.
  EXPECT_DEATH(s.popFront(nullptr, 5), "popFront: 5 bytes at position 0 exceed the written 4");
  // 2147483648 is one more than the largest int, so it cannot be a stream capacity.
  EXPECT_DEATH(comu::streamCapacity(2147483648L), "image of 2147483648 bytes does not fit");
}

// The images are the contract between processes: each layout byte for byte.
TEST(PackedLayouts, DenseBlocksMatchTheirImages) {
  MatrixT<double, int> empty;
  empty.create(0, 3, Device(0, 0));
  // A block with no elements is just its two shape words, rows then cols.
  EXPECT_EQ(image(empty), words({0, 3}));

  MatrixT<Complex<double>, int> z;
  z.create(2, 3, Device(0, 0));
  std::vector<char> expected = words({2, 3});
  for (int k = 0; k < 6; ++k) {
    z.getData()[k] = Complex<double>(k, -k);
    append(expected, double(k));
    append(expected, double(-k));
  }
  // 8 shape bytes + 6 elements x 16 bytes (real and imaginary doubles) = 104.
  EXPECT_EQ(image(z).size(), 104u);
  EXPECT_EQ(image(z), expected);
}

TEST(PackedLayouts, CsrBlocksMatchTheirImages) {
  // rows, cols, nnz, then rows + 1 = 1 row-pointer word, even though the matrix has no arrays.
  EXPECT_EQ(image(test::Csr<double>()), words({0, 0, 0, 0})) << "0 x 0 without arrays: one row-pointer word";

  const test::CsrFields<double> f = test::withEntries<double>();
  // 3 header words, 4 row pointers and 5 column indices make 48 bytes; the 5 doubles add 40, for
  // 88 in all.
  std::vector<char> expected = words({3, 3, 5, 0, 2, 3, 5, 0, 2, 1, 0, 2});
  for (double v : f.values) append(expected, v);
  EXPECT_EQ(expected.size(), 88u);
  EXPECT_EQ(image(test::makeCsr(f, Device(0, 0))), expected);

  test::Csr<float> negative;
  negative.create(-1, 2, 0, Device(0, 0));
  // With a negative row count, rows + 1 is not positive, so only the three header words are
  // written.
  EXPECT_EQ(image(negative), words({-1, 2, 0})) << "no row pointer words for a negative row count";
}

TEST(PackedLayouts, AggregateRecordsTravelAsTheirRawBytes) {
  using Records = MatrixT<AggregateData<int>, int>;
  Records records;
  records.create(2, 1, Device(0, 0));
  records.getData()[0] = AggregateData<int>{1, 20, 300};
  records.getData()[1] = AggregateData<int>{0, -4, 7};
  const std::vector<char> bytes = image(records);
  // After the two shape words, each record's three int fields follow as raw bytes.
  EXPECT_EQ(bytes, words({2, 1, 1, 20, 300, 0, -4, 7}));

  Stream s;
  // The stream adopts the image, and a null pushBack marks all of it as written so the reader can
  // consume it.
  s.setAllocactedBuffer(static_cast<int>(bytes.size()), const_cast<char*>(bytes.data()));
  s.pushBack(nullptr, static_cast<long>(bytes.size()));
  Records out;
  comu::unpackStream(s, out);
  ASSERT_EQ(out.getRows(), 2);
  EXPECT_EQ(out.getData()[1].index, -4);
  EXPECT_EQ(out.getData()[1].aggregate, 7);
}

TEST(PackedLayouts, RecordsListsAndMapsMatchTheirImages) {
  const TRDATA r{4, 0, {7, 2, 5}};
  // id, the second field, the member count 3, then the members in ascending order (7, 2, 5 as 2,
  // 5, 7).
  EXPECT_EQ(image(r), words({4, 0, 3, 2, 5, 7}));

  const std::vector<TRDATA> list{r, TRDATA{8, 1, {}}};
  // A list is its length followed by each record's image; an empty record ends with count 0.
  EXPECT_EQ(image(list), words({2, 4, 0, 3, 2, 5, 7, 8, 1, 0}));
  EXPECT_EQ(image(std::vector<TRDATA>{}), words({0}));

  const std::unordered_map<long, float> map{{6, 2.5f}};
  std::vector<char> pair = words({1});
  // A map is its size, then each key and value as raw bytes, here an 8-byte long and a 4-byte
  // float.
  append(pair, 6L);
  append(pair, 2.5f);
  EXPECT_EQ(image(map), pair);
}

TEST(PackedLayouts, SizesAreComputedIn64Bits) {
  // Just below and just above the int capacity of a stream, without allocating.
  EXPECT_EQ(comu::denseStreamSize(1, 536870909, 4), 2147483644L);
  // 46341 x 46341 passes the int range, so the product has to be taken in long.
  EXPECT_EQ(comu::denseStreamSize(46341, 46341, 8), 8 + 46341L * 46341L * 8);
  EXPECT_EQ(comu::blockStreamCapacity(1, 536870909, 536870909, 2147483644L), 2147483644);
  // 46341² = 2147488281 entries, and 8 + 2147488281 x 8 = 17179906256 bytes, far past the int
  // capacity.
  EXPECT_DEATH(comu::blockStreamCapacity(46341, 46341, 46341L * 46341L, comu::denseStreamSize(46341, 46341, 8)),
               "the image of a 46341 x 46341 block with 2147488281 entries needs 17179906256 bytes");

  // A double CSR block of about 179 million entries: 16 + 4 rows + 12 nnz.
  EXPECT_EQ(comu::csrStreamSize(0, 178956969, 8), 2147483644L);
  // The rule is 16 + 4 x rows + (4 + value size) x nnz, so one row more gives 16 + 4 + 2147483628
  // = 2147483648, one past the int range.
  EXPECT_EQ(comu::csrStreamSize(1, 178956969, 8), 2147483648L);
  // A negative row count drops the row-pointer words entirely, leaving the 12 bytes of the header.
  EXPECT_EQ(comu::csrStreamSize(-1, 0, 8), 12L);
  // Three rows add 12 bytes, and each of the 5 entries takes a 4-byte index plus a 16-byte value.
  EXPECT_EQ(comu::csrStreamSize(3, 5, 16), 16 + 12 + 5 * 20L);
  EXPECT_DEATH(comu::blockStreamCapacity(1, 9, 178956969, comu::csrStreamSize(1, 178956969, 8)),
               "the image of a 1 x 9 block with 178956969 entries needs 2147483648 bytes");
}

TEST(PackedReaders, RecordAndMapReadersMergeIntoTheirTargets) {
  Stream s;
  const std::vector<char> bytes = image(TRDATA{4, 0, {7, 2, 5}});
  s.setAllocactedBuffer(static_cast<int>(bytes.size()), const_cast<char*>(bytes.data()));
  s.pushBack(nullptr, static_cast<long>(bytes.size()));
  TRDATA r{1, 1, {5, 9}};
  // The reader overwrites id but adds the arriving members to the set already there: {5, 9} plus
  // {2, 5, 7}.
  comu::unpackStream(s, r);
  EXPECT_EQ(r.id, 4);
  EXPECT_EQ(r.members, (std::set<int>{2, 5, 7, 9}));

  const std::vector<char> mapBytes = image(std::unordered_map<int, long>{{4, 10}, {5, 11}});
  Stream m;
  m.setAllocactedBuffer(static_cast<int>(mapBytes.size()), const_cast<char*>(mapBytes.data()));
  m.pushBack(nullptr, static_cast<long>(mapBytes.size()));
  std::unordered_map<int, long> target{{4, 99}};
  // Key 4 keeps its 99, so the map reader only inserts keys that are missing.
  comu::unpackStream(m, target);
  EXPECT_EQ(target, (std::unordered_map<int, long>{{4, 99}, {5, 11}}));
}

TEST(PackedReaders, RecordListReaderResizesAndKeepsMembers) {
  const std::vector<TRDATA> list{TRDATA{3, 0, {1}}, TRDATA{6, 0, {2, 4}}};
  const std::vector<char> bytes = image(list);
  Stream s;
  s.setAllocactedBuffer(static_cast<int>(bytes.size()), const_cast<char*>(bytes.data()));
  s.pushBack(nullptr, static_cast<long>(bytes.size()));
  // Three targets shrink to the two arriving records, and target[0]'s existing member 8 stays
  // alongside the arriving 1.
  std::vector<TRDATA> target{TRDATA{0, 0, {8}}, TRDATA{}, TRDATA{}};
  comu::unpackStream(s, target);
  ASSERT_EQ(target.size(), 2u);
  EXPECT_EQ(target[0].members, (std::set<int>{1, 8}));
  EXPECT_EQ(target[1].id, 6);
  EXPECT_EQ(target[1].members, (std::set<int>{2, 4}));
  // The reader consumed exactly the bytes that were written.
  EXPECT_EQ(s.readPos(), s.writePos());
}

template <class V>
class DenseRoundTrip : public testing::Test {};
using ValueTypes = testing::Types<float, double, int, long, Complex<float>, Complex<double>>;
TYPED_TEST_SUITE(DenseRoundTrip, ValueTypes);

TYPED_TEST(DenseRoundTrip, WriterAndReaderReproduceTheBlock) {
  using M = MatrixT<TypeParam, int>;
  M block;
  block.create(3, 2, Device(0, 0));
  for (int k = 0; k < 6; ++k) block.getData()[k] = TypeParam(k * 3 - 4);

  Stream s;
  s.setCapacity(comu::streamCapacity(comu::getStreamSize(block)));
  comu::packStream(s, block);
  // 8 shape bytes plus six elements of the value type.
  EXPECT_EQ(s.writePos(), 8 + 6 * static_cast<int>(sizeof(TypeParam)));

  M out;
  // before shares out's record until the unpack.
  const M before = out;
  comu::unpackStream(s, out);
  EXPECT_EQ(s.readPos(), s.writePos());
  ASSERT_EQ(out.getRows(), 3);
  ASSERT_EQ(out.getCols(), 2);
  EXPECT_NE(out.getData(), block.getData());
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(out.getData()[k] == block.getData()[k]) << k;
  // before still reports 0 rows, so unpacking replaced out's record instead of filling the shared
  // one.
  EXPECT_EQ(before.getRows(), 0) << "the reader gives the matrix a new record";
}

template <class V>
class CsrRoundTrip : public testing::Test {};
TYPED_TEST_SUITE(CsrRoundTrip, ValueTypes);

TYPED_TEST(CsrRoundTrip, WriterAndReaderReproduceTheBlock) {
  using Fields = test::CsrFields<TypeParam>;
  for (const Fields& f :
       {test::withEntries<TypeParam>(), test::emptyBlock<TypeParam>(), test::shapedBlock<TypeParam>()}) {
    SCOPED_TRACE(std::to_string(f.rows) + " x " + std::to_string(f.cols) + ", " + std::to_string(f.nnz) + " entries");
    const test::Csr<TypeParam> block = test::makeCsr(f, Device(0, 0));
    Stream s;
    s.setCapacity(comu::streamCapacity(comu::getStreamSize(block)));
    comu::packStream(s, block);
    EXPECT_EQ(s.writePos(), s.capacity());

    test::Csr<TypeParam> out;
    const test::Csr<TypeParam> before = out;
    // CSR blocks are read back through the matrix's own member function.
    out.unpackStream(s);
    EXPECT_EQ(s.readPos(), s.writePos());
    EXPECT_EQ(test::fieldsOf(out), f);
    EXPECT_EQ(out.getDevice(), Device(0, 0));
    if (f.nnz > 0) {
      EXPECT_NE(out.getValues(), block.getValues());
    }
    // before keeps its null row pointer, so out received a new record, even for the empty block.
    EXPECT_EQ(before.getRowPtr(), nullptr) << "the reader gives the matrix a new record";
  }
}

TEST(PackedReadersDeathTest, NegativeDenseShapeIsFatal) {
  Stream s;
  s.setCapacity(8);
  // A shape word of -1 rows, which the dense reader must refuse.
  const int shape[2] = {-1, 2};
  s.pushBack(shape, sizeof shape);
  MatrixT<int, int> m;
  EXPECT_DEATH(comu::unpackStream(s, m), "Check failed: rows>=0 && cols>=0 ");
}

}  // namespace
}  // namespace quarn
