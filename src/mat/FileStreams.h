// Opening the files the distributed matrices write and read. Every failure
// raises std::runtime_error naming the file: one that cannot be opened or
// written, and any std::runtime_error of the reader or writer (malformed text),
// whose message is kept after the name.
#pragma once

#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace quarn {

// Creates or truncates the file name and calls write(stream).
template <class Write>
void writeFile(const std::string& name, const Write& write) {
  std::ofstream file(name, std::ios::out | std::ios::trunc);
  if (!file.is_open()) throw std::runtime_error("saveToFile: cannot open \"" + name + "\" for writing");
  try {
    write(file);
    file.close();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("saveToFile: cannot write \"" + name + "\": " + e.what());
  }
  if (file.fail()) throw std::runtime_error("saveToFile: cannot write \"" + name + "\"");
}

// Opens the file path and calls read(stream).
template <class Read>
void readFile(const std::string& path, const Read& read) {
  std::ifstream file(path, std::ios::in);
  if (!file.is_open()) throw std::runtime_error("loadFromFile: cannot open \"" + path + "\"");
  try {
    read(file);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("loadFromFile: \"" + path + "\": " + e.what());
  }
}

// Replaces matrix, a distributed matrix, by the one on the world communicator
// whose local block its LocalMatrix reads from is. A stream that already failed
// leaves matrix unchanged, and so does malformed text, which raises before
// anything changes.
template <class ParMatrix>
void loadSeqFromStream(ParMatrix& matrix, std::istream& is) {
  if (is.fail()) return;
  typename ParMatrix::LocalMatrix local;
  local.loadFromStream(is);
  matrix.createSeq(local, ParMatrix::kWorldComm);
}

// loadSeqFromStream on the file path, with readFile's errors.
template <class ParMatrix>
void loadSeqFromFile(ParMatrix& matrix, const std::string& path) {
  readFile(path, [&matrix](std::istream& is) { matrix.loadFromStream(is); });
}

}  // namespace quarn

// Defines Class's loadFromStream and loadFromFile through the helpers above;
// the two distributed matrices load alike. Use at namespace scope inside
// namespace quarn.
#define QUARN_DEFINE_SEQ_LOADERS(Class)                                                   \
  template <typename Value, typename GlobalIndex, typename LocalIndex>                    \
  void Class<Value, GlobalIndex, LocalIndex>::loadFromStream(std::istream& is) {          \
    loadSeqFromStream(*this, is);                                                         \
  }                                                                                       \
  template <typename Value, typename GlobalIndex, typename LocalIndex>                    \
  void Class<Value, GlobalIndex, LocalIndex>::loadFromFile(const std::string& path) {     \
    loadSeqFromFile(*this, path);                                                         \
  }

// The file operations both distributed matrices declare, instantiated for one
// instance: X of the instance lists.
#define QUARN_INSTANTIATE_FILE_OPERATIONS(Class, V, G, L)                \
  template void Class<V, G, L>::saveToStream(std::ostream&) const;      \
  template void Class<V, G, L>::saveToFile(const std::string&) const;   \
  template void Class<V, G, L>::loadFromStream(std::istream&);          \
  template void Class<V, G, L>::loadFromFile(const std::string&);
