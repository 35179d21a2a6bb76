/*
 * Transposes a row-distributed pattern by sending, per column, the set of local row ids to a
 * directory process. The directory merges all rows reported for that column and sends the merged
 * sets back. TRDATA records carry the column in id and the rows in members through the
 * packed-stream exchange. The conversion functions flatten a map of sets into offset and value
 * arrays; change_format derives its keys from the map and defers to change_format2.
 */
#include "communication/graph_tools.h"

#include <glog/logging.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "communication/communication_tools.h"

namespace quarn {
namespace comu {

namespace {

using RecordLists = std::vector<std::vector<TRDATA>>;

// Every column's set of local rows, as one record per column for its directory
// process (process 0 in this build).
RecordLists columnRequests(int nprocs, const std::vector<int>& rowIds, const std::vector<int>& rowPtr,
                           const std::vector<int>& colIdx) {
  PatternMap local;
  const std::size_t rows = rowPtr.size() - 1;
  for (std::size_t c = 0; c < rows; ++c) {
    // Example: rows 10 and 11 each with an entry in column 3 give local[3] = {10, 11}.
    for (int j = rowPtr[c]; j < rowPtr[c + 1]; ++j) local[colIdx[j]].insert(rowIds[c]);
  }
  RecordLists requests(nprocs);
  for (const auto& [column, rowSet] : local) requests[0].push_back(TRDATA{column, 0, rowSet});
  return requests;
}

// The directory's answer: every record of a column gets the union of all senders' rows.
void mergeColumns(RecordLists& received) {
  PatternMap merged;
  for (const auto& list : received) {
    // The first pass forms the union over all senders. The second writes it into every record, so
    // each sender gets back the whole column.
    for (const TRDATA& r : list) merged[r.id].insert(r.members.begin(), r.members.end());
  }
  for (auto& list : received) {
    for (TRDATA& r : list) r.members = merged[r.id];
  }
}

}  // namespace

void transpose_matrix(int comm, const std::vector<int>& rowIds, const std::vector<int>& rowPtr,
                      const std::vector<int>& colIdx, PatternMap& out) {
  CHECK(!rowPtr.empty()) << "transpose_matrix: rowPtr is empty, it needs at least one element";
  const RecordLists requests = columnRequests(commSize(comm), rowIds, rowPtr, colIdx);
  RecordLists received;
  sparse_send_recv_stream(comm, requests, received, nullptr);
  mergeColumns(received);
  RecordLists returned;
  sparse_send_recv_stream(comm, received, returned, nullptr);
  for (const auto& list : returned) {
    // Assignment replaces any earlier set under the same key.
    for (const TRDATA& r : list) out[r.id] = r.members;
  }
}

void change_format(const PatternMap& m, std::vector<int>& keys, std::vector<int>& offsets,
                   std::vector<int>& values) {
  std::vector<int> keysOfMap;
  keysOfMap.reserve(m.size());
  for (const auto& entry : m) keysOfMap.push_back(entry.first);
  change_format2(m, keysOfMap, offsets, values);
  keys = std::move(keysOfMap);
}

void change_format2(const PatternMap& m, const std::vector<int>& keys, std::vector<int>& offsets,
                    std::vector<int>& values) {
  offsets.resize(keys.size() + 1);
  offsets[0] = 0;
  // Set pointers found in the first pass spare a second lookup; they stay valid because m is not
  // changed.
  std::vector<const std::set<int>*> rows(keys.size(), nullptr);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto it = m.find(keys[i]);
    if (it != m.end()) rows[i] = &it->second;
    // Example: keys {4, 8} with m[4] = {1, 2} and 8 absent give offsets {0, 2, 2} and values {1,
    // 2}.
    offsets[i + 1] = offsets[i] + (rows[i] != nullptr ? static_cast<int>(rows[i]->size()) : 0);
  }
  values.resize(offsets.back());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (rows[i] != nullptr) std::copy(rows[i]->begin(), rows[i]->end(), values.begin() + offsets[i]);
  }
}

void merge_graph(int /*comm*/, const PatternMap& /*in*/, PatternMap& /*out*/) {}

template <class T>
std::string vec2str(const std::vector<T>& v) {
  std::ostringstream text;
  text << "[";
  // No separator goes before the first element, so {1, 2} prints "[1,2]" and an empty vector
  // prints "[]".
  for (std::size_t i = 0; i < v.size(); ++i) text << (i > 0 ? "," : "") << v[i];
  text << "]";
  return text.str();
}

template std::string vec2str(const std::vector<long>&);

}  // namespace comu
}  // namespace quarn
