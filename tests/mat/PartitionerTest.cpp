/*
 * Tests the block partition rule of PartitionerT. N indices over P parts give the first N mod P
 * parts one extra index, each part starts where the one before it ends, and the last part ends at
 * N. The tests also cover equality between partitioners, queries on the zero-part default, and the
 * fatal messages for bad arguments.
 */
#include "mat/Partitioner.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarn {
namespace {

struct Rule {
  long n;
  int parts;
  std::vector<long> sizes, starts;
};

TEST(Partitioner, PartitionRule) {
  // The last rule needs a 64-bit global type because 5000000001 exceeds the int range. Traced:
  // 5000000001 / 2 = 2500000000 with remainder 1, and that one extra index goes to part 0.
  const Rule rules[] = {{10, 3, {4, 3, 3}, {0, 4, 7}},
                        {5, 2, {3, 2}, {0, 3}},
                        {2, 3, {1, 1, 0}, {0, 1, 2}},
                        {10, 1, {10}, {0}},
                        {0, 2, {0, 0}, {0, 0}},
                        {5000000001L, 2, {2500000001L, 2500000000L}, {0, 2500000001L}}};
  for (const Rule& rule : rules) {
    SCOPED_TRACE(std::to_string(rule.n) + " over " + std::to_string(rule.parts));
    PartitionerT<long, int> p;
    p.create(rule.n, rule.parts);
    ASSERT_EQ(p.getNumParts(), rule.parts);
    for (int part = 0; part < rule.parts; ++part) {
      EXPECT_EQ(p.getPartSize(part), rule.sizes[part]);
      EXPECT_EQ(p.getPartStart(part), rule.starts[part]);
      EXPECT_EQ(p.getPartEnd(part), rule.starts[part] + rule.sizes[part]);
      // every index of a part is owned by it; the last part ends at N
      if (rule.sizes[part] > 0) {
        EXPECT_EQ(p.getPartOwner(rule.starts[part]), part);
        EXPECT_EQ(p.getPartOwner(rule.starts[part] + rule.sizes[part] - 1), part);
      }
    }
    // The rule {2, 3} shows the end still equals N when a trailing part is empty: sizes {1, 1, 0}
    // and starts {0, 1, 2} give the last end 2 + 0 = 2.
    EXPECT_EQ(p.getPartEnd(rule.parts - 1), rule.n);
  }
}

TEST(Partitioner, EqualityAndZeroParts) {
  // Two default partitioners compare equal, but a created one-part partitioner of size 0 does not
  // equal them, so equality looks at more than the global size. Part queries on the zero-part
  // default return 0 and do not abort.
  PartitionerT<int, int> none, other, one;
  EXPECT_TRUE(none == other);
  one.create(0, 1);
  EXPECT_FALSE(none == one);
  EXPECT_EQ(none.getPartSize(0), 0);
  EXPECT_EQ(none.getPartStart(0), 0);
  EXPECT_EQ(none.getPartEnd(0), 0);
  PartitionerT<int, int> a, b;
  a.create(10, 3);
  b.create(10, 3);
  const PartitionerT<int, int> copy = a;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(copy == a);
  a.create(10, 1);  // a new record: the copy keeps three parts
  EXPECT_EQ(copy.getNumParts(), 3);
}

// Each message carries the offending value, and for getPartOwner it also gives the half-open range
// [0, N).
TEST(PartitionerDeathTest, BadArgumentsAreFatal) {
  PartitionerT<int, int> p;
  EXPECT_DEATH(p.create(-1, 1), "create: negative global size -1");
  EXPECT_DEATH(p.create(4, 0), "create: a partition needs at least one part, got 0");
  // With zero parts even index 0 falls outside [0, 0). After create(2, 3), index 2 is one past the
  // end.
  EXPECT_DEATH(p.getPartOwner(0), "getPartOwner: index 0 outside \\[0, 0\\)");
  p.create(2, 3);
  EXPECT_DEATH(p.getPartOwner(2), "getPartOwner: index 2 outside \\[0, 2\\)");
  EXPECT_DEATH(p.getPartOwner(-1), "getPartOwner: index -1 outside");
}

}  // namespace
}  // namespace quarn
