/*
 * Tests owner lookup and ghost-list construction on a one-process communicator. get_owner_rank_ex
 * asks a caller-supplied directory function about each id and checks that every answer lies inside
 * the communicator. get_owner_rank fills owners either from a pointer and count or from vectors.
 * The ghost functions are given patterns whose columns are all owned locally, so they must produce
 * no ghost columns. With one process, send ends up equal to recv, because the one list built for
 * that process comes back to it. Each output is filled with stale contents first, so the checks
 * show what gets overwritten.
 */
#include <gtest/gtest.h>

#include <vector>

#include "communication/ghost_tools.h"
#include "communication/owner_tools.h"

namespace quarn {
namespace {

using Lists = std::vector<std::vector<int>>;
constexpr int kComm = 0x44000000;

// A directory function that records the ids it is asked about.
int recordingDirectory(int id, void* ctx) {
  // ctx is the vector passed as the lookup's context argument; every id is answered with rank 0,
  // the only process.
  static_cast<std::vector<int>*>(ctx)->push_back(id);
  return 0;
}

// Rank 1 does not exist in a one-process communicator, so a lookup through this function must
// abort.
int outsideDirectory(int /*id*/, void* /*ctx*/) { return 1; }

TEST(OwnerLookup, EveryIdIsOwnedByTheOneProcess) {
  const std::vector<int> ids{12, 7, 12};
  std::vector<int> asked;
  std::vector<int> owners(3, -1);
  // Id 12 appears twice and is asked about twice: the directory is called once per id, without
  // deduplication.
  comu::get_owner_rank_ex(kComm, 3, ids.data(), recordingDirectory, &asked, owners.data());
  EXPECT_EQ(owners, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(asked, ids) << "called once per id, in order";

  // byVector starts at length 1 and is resized to the three ids.
  std::vector<int> byVector{5};
  comu::get_owner_rank(kComm, ids, byVector);
  EXPECT_EQ(byVector, (std::vector<int>{0, 0, 0}));
  comu::get_owner_rank(kComm, std::vector<int>{}, byVector);
  EXPECT_TRUE(byVector.empty());
}

TEST(OwnerLookup, NoIdsLeaveOwnersUntouched) {
  std::vector<int> asked;
  int owner = -7;
  const int id = 3;
  comu::get_owner_rank_ex(kComm, 0, &id, recordingDirectory, &asked, &owner);
  // A negative count, like a count of zero, writes no owner.
  comu::get_owner_rank(kComm, -2, &id, &owner);
  EXPECT_EQ(owner, -7);
  EXPECT_TRUE(asked.empty());
}

TEST(OwnerLookupDeathTest, DirectoryOutsideTheCommunicatorIsFatal) {
  const int id = 3;
  int owner = 0;
  EXPECT_DEATH(comu::get_owner_rank_ex(kComm, 1, &id, outsideDirectory, nullptr, &owner),
               "get_owner_rank_ex: the directory function gives rank 1 for id 3, not a process of the "
               "communicator of 1");
}

// The four outputs of a ghost computation, starting from stale contents.
struct GhostLists {
  // Stale contents: send and the ghost vectors must be replaced, while recv is an input with one
  // list per process.
  Lists send{{1}, {2}};
  Lists recv{{4, 9}};
  std::vector<int> ghostCols{3, 8};
  std::vector<int> ghostOwners{1, 1};
};

void expectNoGhosts(const GhostLists& g) {
  EXPECT_TRUE(g.ghostCols.empty());
  EXPECT_TRUE(g.ghostOwners.empty());
  EXPECT_EQ(g.recv, (Lists{{4, 9}}));
  EXPECT_EQ(g.send, g.recv) << "every process gets the list built for it";
}

TEST(GhostLists, SymmetricPatternsHaveNoGhosts) {
  // A pattern with no rows, then three rows whose entries hold columns {0, 1}, {1, 2} and {2}.
  // colIdx is also passed as the ids, one id per entry.
  const std::vector<std::vector<int>> rowPtrs{{0}, {0, 2, 4, 5}};
  const std::vector<int> colIdx{0, 1, 1, 2, 2};
  for (const auto& rowPtr : rowPtrs) {
    GhostLists g;
    comu::get_sym_ghost_info(kComm, colIdx, rowPtr, colIdx, g.send, g.recv, g.ghostCols, g.ghostOwners);
    expectNoGhosts(g);
  }
}

TEST(GhostLists, UnsymmetricRowsSharingColumnsHaveNoGhosts) {
  // Rows 10 and 11 share column 5; row 12 has no entries.
  const std::vector<int> rowIds{10, 11, 12};
  // Row 12 gets the empty range 3..3.
  const std::vector<int> rowPtr{0, 2, 3, 3};
  const std::vector<int> colIdx{5, 6, 5};
  GhostLists g;
  comu::get_unsym_ghost_info(kComm, rowIds, rowPtr, colIdx, g.send, g.recv, g.ghostCols, g.ghostOwners);
  expectNoGhosts(g);
}

TEST(GhostListsDeathTest, BrokenPatternsAreFatal) {
  GhostLists g;
  // rowPtr {0, 3} declares three entries, but ids holds only two.
  EXPECT_DEATH(comu::get_sym_ghost_info(kComm, {0, 1}, {0, 3}, {0, 1, 2}, g.send, g.recv, g.ghostCols,
                                        g.ghostOwners),
               "get_sym_ghost_info: ids holds 2 ids for the 3 entries of the pattern");
  Lists twoLists{{}, {}};
  // recvLists must hold exactly one list per process.
  EXPECT_DEATH(comu::get_sym_ghost_info(kComm, {0}, {0, 1}, {0}, g.send, twoLists, g.ghostCols, g.ghostOwners),
               "get_sym_ghost_info: recvLists holds 2 lists, not one per process \\(1\\)");
  EXPECT_DEATH(comu::get_sym_ghost_info(kComm, {}, {}, {}, g.send, g.recv, g.ghostCols, g.ghostOwners),
               "get_sym_ghost_info: rowPtr is empty");
}

}  // namespace
}  // namespace quarn
