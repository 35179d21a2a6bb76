/*
 * Resolves the owner of each id with a directory round trip. Each claim, an id with the claimer's
 * rank, goes to the directory process chosen by dirRank (process 0 without one). The directory
 * awards each id to the lowest claiming rank and answers every claim in arrival order. The claimer
 * then reads its ids' owners from the replies.
 */
#include "communication/owner_tools.h"

#include <glog/logging.h>

#include <map>

namespace quarn {
namespace comu {

namespace {

using Lists = std::vector<std::vector<DATA>>;

// The claims of the calling process, one list per directory process.
Lists requestLists(int nprocs, int rank, int n, const int* ids, int (*dirRank)(int, void*), void* ctx) {
  Lists requests(nprocs);
  for (int i = 0; i < n; ++i) {
    const int dir = dirRank != nullptr ? dirRank(ids[i], ctx) : 0;
    CHECK(dir >= 0 && dir < nprocs) << "get_owner_rank_ex: the directory function gives rank " << dir
                                    << " for id " << ids[i] << ", not a process of the communicator of "
                                    << nprocs;
    requests[dir].push_back(DATA{ids[i], rank});
  }
  return requests;
}

// The directory decides: the lowest rank that claimed an id owns it.
std::map<int, int> lowestClaims(const Lists& received) {
  std::map<int, int> directory;
  for (const auto& list : received) {
    for (const DATA& d : list) {
      const auto [it, inserted] = directory.emplace(d.id, d.rank);
      // Example: claims for id 7 from ranks 2 and 1 leave 7 owned by rank 1 in either arrival
      // order.
      if (!inserted && d.rank < it->second) it->second = d.rank;
    }
  }
  return directory;
}

}  // namespace

void get_owner_rank_ex(int comm, int n, const int* ids, int (*dirRank)(int, void*), void* ctx, int* owners) {
  const int nprocs = commSize(comm);
  const int rank = commRank(comm);
  const Lists requests = requestLists(nprocs, rank, n, ids, dirRank, ctx);
  Lists received;
  sparse_send_recv(comm, requests, received, false);

  const std::map<int, int> directory = lowestClaims(received);
  Lists answers(nprocs);
  for (int p = 0; p < nprocs; ++p) {
    // One answer per received claim, in claim order, so each reply list matches its request list
    // in length.
    for (const DATA& d : received[p]) answers[p].push_back(DATA{d.id, directory.at(d.id)});
  }
  Lists replies(nprocs);
  // Presizing from the requests lets the exchange run with sizesKnown set.
  for (int p = 0; p < nprocs; ++p) replies[p].resize(requests[p].size());  // one answer per claim
  sparse_send_recv(comm, answers, replies, true);

  std::map<int, int> ownerTable;
  for (const auto& list : replies) {
    for (const DATA& d : list) ownerTable.emplace(d.id, d.rank);
  }
  // at finds every id here, since each local id was claimed and so answered.
  for (int i = 0; i < n; ++i) owners[i] = ownerTable.at(ids[i]);
}

void get_owner_rank(int comm, int n, const int* ids, int* owners) {
  get_owner_rank_ex(comm, n, ids, nullptr, nullptr, owners);
}

void get_owner_rank(int comm, const std::vector<int>& ids, std::vector<int>& owners) {
  owners.resize(ids.size());
  get_owner_rank(comm, static_cast<int>(ids.size()), ids.data(), owners.data());
}

}  // namespace comu
}  // namespace quarn
