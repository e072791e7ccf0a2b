// A per-file cache bounded by entry count, and by bytes when given what an entry costs, that
// forgets the earliest-inserted entries first. Reading an entry does not move it: the order is
// the order of last insertion, so a file read often is evicted as early as one never read again.
// The newest entry is always kept, however large. Used by the thumbnail and waveform services.
// Plain value; one thread (their main thread).
#pragma once

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <vector>

namespace cutova {

template <class Key, class Value> class InsertionOrderedCache {
  public:
    using Cost = std::size_t (*)(const Value&);

    explicit InsertionOrderedCache(std::size_t capacity, std::size_t maxBytes = SIZE_MAX, Cost cost = nullptr)
        : capacity_(capacity), maxBytes_(maxBytes), cost_(cost) {}

    const Value* find(const Key& key) const {
        const auto found = entries_.constFind(key);
        return found == entries_.constEnd() ? nullptr : &found.value();
    }
    bool contains(const Key& key) const { return entries_.contains(key); }
    std::size_t size() const { return std::size_t(entries_.size()); }
    std::size_t capacity() const { return capacity_; }
    std::size_t maxBytes() const { return maxBytes_; }
    // What the entries cost together (0 without a cost).
    std::size_t bytes() const { return bytes_; }
    // Oldest insertion first.
    const std::vector<Key>& order() const { return order_; }

    // Stores the value as the newest entry (a key already held moves to the end, once), then
    // drops the oldest entries until the bound holds.
    void insert(const Key& key, Value value) {
        if (entries_.contains(key)) remove(key);
        bytes_ += costOf(value);
        entries_.insert(key, std::move(value));
        order_.push_back(key);
        while (order_.size() > 1 && (std::size_t(entries_.size()) > capacity_ || bytes_ > maxBytes_))
            remove(order_.front());
        if (std::size_t(entries_.size()) > capacity_) remove(order_.front()); // a capacity of 0
    }

    void remove(const Key& key) {
        const auto found = entries_.constFind(key);
        if (found == entries_.constEnd()) return;
        bytes_ -= costOf(found.value());
        entries_.erase(found);
        std::erase(order_, key);
    }

    void clear() {
        entries_.clear();
        order_.clear();
        bytes_ = 0;
    }

  private:
    std::size_t costOf(const Value& value) const { return cost_ ? cost_(value) : 0; }

    std::size_t capacity_;
    std::size_t maxBytes_;
    Cost cost_;
    std::size_t bytes_ = 0;
    QHash<Key, Value> entries_;
    std::vector<Key> order_;
};

} // namespace cutova
