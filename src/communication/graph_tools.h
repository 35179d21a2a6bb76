// Sparse patterns seen as graphs: the transpose of a row-distributed pattern,
// conversions of a map of sets into CSR arrays, and the text of a vector for logs.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarn {
namespace comu {

// Key: a row or column id; value: the ids it is connected to.
using PatternMap = std::map<int, std::set<int>>;

// For every column k referenced by the local rows (row c has id rowIds[c] and
// entries rowPtr[c] .. rowPtr[c+1]-1 of colIdx), out[k] = the ids of the rows of
// all processes with an entry in column k. Other keys of out stay. rowPtr holds
// at least one element.
void transpose_matrix(int comm, const std::vector<int>& rowIds, const std::vector<int>& rowPtr,
                      const std::vector<int>& colIdx, PatternMap& out);

// The whole map as CSR arrays in ascending key order.
void change_format(const PatternMap& m, std::vector<int>& keys, std::vector<int>& offsets,
                   std::vector<int>& values);

// The rows named by keys, in that order, as CSR arrays (values.size() ==
// offsets.back()); a key the map lacks gives an empty row.
void change_format2(const PatternMap& m, const std::vector<int>& keys, std::vector<int>& offsets,
                    std::vector<int>& values);

// Merges nothing: out keeps its content.
void merge_graph(int comm, const PatternMap& in, PatternMap& out);

// "[" then the elements separated by "," then "]". Instance: long.
template <class T>
std::string vec2str(const std::vector<T>& v);

}  // namespace comu
}  // namespace quarn
