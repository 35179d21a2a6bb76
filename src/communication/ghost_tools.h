// Ghost lists of a row-distributed pattern: the columns its rows reference that
// another process owns, their owners, and the per-process lists of the columns
// each side will receive and send.
#pragma once

#include <vector>

namespace quarn {
namespace comu {

// Pattern in CSR form: rowPtr (at least one element) and colIdx; entry j is a
// ghost when another process owns ids[j] (ids holds one id per entry).
// recvLists holds one list per process, to which the ghost columns owned by
// process p are appended; sendLists[p] becomes the list process p built for this
// one; ghostCols (ascending) and ghostOwners are replaced.
void get_sym_ghost_info(int comm, const std::vector<int>& ids, const std::vector<int>& rowPtr,
                        const std::vector<int>& colIdx, std::vector<std::vector<int>>& sendLists,
                        std::vector<std::vector<int>>& recvLists, std::vector<int>& ghostCols,
                        std::vector<int>& ghostOwners);

// The same for the pattern joined with its transpose: ids holds the row ids, one
// per row; each row is combined with every row that shares a column with it.
void get_unsym_ghost_info(int comm, const std::vector<int>& ids, const std::vector<int>& rowPtr,
                          const std::vector<int>& colIdx, std::vector<std::vector<int>>& sendLists,
                          std::vector<std::vector<int>>& recvLists, std::vector<int>& ghostCols,
                          std::vector<int>& ghostOwners);

}  // namespace comu
}  // namespace quarn
