// A per-file cache bounded by entry count that forgets the earliest-inserted entries first.
// Reading an entry does not move it: the order is the order of last insertion, so a file read
// often is evicted as early as one never read again. Used by the thumbnail and waveform services.
// Plain value; one thread (their main thread).
#pragma once

#include <QHash>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace cutova {

template <class Key, class Value> class InsertionOrderedCache {
  public:
    explicit InsertionOrderedCache(std::size_t capacity) : capacity_(capacity) {}

    const Value* find(const Key& key) const {
        const auto found = entries_.constFind(key);
        return found == entries_.constEnd() ? nullptr : &found.value();
    }
    bool contains(const Key& key) const { return entries_.contains(key); }
    std::size_t size() const { return std::size_t(entries_.size()); }
    std::size_t capacity() const { return capacity_; }
    // Oldest insertion first.
    const std::vector<Key>& order() const { return order_; }

    // Stores the value as the newest entry (a key already held moves to the end, once), then
    // drops the oldest entries until the bound holds.
    void insert(const Key& key, Value value) {
        if (entries_.contains(key)) std::erase(order_, key);
        entries_.insert(key, std::move(value));
        order_.push_back(key);
        while (std::size_t(entries_.size()) > capacity_ && !order_.empty()) {
            entries_.remove(order_.front());
            order_.erase(order_.begin());
        }
    }

    void remove(const Key& key) {
        entries_.remove(key);
        std::erase(order_, key);
    }

    void clear() {
        entries_.clear();
        order_.clear();
    }

  private:
    std::size_t capacity_;
    QHash<Key, Value> entries_;
    std::vector<Key> order_;
};

} // namespace cutova
