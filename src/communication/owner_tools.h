// Owner lookup by rendezvous: every id is claimed at a directory process, which
// names the lowest claiming rank as its owner and answers each claim.
#pragma once

#include <vector>

#include "communication/communication_tools.h"

namespace quarn {
namespace comu {

// owners[i] = the owner of ids[i], i < n. dirRank(id, ctx), when not null, names
// the directory process of an id (a rank of comm) and is called once per id in
// order; null sends every id to process 0. n <= 0 leaves owners unwritten.
void get_owner_rank_ex(int comm, int n, const int* ids, int (*dirRank)(int, void*), void* ctx, int* owners);

// The same with every id's directory at process 0.
void get_owner_rank(int comm, int n, const int* ids, int* owners);

// owners is resized to ids.size() and receives the owner of each id.
void get_owner_rank(int comm, const std::vector<int>& ids, std::vector<int>& owners);

}  // namespace comu
}  // namespace quarn
