// Byte streams and the packed images of the records the communication tools
// move between processes. An image is the fields in native byte order, one after
// another, with no header and no padding; a writer sizes its stream to the exact
// image first, and a reader pops the fields in the same order.
#pragma once

#include <set>
#include <unordered_map>
#include <vector>

namespace quarn {
namespace comu {

// A fixed-capacity byte buffer with a read and a write position. Its capacity
// is set once (or a caller's buffer adopted) and never grows; a write beyond the
// capacity or a read beyond the written bytes is a fatal check.
class Stream {
 public:
  Stream() = default;
  ~Stream() { release(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // n > 0: a new owned buffer of n bytes (any owned one is released), both
  // positions 0. n == 0 changes nothing.
  void setCapacity(int n);
  // Adopts p (n bytes) as the buffer; the stream never releases it.
  void setAllocactedBuffer(int n, void* p);
  // Copies n >= 0 bytes from src to the write position (a null src only
  // reserves them) and advances it; writePos + n must not pass the capacity.
  void pushBack(const void* src, long n);
  // Copies n >= 0 bytes from the read position to dst (a null dst skips them)
  // and advances it; readPos + n must not pass the write position.
  void popFront(void* dst, long n);

  char* data() const { return data_; }
  int capacity() const { return capacity_; }
  int readPos() const { return readPos_; }
  int writePos() const { return writePos_; }
  bool external() const { return external_; }

 private:
  void release();

  char* data_ = nullptr;
  int capacity_ = 0;
  int readPos_ = 0;
  int writePos_ = 0;
  bool external_ = false;
};

// The capacity for an image of size >= 0 bytes, which must fit a stream's int.
int streamCapacity(long size);

// The transfer record of the graph tools: id, aux (0 wherever the library makes
// one, carried unchanged) and the ids it is connected to.
struct TRDATA {
  int id = 0;
  int aux = 0;
  std::set<int> members;
};

// Record image: id, aux, member count, members ascending (12 + 4 n bytes).
long getStreamSize(const TRDATA& r);
void packStream(Stream& s, const TRDATA& r);
// Merges the read members into r.members; id and aux are overwritten.
void unpackStream(Stream& s, TRDATA& r);

// Record-list image: count, then the records in order.
long getStreamSize(const std::vector<TRDATA>& v);
void packStream(Stream& s, const std::vector<TRDATA>& v);
// Resizes v to the count read (kept records keep their members) and reads each.
template <class T>
void unpackStream(Stream& s, std::vector<T>& v);

// Map image: count, then {key, value} pairs in iteration order. Key int or long,
// Value float, double, int or long.
template <class Key, class Value>
long getStreamSize(const std::unordered_map<Key, Value>& m);
template <class Key, class Value>
void packStream(Stream& s, const std::unordered_map<Key, Value>& m);
// Inserts the read pairs whose key m lacks; an existing key keeps its value.
template <class Key, class Value>
void unpackStream(Stream& s, std::unordered_map<Key, Value>& m);

}  // namespace comu
}  // namespace quarn
