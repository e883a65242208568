#pragma once
// A least-recently-used memo of per-chunk results, safe to share between threads.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace qorvale {

template <class T>
class ChunkMemo {
 public:
  explicit ChunkMemo(std::size_t capacity) : capacity_(capacity) {}

  std::shared_ptr<const T> find(std::int64_t cx, std::int64_t cy) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(Key{cx, cy});
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  // Read before the inputs of a value are taken; a clear() in between means the
  // value may be stale, and insert() then hands it back without keeping it.
  std::uint64_t epoch() {
    std::lock_guard lock(mutex_);
    return epoch_;
  }

  // Two threads that both missed insert equal values; the first one stays.
  std::shared_ptr<const T> insert(std::int64_t cx, std::int64_t cy, std::shared_ptr<const T> value,
                                  std::uint64_t epoch) {
    std::lock_guard lock(mutex_);
    if (epoch != epoch_) return value;
    const Key key{cx, cy};
    if (auto it = index_.find(key); it != index_.end()) return it->second->second;
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    if (order_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return order_.front().second;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
    ++epoch_;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

 private:
  struct Key {
    std::int64_t cx, cy;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(k.cx) * 0x9E3779B97F4A7C15ull ^
                                        static_cast<std::uint64_t>(k.cy));
    }
  };
  using Entry = std::pair<Key, std::shared_ptr<const T>>;

  std::mutex mutex_;
  std::size_t capacity_;
  std::uint64_t epoch_ = 0;
  std::list<Entry> order_;
  std::unordered_map<Key, typename std::list<Entry>::iterator, KeyHash> index_;
};

}  // namespace qorvale
