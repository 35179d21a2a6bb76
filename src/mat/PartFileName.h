// Names of the files a distributed matrix writes, one per block: the given path
// without a trailing ".mtx", then ".part", the writing rank, "+", the block
// number, ".", the number of processes and ".mtx" (A.mtx -> A.part0+0.1.mtx).
// Only a trailing ".mtx" is cut: directories and other names containing "mtx"
// stay whole, so every file lands beside the path it was named after.
#pragma once

#include <string>

namespace quarn {

// path without its trailing ".mtx"; any other path is its own stem.
inline std::string partFileStem(const std::string& path) {
  static const std::string suffix = ".mtx";
  const bool hasSuffix =
      path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  return hasSuffix ? path.substr(0, path.size() - suffix.size()) : path;
}

inline std::string partFileName(const std::string& path, int rank, int block, int numProcs) {
  return partFileStem(path) + ".part" + std::to_string(rank) + "+" + std::to_string(block) + "." +
         std::to_string(numProcs) + ".mtx";
}

}  // namespace quarn
