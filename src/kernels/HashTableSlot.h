// The open-addressing table of one CSR row, as the hash-table sum uses it: a run
// of slots in a caller's array, keyed by column, linear probing from the key's
// home slot. Callable from host code and from GPU kernel bodies.
#pragma once

#include <cstdint>
#include <type_traits>

#include "utils/cuda_api.h"

namespace quarn {

// One slot: the column held (key), its insertion number within the row (value,
// which is also its position within the row of the result) and whether the slot
// is in use. key and value mean something only while state is kSlotUsed.
template <class Key, class Val>
struct HashTableSlot {
  Key key;
  Val value;
  unsigned char state;
};

constexpr unsigned char kSlotEmpty = 0;
constexpr unsigned char kSlotUsed = 1;

enum class SlotInsertOutcome { inserted, present, givenUp };

// The 32-bit MurmurHash3 finaliser's steps, taken in the key's own signed type:
// shifts are arithmetic and products wrap (through the unsigned type, so the
// wrap is defined). The last step clears the sign bit, so the result is never
// negative; k and -k - 1 hash alike. 64-bit keys run the same steps on 64 bits
// with the same two (positive) multipliers.
template <class Key>
QUARN_HOST_DEVICE inline Key slot_hash(Key k) {
  static_assert(std::is_integral<Key>::value && std::is_signed<Key>::value, "keys are signed integers");
  using U = typename std::make_unsigned<Key>::type;
  Key h = k ^ (k >> 16);
  h = static_cast<Key>(static_cast<U>(h) * static_cast<U>(0x85EBCA6Bu));
  h ^= h >> 13;
  h = static_cast<Key>(static_cast<U>(h) * static_cast<U>(0xC2B2AE35u));
  h ^= h >> 16;
  return h;
}

// The first slot probed for k in a table of s >= 1 slots.
template <class Key>
QUARN_HOST_DEVICE inline int slot_home(Key k, int s) {
  return static_cast<int>(static_cast<uint64_t>(static_cast<int64_t>(slot_hash(k))) % static_cast<uint64_t>(s));
}

// Puts k with insertion number c into the first empty slot probed, unless k is
// found on the way. Each of the s slots is probed at most once, so a full table
// gives up and changes nothing.
template <class Key, class Val>
QUARN_HOST_DEVICE inline SlotInsertOutcome slot_insert(HashTableSlot<Key, Val>* table, int s, Key k, Val c) {
  if (s < 1) return SlotInsertOutcome::givenUp;
  const int home = slot_home(k, s);
  int j = home;
  do {
    HashTableSlot<Key, Val>& slot = table[j];
    if (slot.state != kSlotUsed) {
      slot.key = k;
      slot.value = c;
      slot.state = kSlotUsed;
      return SlotInsertOutcome::inserted;
    }
    if (slot.key == k) return SlotInsertOutcome::present;
    j = j + 1 == s ? 0 : j + 1;
  } while (j != home);
  return SlotInsertOutcome::givenUp;
}

// The used slot holding k, or null when an empty slot or the whole table is
// probed first.
template <class Key, class Val>
QUARN_HOST_DEVICE inline const HashTableSlot<Key, Val>* slot_find(const HashTableSlot<Key, Val>* table, int s,
                                                                  Key k) {
  if (s < 1) return nullptr;
  const int home = slot_home(k, s);
  int j = home;
  do {
    const HashTableSlot<Key, Val>& slot = table[j];
    if (slot.state != kSlotUsed) return nullptr;
    if (slot.key == k) return &slot;
    j = j + 1 == s ? 0 : j + 1;
  } while (j != home);
  return nullptr;
}

}  // namespace quarn
