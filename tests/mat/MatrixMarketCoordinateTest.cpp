#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kernels/ComplexText.h"
#include "mat/COOMatrix.h"
#include "mat/MatrixTesting.h"

namespace quarn {
namespace {

using Z = Complex<double>;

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
  EXPECT_EQ(read(store, "%comment\n%more\n3 3 0\n"), Entries{});
  EXPECT_EQ(store.getRowCount(), 3);
  EXPECT_EQ(store.getColCount(), 3);
  COOMatrixT<double, int, int> second;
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
  EXPECT_EQ(read(pattern, "%%MatrixMarket matrix coordinate pattern symmetric\n2 2 1\n2 1\n"),
            (Entries{{{1, 0}, 1.0}, {{0, 1}, 1.0}}));
}

TEST(MatrixMarketCoordinate, ComplexValuesInEveryForm) {
  test::StrictMatrixMarket compact(false);
  COOMatrixT<Z, int, int> store;
  EXPECT_EQ(read(store, "2 2 3\n1 2 3.0+j4.0\n2 1 3.0\n2 2 3.0-j4.0\n"),
            (std::map<std::pair<int, int>, Z>{{{0, 1}, Z(3, 4)}, {{1, 0}, Z(3, 0)}, {{1, 1}, Z(3, -4)}}));
  COOMatrixT<Z, int, int> hermitian;
  EXPECT_EQ(read(hermitian, "%%MatrixMarket matrix coordinate complex hermitian\n2 2 1\n2 1 1-j2\n"),
            (std::map<std::pair<int, int>, Z>{{{1, 0}, Z(1, -2)}, {{0, 1}, Z(1, 2)}}));
  COOMatrixT<Z, int, int> real;
  EXPECT_EQ(read(real, "%%MatrixMarket matrix coordinate real general\n1 2 2\n1 1 -1.5\n1 2 2\n"),
            (std::map<std::pair<int, int>, Z>{{{0, 0}, Z(-1.5, 0)}, {{0, 1}, Z(2, 0)}}));
  test::StrictMatrixMarket strict(true);
  COOMatrixT<Z, int, int> strictStore;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    COOMatrixT<double, int, int> store;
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
  store.loadFromStream(failed);
  EXPECT_EQ(store.getRowCount(), 0);
}

}  // namespace
}  // namespace quarn
