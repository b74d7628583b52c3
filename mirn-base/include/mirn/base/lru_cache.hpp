// A least-recently-used cache bounded by a number of entries and by a byte budget, where the
// owner states what each value weighs. Not thread-safe: an owner shared by threads locks it.
//
// The rules, the same for every owner:
// - `max_entries` 0 keeps nothing; `byte_budget` 0 means no byte limit.
// - `put` of a new key first evicts while the count limit is reached (the new entry is not in
//   yet, so it cannot go), then adds the entry as the newest and counts its bytes, then evicts
//   while the bytes exceed the budget and more than one entry remains, never the new entry: one
//   value larger than the whole budget stays cached alone.
// - `put` of a cached key replaces its value and weight in place, makes it the newest and then
//   applies the byte budget the same way.
// - Eviction takes the least recently used entry other than a protected key. An owner may give a
//   preference: entries it prefers go first (the least recently used of them), the others only
//   when no preferred one is left.
// - The byte sum saturates at 0 and at the largest 64-bit value.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

#include "mirn/base/saturating.hpp"

namespace mirn::base {

// The preference of owners that have none: every entry is as good a victim as any other.
struct AnyEntry {
  template <class Value>
  constexpr bool operator()(const Value&) const {
    return true;
  }
};

// Lookups may use any key type that `Hash` and `KeyEqual` accept; heterogeneous lookups (a
// string_view for a string key) need both to declare `is_transparent`.
template <class Key, class Value, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
class LruCache {
 public:
  struct Entry {
    Key key;
    Value value;
    std::uint64_t bytes = 0;
  };
  using const_iterator = typename std::list<Entry>::const_iterator;

  LruCache() = default;
  LruCache(std::uint64_t max_entries, std::uint64_t byte_budget)
      : max_entries_(max_entries), byte_budget_(byte_budget) {}
  LruCache(const LruCache& other)
      : max_entries_(other.max_entries_),
        byte_budget_(other.byte_budget_),
        current_bytes_(other.current_bytes_),
        order_(other.order_) {
    reindex();
  }
  LruCache& operator=(const LruCache& other) {
    if (this != &other) *this = LruCache(other);
    return *this;
  }
  // A list keeps its nodes when moved, so the index stays valid.
  LruCache(LruCache&&) noexcept = default;
  LruCache& operator=(LruCache&&) noexcept = default;

  std::uint64_t max_entries() const { return max_entries_; }
  std::uint64_t byte_budget() const { return byte_budget_; }
  std::uint64_t current_bytes() const { return current_bytes_; }
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }

  // New limits apply from the next `put`; nothing is evicted now.
  void set_max_entries(std::uint64_t n) { max_entries_ = n; }
  void set_byte_budget(std::uint64_t bytes) { byte_budget_ = bytes; }

  // Entries from the least to the most recently used.
  const_iterator begin() const { return order_.begin(); }
  const_iterator end() const { return order_.end(); }

  // The cached value, without making it the newest; nullptr on a miss.
  template <class K>
  Value* find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->value;
  }
  template <class K>
  const Value* find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->value;
  }

  // The cached value, made the newest; nullptr on a miss (which changes nothing).
  template <class K>
  Value* get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.end(), order_, it->second);
    return &it->second->value;
  }

  // Makes `key` the newest; false (and no change) when it is not cached.
  template <class K>
  bool touch(const K& key) {
    return get(key) != nullptr;
  }

  // Caches `value` under `key` by the rules above; the cached value, or nullptr when
  // `max_entries` is 0 (the value is then dropped).
  template <class Prefer = AnyEntry>
  Value* put(Key key, Value value, std::uint64_t bytes, Prefer prefer = {}) {
    if (max_entries_ == 0) return nullptr;
    auto it = index_.find(key);
    typename std::list<Entry>::iterator node;
    if (it != index_.end()) {
      node = it->second;
      current_bytes_ = sat_add(sat_sub(current_bytes_, node->bytes), bytes);
      node->value = std::move(value);  // the old value is released here
      node->bytes = bytes;
      order_.splice(order_.end(), order_, node);
    } else {
      while (order_.size() >= max_entries_) {
        if (!evict_oldest(static_cast<const Key*>(nullptr), prefer)) break;
      }
      order_.push_back(Entry{std::move(key), std::move(value), bytes});
      node = std::prev(order_.end());
      index_.emplace(node->key, node);
      current_bytes_ = sat_add(current_bytes_, bytes);
    }
    if (byte_budget_ != 0) {
      while (current_bytes_ > byte_budget_ && order_.size() > 1) {
        if (!evict_oldest(&node->key, prefer)) break;
      }
    }
    return &node->value;
  }

  // Removes the least recently used entry whose key is not `*keep` (any entry when `keep` is
  // null), taking an entry `prefer` accepts first; false when there is no candidate.
  template <class K, class Prefer = AnyEntry>
  bool evict_oldest(const K* keep, Prefer prefer = {}) {
    const KeyEqual equal;
    auto allowed = [&](const Entry& e) { return keep == nullptr || !equal(e.key, *keep); };
    auto victim = order_.end();
    for (auto it = order_.begin(); it != order_.end(); ++it) {
      if (!allowed(*it)) continue;
      if (prefer(it->value)) {
        victim = it;
        break;
      }
      if (victim == order_.end()) victim = it;  // the oldest, should no preferred one exist
    }
    if (victim == order_.end()) return false;
    remove(victim);
    return true;
  }
  bool evict_oldest() { return evict_oldest(static_cast<const Key*>(nullptr)); }

  // Removes `key`; false when it is not cached.
  template <class K>
  bool erase(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    remove(it->second);
    return true;
  }

  // Drops every entry; the limits stay.
  void clear() {
    index_.clear();
    order_.clear();
    current_bytes_ = 0;
  }

 private:
  using Node = typename std::list<Entry>::iterator;

  void remove(Node node) {
    current_bytes_ = sat_sub(current_bytes_, node->bytes);
    index_.erase(index_.find(node->key));
    order_.erase(node);
  }

  void reindex() {
    index_.clear();
    for (auto it = order_.begin(); it != order_.end(); ++it) index_.emplace(it->key, it);
  }

  std::uint64_t max_entries_ = 0;
  std::uint64_t byte_budget_ = 0;
  std::uint64_t current_bytes_ = 0;
  std::list<Entry> order_;  // least recently used first
  std::unordered_map<Key, Node, Hash, KeyEqual> index_;
};

}  // namespace mirn::base
