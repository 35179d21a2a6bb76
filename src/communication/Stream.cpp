/*
 * Implements the fixed-capacity byte stream and the size, pack and unpack functions built on it.
 * Each image is written one field at a time through pushBack at the field's native width. The
 * computed sizes must therefore equal the bytes the pack functions push, and the capacity must be
 * set to that size before packing. Readers pop the same fields in the same order, and the CHECKs
 * stop the program on any overrun.
 */
#include "communication/Stream.h"

#include <glog/logging.h>

#include <climits>
#include <cstring>

namespace quarn {
namespace comu {

void Stream::release() {
  // An adopted buffer stays the caller's, so only an owned one is freed. The pointer is cleared
  // either way, so a second call does nothing.
  if (!external_) delete[] data_;
  data_ = nullptr;
}

void Stream::setCapacity(int n) {
  // A zero size leaves the buffer, the capacity and both positions as they were, including an
  // adopted buffer.
  if (n == 0) return;
  char* buffer = new char[n];  // allocated first, so a failure leaves the stream as it was
  release();
  data_ = buffer;
  capacity_ = n;
  readPos_ = 0;
  writePos_ = 0;
  external_ = false;
}

void Stream::setAllocactedBuffer(int n, void* p) {
  release();
  data_ = static_cast<char*>(p);
  capacity_ = n;
  readPos_ = 0;
  writePos_ = 0;
  external_ = true;
}

void Stream::pushBack(const void* src, long n) {
  // The limit is computed in long so that capacity minus writePos cannot overflow. For example,
  // capacity 16 with writePos 12 accepts n up to 4 and stops at 5.
  CHECK(n >= 0 && n <= static_cast<long>(capacity_) - writePos_)
      << "pushBack: " << n << " bytes at position " << writePos_ << " exceed the capacity " << capacity_;
  // A null src still advances writePos; receivers use this to mark bytes already in the buffer as
  // readable.
  if (src != nullptr && n > 0) std::memcpy(data_ + writePos_, src, static_cast<std::size_t>(n));
  writePos_ += static_cast<int>(n);
}

void Stream::popFront(void* dst, long n) {
  CHECK(n >= 0 && n <= static_cast<long>(writePos_) - readPos_)
      << "popFront: " << n << " bytes at position " << readPos_ << " exceed the written " << writePos_;
  if (dst != nullptr && n > 0) std::memcpy(dst, data_ + readPos_, static_cast<std::size_t>(n));
  readPos_ += static_cast<int>(n);
}

int streamCapacity(long size) {
  CHECK(size >= 0 && size <= INT_MAX) << "streamCapacity: an image of " << size
                                      << " bytes does not fit the int capacity of a stream";
  return static_cast<int>(size);
}

namespace {

// One field of an image, by its natural width.
template <class T>
void push(Stream& s, const T& v) {
  s.pushBack(&v, sizeof(T));
}
template <class T>
T pop(Stream& s) {
  T v;
  s.popFront(&v, sizeof(T));
  return v;
}

}  // namespace

// Three 4-byte ints (id, aux, member count) plus one per member, so 3 members take 12 + 12 = 24
// bytes.
long getStreamSize(const TRDATA& r) { return 12 + 4 * static_cast<long>(r.members.size()); }

void packStream(Stream& s, const TRDATA& r) {
  push(s, r.id);
  push(s, r.aux);
  push(s, static_cast<int>(r.members.size()));
  for (int m : r.members) push(s, m);
}

void unpackStream(Stream& s, TRDATA& r) {
  r.id = pop<int>(s);
  r.aux = pop<int>(s);
  const int n = pop<int>(s);
  // set::insert ignores members already present, so unpacking into a filled record forms a union.
  for (int i = 0; i < n; ++i) r.members.insert(pop<int>(s));
}

long getStreamSize(const std::vector<TRDATA>& v) {
  long size = 4;
  for (const TRDATA& r : v) size += getStreamSize(r);
  return size;
}

void packStream(Stream& s, const std::vector<TRDATA>& v) {
  push(s, static_cast<int>(v.size()));
  for (const TRDATA& r : v) packStream(s, r);
}

template <class T>
void unpackStream(Stream& s, std::vector<T>& v) {
  const int count = pop<int>(s);
  v.resize(count);
  for (T& r : v) unpackStream(s, r);
}

template <class Key, class Value>
long getStreamSize(const std::unordered_map<Key, Value>& m) {
  // Key and value are pushed separately, so no pair padding enters the image. An int-to-double map
  // of 2 entries takes 4 + 2 * (4 + 8) = 28 bytes.
  return 4 + static_cast<long>(m.size()) * static_cast<long>(sizeof(Key) + sizeof(Value));
}

template <class Key, class Value>
void packStream(Stream& s, const std::unordered_map<Key, Value>& m) {
  push(s, static_cast<int>(m.size()));
  for (const auto& [key, value] : m) {
    push(s, key);
    push(s, value);
  }
}

template <class Key, class Value>
void unpackStream(Stream& s, std::unordered_map<Key, Value>& m) {
  const int count = pop<int>(s);
  for (int i = 0; i < count; ++i) {
    const Key key = pop<Key>(s);
    const Value value = pop<Value>(s);
    m.emplace(key, value);
  }
}

// The templates are defined only here, so these explicit instantiations are what other files link
// against: the record-list unpack and int or long keys with four value types.
template void unpackStream<TRDATA>(Stream&, std::vector<TRDATA>&);

#define QUARN_COMU_MAP(Key, Value)                                                    \
  template long getStreamSize(const std::unordered_map<Key, Value>&);               \
  template void packStream(Stream&, const std::unordered_map<Key, Value>&);         \
  template void unpackStream(Stream&, std::unordered_map<Key, Value>&);
#define QUARN_COMU_MAP_VALUES(Key) \
  QUARN_COMU_MAP(Key, float) QUARN_COMU_MAP(Key, double) QUARN_COMU_MAP(Key, int) QUARN_COMU_MAP(Key, long)
QUARN_COMU_MAP_VALUES(int)
QUARN_COMU_MAP_VALUES(long)
#undef QUARN_COMU_MAP_VALUES
#undef QUARN_COMU_MAP

}  // namespace comu
}  // namespace quarn
