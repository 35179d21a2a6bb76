/*
 * Builds the ghost lists of a row-distributed pattern. The owner lookup gives the owner of each
 * entry's id, and entries owned elsewhere are collected into an ordered column-to-owner map. Each
 * such column is appended to its owner's receive list, and the lists are then exchanged so each
 * owner gets, as its send list, the columns asked of it. The unsymmetric variant first joins each
 * row with the rows that share a column through the transpose, turns the join into CSR arrays and
 * runs the symmetric path on them.
 */
#include "communication/ghost_tools.h"

#include <glog/logging.h>

#include <map>

#include "communication/communication_tools.h"
#include "communication/graph_tools.h"
#include "communication/owner_tools.h"

namespace quarn {
namespace comu {

namespace {

void checkPattern(const std::vector<int>& ids, const std::vector<int>& rowPtr, int nprocs,
                  const std::vector<std::vector<int>>& recvLists) {
  CHECK(!rowPtr.empty()) << "get_sym_ghost_info: rowPtr is empty, it needs at least one element";
  // Owners are looked up for ids and read by entry position, so every entry below rowPtr.back()
  // needs an id.
  CHECK(static_cast<long>(ids.size()) >= rowPtr.back())
      << "get_sym_ghost_info: ids holds " << ids.size() << " ids for the " << rowPtr.back() << " entries of the pattern";
  CHECK(recvLists.size() == static_cast<std::size_t>(nprocs))
      << "get_sym_ghost_info: recvLists holds " << recvLists.size() << " lists, not one per process (" << nprocs
      << ")";
}

// Column -> owner for every entry owned elsewhere; the first owner found stays.
std::map<int, int> ghostMap(int rank, const std::vector<int>& owners, const std::vector<int>& rowPtr,
                            const std::vector<int>& colIdx) {
  std::map<int, int> ghosts;
  const std::size_t rows = rowPtr.size() - 1;
  for (std::size_t c = 0; c < rows; ++c) {
    for (int j = rowPtr[c]; j < rowPtr[c + 1]; ++j) {
      // emplace keeps the first owner seen for a column. The map keeps columns ascending, which
      // gives ghostCols its order.
      if (owners[j] != rank) ghosts.emplace(colIdx[j], owners[j]);
    }
  }
  return ghosts;
}

}  // namespace

void get_sym_ghost_info(int comm, const std::vector<int>& ids, const std::vector<int>& rowPtr,
                        const std::vector<int>& colIdx, std::vector<std::vector<int>>& sendLists,
                        std::vector<std::vector<int>>& recvLists, std::vector<int>& ghostCols,
                        std::vector<int>& ghostOwners) {
  const int nprocs = commSize(comm);
  checkPattern(ids, rowPtr, nprocs, recvLists);
  std::vector<int> owners;
  get_owner_rank(comm, ids, owners);

  const std::map<int, int> ghosts = ghostMap(commRank(comm), owners, rowPtr, colIdx);
  ghostCols.resize(ghosts.size());
  ghostOwners.resize(ghosts.size());
  std::size_t i = 0;
  for (const auto& [column, owner] : ghosts) {
    ghostCols[i] = column;
    ghostOwners[i] = owner;
    // recvLists is appended to, not cleared, so columns already in a list stay ahead of these.
    recvLists[owner].push_back(column);
    ++i;
  }
  // Every owner learns which of its columns this process will ask for.
  sparse_send_recv(comm, recvLists, sendLists, false);
}

void get_unsym_ghost_info(int comm, const std::vector<int>& ids, const std::vector<int>& rowPtr,
                          const std::vector<int>& colIdx, std::vector<std::vector<int>>& sendLists,
                          std::vector<std::vector<int>>& recvLists, std::vector<int>& ghostCols,
                          std::vector<int>& ghostOwners) {
  PatternMap transposed;
  transpose_matrix(comm, ids, rowPtr, colIdx, transposed);

  // Row c joined with every row that shares a column with it (itself included).
  PatternMap combined;
  const std::size_t rows = rowPtr.size() - 1;
  for (std::size_t c = 0; c < rows; ++c) {
    for (int j = rowPtr[c]; j < rowPtr[c + 1]; ++j) {
      // After the transpose, every locally referenced column has its merged row set, which
      // includes ids[c] itself.
      const std::set<int>& sharing = transposed[colIdx[j]];
      combined[ids[c]].insert(sharing.begin(), sharing.end());
    }
  }

  // A row without entries becomes an empty row; each entry's column (a row id)
  // decides whether it is a ghost.
  std::vector<int> combinedPtr;
  std::vector<int> combinedCols;
  change_format2(combined, ids, combinedPtr, combinedCols);
  // combinedCols serves as both ids and colIdx, since each joined entry is a row id whose own
  // owner decides if it is a ghost. For example, row 5 sharing column 7 with row 9 yields entry 9,
  // a ghost when 9 is owned elsewhere.
  get_sym_ghost_info(comm, combinedCols, combinedPtr, combinedCols, sendLists, recvLists, ghostCols, ghostOwners);
}

}  // namespace comu
}  // namespace quarn
