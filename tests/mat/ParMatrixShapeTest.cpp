// Shapes the distributed dense matrix refuses: a negative row or column count
// throws std::invalid_argument naming the shape and leaves the matrix as it was.
#include "mat/Preamble.h"

#include <stdexcept>
#include <string>

#include "mat/ParMatrix.h"

namespace quarn {
namespace {

using Vec = ParMatrixT<double, long, int>;

TEST(ParMatrixShape, NegativeSizesAreRefusedAndTheMatrixKept) {
  const std::pair<long, long> shapes[] = {{-1, 3}, {3, -1}, {-2, -5}, {0, -1}};
  for (const auto& [rows, cols] : shapes) {
    const std::string shape = std::to_string(rows) + " x " + std::to_string(cols);
    Vec x(3, 2, Device(0, 0), kWorld);
    x.fill(2.0);
    for (int viaResize = 0; viaResize < 2; ++viaResize) {
      try {
        if (viaResize != 0) {
          x.resize(rows, cols, Device(0, 0), kWorld);
        } else {
          x.create(rows, cols, Device(0, 0), kWorld);
        }
        ADD_FAILURE() << shape << " accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("negative shape " + shape), std::string::npos) << e.what();
      }
      EXPECT_EQ(x.getRows(), 3) << shape;
      EXPECT_EQ(x.getCols(), 2) << shape;
      EXPECT_EQ(valuesOf(x), std::vector<double>(6, 2.0)) << shape;
    }
  }
  // Zero sizes stay the empty matrix.
  Vec empty(0, 4, Device(0, 0), kWorld);
  EXPECT_EQ(empty.getCols(), 4);
  EXPECT_EQ(empty.getLocalMatrix(-1).getSize(), 0);
}

}  // namespace
}  // namespace quarn
