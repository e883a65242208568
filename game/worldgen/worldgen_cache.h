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
  explicit ChunkMemo(std::size_t capacity) : _capacity(capacity) {}

  std::shared_ptr<const T> find(std::int64_t cx, std::int64_t cy) {
    std::lock_guard lock(_mutex);
    auto it = _index.find(Key{cx, cy});
    if (it == _index.end()) return nullptr;
    _order.splice(_order.begin(), _order, it->second);
    return it->second->second;
  }

  // Read before the inputs of a value are taken; a clear() in between means the
  // value may be stale, and insert() then hands it back without keeping it.
  std::uint64_t epoch() {
    std::lock_guard lock(_mutex);
    return _epoch;
  }

  // Two threads that both missed insert equal values; the first one stays.
  std::shared_ptr<const T> insert(std::int64_t cx, std::int64_t cy, std::shared_ptr<const T> value,
                                  std::uint64_t epoch) {
    std::lock_guard lock(_mutex);
    if (epoch != _epoch) return value;
    const Key key{cx, cy};
    if (auto it = _index.find(key); it != _index.end()) return it->second->second;
    _order.emplace_front(key, std::move(value));
    _index.emplace(key, _order.begin());
    if (_order.size() > _capacity) {
      _index.erase(_order.back().first);
      _order.pop_back();
    }
    return _order.front().second;
  }

  void clear() {
    std::lock_guard lock(_mutex);
    _index.clear();
    _order.clear();
    ++_epoch;
  }

  std::size_t size() {
    std::lock_guard lock(_mutex);
    return _order.size();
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

  std::mutex _mutex;
  std::size_t _capacity;
  std::uint64_t _epoch = 0;
  std::list<Entry> _order;
  std::unordered_map<Key, typename std::list<Entry>::iterator, KeyHash> _index;
};

}  // namespace qorvale
