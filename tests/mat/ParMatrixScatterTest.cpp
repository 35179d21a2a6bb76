// Scatter and gather of the distributed dense matrix in the one-process form.
#include <gtest/gtest.h>

#include <vector>

#include "common/TestDevices.h"
#include "mat/ParMatrixTesting.h"
#include "mat/Preamble.h"

namespace quarn {
namespace {

// The fixture is empty; it only carries TypeParam so each test runs once per type in
// test::AllParMatrices.
template <class M>
class ParMatrixScatterTest : public testing::Test {};
TYPED_TEST_SUITE(ParMatrixScatterTest, test::AllParMatrices);

TYPED_TEST(ParMatrixScatterTest, GatherGivesBackTheScatteredMatrix) {
  using V = test::ValueT<TypeParam>;
  const std::vector<V> values{val<V>(1, 1), val<V>(2), val<V>(3, -3), val<V>(4), val<V>(5), val<V>(6, 6)};
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    const auto seq = test::makeDense<V>(3, 2, values, device);
    // Shape, host device and communicator 9 all differ from what the scatter gives, so each
    // property checked afterwards must come from the scatter call.
    TypeParam m(1, 1, Device(0, 0), 9);
    const TypeParam before = m;
    m.scatter(kWorld, 0, seq);
    EXPECT_EQ(m.getRows(), 3);
    EXPECT_EQ(m.getCols(), 2);
    EXPECT_EQ(m.getComm(), kWorld);
    EXPECT_EQ(m.getDevice(), device);
    EXPECT_EQ(m.getLocalMatrix(-1).getDevice(), device);
    // A different data pointer shows that the local block is a copy of seq, not a view of its
    // storage.
    EXPECT_NE(m.getLocalMatrix(-1).getData(), seq.getData());
    EXPECT_EQ(before.getRows(), 1);  // the old record is kept by its other handle
    const auto gathered = m.gather(0);
    EXPECT_EQ(gathered.getRows(), 3);
    EXPECT_EQ(gathered.getCols(), 2);
    EXPECT_EQ(gathered.getDevice(), device);
    EXPECT_TRUE(test::hostValues(gathered) == values);
  }
}

TEST(ParMatrixScatter, EmptyShapes) {
  using Vec = ParMatrixT<float, int, int>;
  for (const Device& device : test::parityDevices()) {
    SCOPED_TRACE(device.getString());
    Vec m;
    test::Dense<float> none;
    none.create(0, 0, device);
    // Scattering a 0 x 0 block leaves no row parts at all, yet the local block still sits on the
    // given device.
    m.scatter(kWorld, 0, none);
    EXPECT_EQ(m.getRows(), 0);
    EXPECT_EQ(m.getCols(), 0);
    EXPECT_EQ(m.getRowPartitioner().getNumParts(), 0);
    EXPECT_EQ(m.getLocalMatrix(-1).getDevice(), device);
    EXPECT_EQ(m.gather(0).getSize(), 0);

    test::Dense<float> noCols;
    noCols.create(4, 0, device);
    // A 4 x 0 source keeps its 4 rows in the local block, but gathering it gives back 0 x 0 rather
    // than 4 x 0.
    m.scatter(kWorld, 0, noCols);
    EXPECT_EQ(m.getRows(), 4);
    EXPECT_EQ(m.getCols(), 0);
    EXPECT_EQ(m.getLocalMatrix(-1).getRows(), 4);
    EXPECT_EQ(m.getLocalMatrix(-1).getCols(), 0);
    const auto gathered = m.gather(0);
    EXPECT_EQ(gathered.getRows(), 0);
    EXPECT_EQ(gathered.getCols(), 0);
  }
}

TEST(ParMatrixScatterDeathTest, RootOtherThanZeroDies) {
  using Vec = ParMatrixT<double, long, int>;
  Vec m(2, 1, Device(0, 0), kWorld);
  // Only root 0 is accepted, and the death message holds the failed condition followed by the root
  // that was given.
  EXPECT_DEATH(m.scatter(kWorld, 1, test::makeDense<double>(1, 1, {1})), "root == 0 scatter: root 1");
  EXPECT_DEATH(m.gather(1), "root == 0 gather: root 1");
}

}  // namespace
}  // namespace quarn
