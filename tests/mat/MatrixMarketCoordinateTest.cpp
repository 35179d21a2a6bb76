/*
 * Tests reading Matrix Market coordinate text into the COOMatrixT store and into the local
 * CSRMatrixT reader. It covers the banner's field and symmetry words, matched without regard to
 * case. symmetric, skew-symmetric and hermitian mirror off-diagonal entries. Complex values are
 * read in the standard two-number layout and in the compact re±jim one under either strict switch.
 * Refusals name the entry and line and leave the store and its counts as they were. Memory follows
 * the entries read, not the declared sizes.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/resource.h>

#include <climits>

#include "common/InChildProcess.h"
#include "kernels/ComplexText.h"
#include "mat/COOMatrix.h"
#include "mat/CSRMatrixTesting.h"
#include "mat/MatrixTesting.h"

namespace quarn {
namespace {

using Z = Complex<double>;

// Loads the text into the store, then flattens it into a map keyed by zero-based (row, column),
// walking rows 0 to getRowCount() - 1.
template <class V>
std::map<std::pair<int, int>, V> read(COOMatrixT<V, int, int>& store, const std::string& text) {
  std::istringstream is(text);
  store.loadFromStream(is);
  std::map<std::pair<int, int>, V> out;
  for (int r = 0; r < store.getRowCount(); ++r) {
    for (const auto& [c, v] : store.getRow(r)->map) out[{r, c}] = v;
  }
  return out;
}

using Entries = std::map<std::pair<int, int>, double>;

TEST(MatrixMarketCoordinate, ReadsHeaderSizeAndEntries) {
  COOMatrixT<double, int, int> store;
  // Zero entries still set the declared 3 x 3 size.
  EXPECT_EQ(read(store, "%comment\n%more\n3 3 0\n"), Entries{});
  EXPECT_EQ(store.getRowCount(), 3);
  EXPECT_EQ(store.getColCount(), 3);
  COOMatrixT<double, int, int> second;
  // File indices start at 1 and are stored from 0. The repeated (1, 1) entry replaces 4.0 with 5,
  // and the last line needs no newline.
  EXPECT_EQ(read(second, "%%MatrixMarket matrix coordinate real general\n% c\n\n2 2 3\n1 1 4.0\n2 1 -1.5\n1 1 5"),
            (Entries{{{0, 0}, 5.0}, {{1, 0}, -1.5}}));
  EXPECT_EQ(second.getRowCount(), 2);
}

TEST(MatrixMarketCoordinate, HonoursTheBanner) {
  const struct {
    const char* banner;
    Entries expected;
  } cases[] = {
      {"", {{{1, 0}, 2.0}, {{2, 2}, 3.0}}},
      {"%%MatrixMarket matrix coordinate real symmetric\n", {{{1, 0}, 2.0}, {{0, 1}, 2.0}, {{2, 2}, 3.0}}},
      {"%%matrixmarket MATRIX Coordinate INTEGER Skew-Symmetric\n", {{{1, 0}, 2.0}, {{0, 1}, -2.0}, {{2, 2}, 3.0}}},
      {"%%MatrixMarket matrix coordinate real hermitian\n", {{{1, 0}, 2.0}, {{0, 1}, 2.0}, {{2, 2}, 3.0}}},
      {"%%MatrixMarket matrix coordinate real symmetric\r\n", {{{1, 0}, 2.0}, {{0, 1}, 2.0}, {{2, 2}, 3.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.banner);
    COOMatrixT<double, int, int> store;
    EXPECT_EQ(read(store, std::string(c.banner) + "3 3 2\n2 1 2\n3 3 3\n"), c.expected);
  }
  COOMatrixT<double, int, int> pattern;
  // Pattern entries carry no value and read as 1.0, here mirrored by the symmetric banner.
  EXPECT_EQ(read(pattern, "%%MatrixMarket matrix coordinate pattern symmetric\n2 2 1\n2 1\n"),
            (Entries{{{1, 0}, 1.0}, {{0, 1}, 1.0}}));
}

TEST(MatrixMarketCoordinate, ComplexValuesInEveryForm) {
  test::StrictMatrixMarket compact(false);
  COOMatrixT<Z, int, int> store;
  // Compact mode reads 3.0+j4.0 as one value and a bare 3.0 as 3 + 0i.
  EXPECT_EQ(read(store, "2 2 3\n1 2 3.0+j4.0\n2 1 3.0\n2 2 3.0-j4.0\n"),
            (std::map<std::pair<int, int>, Z>{{{0, 1}, Z(3, 4)}, {{1, 0}, Z(3, 0)}, {{1, 1}, Z(3, -4)}}));
  COOMatrixT<Z, int, int> hermitian;
  // Hermitian mirrors with the conjugate: (2, 1) = 1-2i gives (1, 2) = 1+2i in file indices.
  EXPECT_EQ(read(hermitian, "%%MatrixMarket matrix coordinate complex hermitian\n2 2 1\n2 1 1-j2\n"),
            (std::map<std::pair<int, int>, Z>{{{1, 0}, Z(1, -2)}, {{0, 1}, Z(1, 2)}}));
  COOMatrixT<Z, int, int> real;
  // A real banner read into a complex store gives imaginary parts of 0 and keeps negative signs.
  EXPECT_EQ(read(real, "%%MatrixMarket matrix coordinate real general\n1 2 2\n1 1 -1.5\n1 2 2\n"),
            (std::map<std::pair<int, int>, Z>{{{0, 0}, Z(-1.5, 0)}, {{0, 1}, Z(2, 0)}}));
  test::StrictMatrixMarket strict(true);
  COOMatrixT<Z, int, int> strictStore;
  // Strict mode reads the real and imaginary parts as two numbers.
  EXPECT_EQ(read(strictStore, "1 2 1\n1 2 3.0 4.0\n"), (std::map<std::pair<int, int>, Z>{{{0, 1}, Z(3, 4)}}));
}

// Refused text names what it found and leaves the store, counts included, as it was.
TEST(MatrixMarketCoordinate, RefusalsLeaveTheStoreUnchanged) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "no size line"},
      {"%%MatrixMarket matrix coordinate real general\n", "no size line"},
      {"3 3\n", "the size line is not three integers, line 1 \"3 3\""},
      {"x 3 1\n", "the size line is not three integers"},
      {"-1 3 0\n", "rows out of range"},
      {"3 3000000000 0\n", "cols out of range"},
      {"3 3 5\n1 1 1.0\n", "cannot read entry 2 of 5 (end of input)"},
      {"3 3 2\n1 1 1.0\n2 x 1.0\n", "cannot read entry 2 of 2"},
      {"3 3 1\n0 1 1.0\n", "entry 1 of 1: (0, 1) outside the 3 x 3 matrix"},
      {"3 3 1\n1 4 1.0\n", "entry 1 of 1: (1, 4) outside"},
      {"%%MatrixMarket matrix coordinate complex general\n1 1 1\n1 1 1 0\n", "field \"complex\" cannot be read here"},
      {"%%MatrixMarket matrix array real general\n1 1\n1\n", "not a coordinate matrix banner"},
      {"%%MatrixMarket matrix coordinate real upper\n1 1 0\n", "unknown symmetry \"upper\""},
      {"%%MatrixMarket matrix coordinate real symmetric\n2 3 0\n", "a symmetric banner needs a square matrix"},
      {"3 3 1\n1 1 1.0 2.0\n", "entry 1 of 1: more numbers than the entry holds, line 2 \"1 1 1.0 2.0\""},
      {"3 3 2\n1 1\n1.0\n2 2 1\n", "cannot read entry 1 of 2, line 2 \"1 1\""},
      {"3 3 1\n1 1 1.5x\n", "cannot read entry 1 of 1"},
      {"2147483647 1 0\n", "rows out of range (rows + 1 exceeds int)"},
  };
  // In the messages, entries and lines count from 1 as in the file. (0, 1) is outside because file
  // indices start at 1. rows = 2147483647 is refused because the row offsets need rows + 1. An
  // entry split across two lines is refused rather than joined.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    COOMatrixT<double, int, int> store;
    // The store starts as 4 x 5 with one entry, so any change a refused read makes to the counts
    // or the entries would show.
    store.setSizes(4, 5);
    store.setValue(0, 0, 9.0, kSetValue);
    std::istringstream is(c.text);
    try {
      store.loadFromStream(is);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(store.getRowCount(), 4);
    EXPECT_EQ(store.getColCount(), 5);
    EXPECT_EQ(store.getNumRows(), 1u);
    EXPECT_EQ(store.getRow(0)->map.size(), 1u);
  }
  COOMatrixT<double, int, int> store;
  std::istringstream failed("1 1 1\n1 1 1\n");
  failed.setstate(std::ios::failbit);
  // The failbit is already set, so the read raises nothing and the fresh store keeps 0 rows.
  store.loadFromStream(failed);
  EXPECT_EQ(store.getRowCount(), 0);
}

using ZEntries = std::map<std::pair<int, int>, Z>;

// Complex text in the standard layout (re and im separated by blanks) and in
// the compact one the library writes, read exactly whatever the strict switch
// says, by the store and by the local CSR reader.
TEST(MatrixMarketCoordinate, ComplexLayoutsReadAlikeInBothModes) {
  const std::string general = "%%MatrixMarket matrix coordinate complex general\n";
  const struct {
    const char* name;
    std::string text;
    ZEntries expected;
  } cases[] = {
      {"standard", general + "2 2 2\n1 1 1 2\n2 2 3 4\n", {{{0, 0}, Z(1, 2)}, {{1, 1}, Z(3, 4)}}},
      {"standard, signs and tabs", general + "2 2 2\n1 1\t-1.5e0\t-2.25\r\n2 2 +3 +4\n",
       {{{0, 0}, Z(-1.5, -2.25)}, {{1, 1}, Z(3, 4)}}},
      {"compact", general + "2 2 2\n1 1 1.000000e+00+j2.000000e+00\n2 2 3-j4\n",
       {{{0, 0}, Z(1, 2)}, {{1, 1}, Z(3, -4)}}},
      {"compact with blanks", general + "1 1 1\n1 1 1.5 - i 2.5\n", {{{0, 0}, Z(1.5, -2.5)}}},
      {"hermitian standard", "%%MatrixMarket matrix coordinate complex hermitian\n2 2 1\n2 1 1 -2\n",
       {{{1, 0}, Z(1, -2)}, {{0, 1}, Z(1, 2)}}},
      {"no banner, a real part alone", "1 2 2\n1 1 5\n1 2 6 7\n", {{{0, 0}, Z(5, 0)}, {{0, 1}, Z(6, 7)}}},
  };
  for (const bool strict : {false, true}) {
    test::StrictMatrixMarket mode(strict);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (strict ? ", strict" : ", compact"));
      COOMatrixT<Z, int, int> store;
      EXPECT_EQ(read(store, c.text), c.expected);
      // The same text goes through the local CSR reader, flattened from its host row offsets,
      // column indices and values.
      CSRMatrixT<Z, int> csr;
      std::istringstream is(c.text);
      csr.loadFromStream(is);
      const auto h = test::host(csr);
      ZEntries got;
      for (int i = 0; i < csr.getRows(); ++i) {
        for (int p = h.rowPtr[i]; p < h.rowPtr[i + 1]; ++p) got[{i, h.col[p]}] = h.val[p];
      }
      EXPECT_EQ(got, c.expected);
    }
  }
}

// Each entry holds its line: a number too many or too few is refused, naming
// the entry, and nothing left over is read as the next entry.
TEST(MatrixMarketCoordinate, ComplexEntriesHoldExactlyTheirLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"%%MatrixMarket matrix coordinate complex general\n2 2 2\n1 1 1\n2 2 3 4\n",
       "cannot read entry 1 of 2, line 3 \"1 1 1\""},
      {"%%MatrixMarket matrix coordinate complex general\n2 2 1\n1 1 1 2 3\n", "entry 1 of 1: more numbers"},
      {"%%MatrixMarket matrix coordinate complex general\n2 2 1\n1 1 1+j2 3\n", "entry 1 of 1: more numbers"},
      {"%%MatrixMarket matrix coordinate complex general\n2 2 1\n1 1 1+x2\n", "cannot read entry 1 of 1"},
      {"%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 1 2\n2 2 3\n", "entry 1 of 2: more numbers"},
      {"%%MatrixMarket matrix coordinate complex general\n2 2 2\n1 1 1\n2\n2 3 4\n", "cannot read entry 1 of 2"},
  };
  for (const bool strict : {false, true}) {
    test::StrictMatrixMarket mode(strict);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (strict ? " strict" : " compact"));
      CSRMatrixT<Z, int> m;
      std::istringstream is(c.text);
      try {
        m.loadFromStream(is);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      // A refused read leaves the fresh CSR matrix at 0 rows.
      EXPECT_EQ(m.getRows(), 0);
    }
  }
}

// The peak resident size of this process in bytes.
long peakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes, hence the factor of 1024.
  return usage.ru_maxrss * 1024L;
}

// Declared sizes cost nothing until entries back them: a read raises or
// succeeds with memory that follows the entries read plus one row offset per
// row. Measured in a child process, whose peak starts at its parent's size.
TEST(MatrixMarketCoordinate, DeclaredSizesCostOnlyWhatIsRead) {
  test::inChildProcess([] {
    const struct {
      const char* text;
      int rows;          // -1: the read must fail
      const char* message;
    } cases[] = {
        {"2147483647 1 0\n", -1, "rows + 1 exceeds int"},
        {"2147483647 2147483647 1\n1 1 1\n", -1, "rows + 1 exceeds int"},
        {"9999999 1 1\n1 1 1\n", 9999999, ""},
        {"1 2147483647 1\n1 2147483647 1\n", 1, ""},
        {"2 2 2147483647\n1 1 1\n", -1, "cannot read entry 2 of 2147483647 (end of input)"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      // The peak never falls, so each case measures only what it takes beyond the highest earlier
      // peak.
      const long before = peakBytes();
      for (int copy = 0; copy < 2; ++copy) {  // the local CSR reader, then the store
        std::istringstream is(c.text);
        try {
          if (copy == 0) {
            CSRMatrixT<Complex<double>, int> m;
            m.loadFromStream(is);
            // 9999999 rows succeed at the cost of their row offsets. A column count of 2147483647
            // needs no per-column storage. A declared count of 2147483647 entries reserves nothing
            // and fails at entry 2.
            EXPECT_EQ(m.getRows(), c.rows);
            // Each successful case holds exactly one entry.
            EXPECT_EQ(m.getNnzs(), 1);
          } else {
            COOMatrixT<double, int, int> store;
            store.loadFromStream(is);
            EXPECT_EQ(store.getRowCount(), c.rows);
          }
          EXPECT_NE(c.rows, -1) << "no exception";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(c.rows, -1) << e.what();
          EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
      }
      // 10^7 rows: two copies of the row offsets (40 MB each) and nothing per row beyond.
      EXPECT_LT(peakBytes() - before, 200L << 20);
    }
  });
}

}  // namespace
}  // namespace quarn
