// The clips of one track: a vector of clips that also remembers which stretches of it may have
// changed since it was last taken apart into the undo history's shared parts (SharedProject.h).
// Plain value owned by its track; copies are independent and carry that memory along, since they
// hold the same clips. Any thread, like any value; only the owner writes.
//
// Every way to change the clips goes through this type, and each one records the stretch it may
// touch, so the history can take the clips outside the stretches from the snapshot it was taken
// from, without comparing them:
//
//   taken apart:    |a b c d e f g h|        unchanged: all
//   clips[3] = x:   |a b c x e f g h|        changed: [3, 4) (was [3, 4))
//   insert y at 6:  |a b c x e f y g h|      changed: [3, 4) and [6, 7) (was [3, 4) and [6, 6))
//
// A few stretches are kept apart (four); more are merged into one from the first to the last.
// A write through a mutable iterator, `begin()` or `mutableItems()` counts as changing every clip:
// correct, only slower to share. Read through a const list (or `std::as_const`) where nothing is
// written.
//
// The list also keeps an index of its clips (ClipIndex.h) with the stretches changed since it was
// made, recorded the same way, so finding clips by id, the latest end and the overlap pass read
// only the changed clips; the index is dropped once the changes cover more than a small share.
#pragma once

#include "model/Clip.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cutova {

struct ClipIndex;

class ClipList {
  public:
    using value_type = Clip;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Clip&;
    using const_reference = const Clip&;
    using pointer = Clip*;
    using const_pointer = const Clip*;
    using iterator = std::vector<Clip>::iterator;
    using const_iterator = std::vector<Clip>::const_iterator;
    using reverse_iterator = std::vector<Clip>::reverse_iterator;
    using const_reverse_iterator = std::vector<Clip>::const_reverse_iterator;

    // One stretch that may have changed: the clips [begin, end) of the list stand where the clips
    // [originBegin, originEnd) of the parts stood. Outside the stretches the clips are the parts'
    // very clips, shifted by what the stretches before them inserted or removed.
    struct Change {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t originBegin = 0;
        std::size_t originEnd = 0;
    };
    static constexpr std::size_t maxChanges = 4;
    // Where the list was last taken apart (the parts stamped `stamp`; 0: nowhere) and what changed
    // since, in list order, no two touching.
    struct Origin {
        std::uint64_t stamp = 0;
        std::size_t changeCount = 0;
        std::array<Change, maxChanges> changes{};
    };

    ClipList() = default;
    ClipList(std::vector<Clip> clips) noexcept : clips_(std::move(clips)) {} // NOLINT: a list is its clips
    ClipList(std::initializer_list<Clip> clips) : clips_(clips) {}
    template <std::input_iterator It> ClipList(It first, It last) : clips_(first, last) {}
    ClipList(const ClipList& other)
        : clips_(other.clips_), origin_(other.origin_), overlapFree_(other.overlapFree_), indexed_(other.indexed_),
          latestEnd_(other.latestEnd_.load(std::memory_order_relaxed)) {}
    ClipList(ClipList&& other) noexcept
        : clips_(std::move(other.clips_)), origin_(std::exchange(other.origin_, {})),
          overlapFree_(std::exchange(other.overlapFree_, false)), indexed_(std::exchange(other.indexed_, {})),
          latestEnd_(other.latestEnd_.exchange(unknownEnd, std::memory_order_relaxed)) {
        other.clips_.clear();
    }
    ClipList& operator=(const ClipList& other) {
        if (this != &other) {
            clips_ = other.clips_;
            origin_ = other.origin_;
            overlapFree_ = other.overlapFree_;
            indexed_ = other.indexed_;
            latestEnd_.store(other.latestEnd_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        return *this;
    }
    ClipList& operator=(ClipList&& other) noexcept {
        if (this != &other) {
            clips_ = std::move(other.clips_);
            other.clips_.clear();
            origin_ = std::exchange(other.origin_, {});
            overlapFree_ = std::exchange(other.overlapFree_, false);
            indexed_ = std::exchange(other.indexed_, {});
            latestEnd_.store(other.latestEnd_.exchange(unknownEnd, std::memory_order_relaxed),
                             std::memory_order_relaxed);
        }
        return *this;
    }
    ClipList& operator=(std::vector<Clip> clips) {
        clips_ = std::move(clips);
        forget();
        return *this;
    }
    ClipList& operator=(std::initializer_list<Clip> clips) {
        clips_ = clips;
        forget();
        return *this;
    }

    // Reading.
    const std::vector<Clip>& items() const { return clips_; }
    operator const std::vector<Clip>&() const { return clips_; } // NOLINT: reads as a vector
    std::size_t size() const { return clips_.size(); }
    bool empty() const { return clips_.empty(); }
    const Clip& operator[](std::size_t i) const { return clips_[i]; }
    const Clip& at(std::size_t i) const { return clips_.at(i); }
    const Clip& front() const { return clips_.front(); }
    const Clip& back() const { return clips_.back(); }
    const Clip* data() const { return clips_.data(); }
    const_iterator begin() const { return clips_.begin(); }
    const_iterator end() const { return clips_.end(); }
    const_iterator cbegin() const { return clips_.cbegin(); }
    const_iterator cend() const { return clips_.cend(); }
    const_reverse_iterator rbegin() const { return clips_.rbegin(); }
    const_reverse_iterator rend() const { return clips_.rend(); }
    const_reverse_iterator crbegin() const { return clips_.crbegin(); }
    const_reverse_iterator crend() const { return clips_.crend(); }
    std::size_t capacity() const { return clips_.capacity(); }

    // Writing one clip in place: only that clip counts as changed.
    Clip& operator[](std::size_t i) {
        replaced(i, i + 1, 1);
        return clips_[i];
    }
    Clip& at(std::size_t i) {
        Clip& clip = clips_.at(i);
        replaced(i, i + 1, 1);
        return clip;
    }
    Clip& front() { return (*this)[0]; }
    Clip& back() { return (*this)[clips_.size() - 1]; }

    // Writing through iterators: every clip counts as changed.
    iterator begin() {
        replacingAll();
        return clips_.begin();
    }
    iterator end() {
        replacingAll();
        return clips_.end();
    }
    reverse_iterator rbegin() {
        replacingAll();
        return clips_.rbegin();
    }
    reverse_iterator rend() {
        replacingAll();
        return clips_.rend();
    }
    Clip* data() {
        replacingAll();
        return clips_.data();
    }
    // The clips as a vector to change at will: every clip counts as changed.
    std::vector<Clip>& mutableItems() {
        replacingAll();
        return clips_;
    }

    void push_back(const Clip& clip) {
        clips_.push_back(clip);
        replaced(clips_.size() - 1, clips_.size() - 1, 1);
    }
    void push_back(Clip&& clip) {
        clips_.push_back(std::move(clip));
        replaced(clips_.size() - 1, clips_.size() - 1, 1);
    }
    template <class... Args> Clip& emplace_back(Args&&... args) {
        Clip& clip = clips_.emplace_back(std::forward<Args>(args)...);
        replaced(clips_.size() - 1, clips_.size() - 1, 1);
        return clip;
    }
    void pop_back() {
        clips_.pop_back();
        replaced(clips_.size(), clips_.size() + 1, 0);
    }
    iterator insert(const_iterator pos, const Clip& clip) {
        return inserted(pos, [&](auto at) { return clips_.insert(at, clip); });
    }
    iterator insert(const_iterator pos, Clip&& clip) {
        return inserted(pos, [&](auto at) { return clips_.insert(at, std::move(clip)); });
    }
    template <std::input_iterator It> iterator insert(const_iterator pos, It first, It last) {
        return inserted(pos, [&](auto at) { return clips_.insert(at, first, last); });
    }
    iterator insert(const_iterator pos, std::initializer_list<Clip> clips) {
        return inserted(pos, [&](auto at) { return clips_.insert(at, clips); });
    }
    template <class... Args> iterator emplace(const_iterator pos, Args&&... args) {
        return inserted(pos, [&](auto at) { return clips_.emplace(at, std::forward<Args>(args)...); });
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        const std::size_t from = indexOf(first), to = indexOf(last);
        const auto next = clips_.erase(first, last);
        replaced(from, to, 0);
        return next;
    }
    void clear() {
        clips_.clear();
        forget();
    }
    void reserve(std::size_t n) { clips_.reserve(n); }
    void resize(std::size_t n) {
        const std::size_t old = clips_.size();
        clips_.resize(n);
        replaced(std::min(n, old), old, n > old ? n - old : 0);
    }
    template <class... Args> void assign(Args&&... args) {
        clips_.assign(std::forward<Args>(args)...);
        forget();
    }
    void swap(ClipList& other) noexcept {
        clips_.swap(other.clips_);
        std::swap(origin_, other.origin_);
        std::swap(overlapFree_, other.overlapFree_);
        std::swap(indexed_, other.indexed_);
        const double end = latestEnd_.load(std::memory_order_relaxed);
        latestEnd_.store(other.latestEnd_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        other.latestEnd_.store(end, std::memory_order_relaxed);
    }
    friend void swap(ClipList& a, ClipList& b) noexcept { a.swap(b); }

    // Removes the clips `pred` holds for; how many were removed. Only the stretch from the first
    // removed clip to the last counts as changed.
    template <class Pred> std::size_t eraseIf(Pred pred) {
        std::size_t first = 0;
        while (first < clips_.size() && !pred(std::as_const(clips_[first])))
            ++first;
        if (first == clips_.size()) return 0;
        std::size_t last = clips_.size();
        while (last > first && !pred(std::as_const(clips_[last - 1])))
            --last;
        const auto from = clips_.begin() + std::ptrdiff_t(first), to = clips_.begin() + std::ptrdiff_t(last);
        const auto kept = std::remove_if(from, to, [&](const Clip& c) { return pred(c); });
        const std::size_t removed = std::size_t(to - kept);
        clips_.erase(kept, to);
        replaced(first, last, last - first - removed);
        return removed;
    }

    bool operator==(const ClipList& other) const { return clips_ == other.clips_; }
    bool operator==(const std::vector<Clip>& other) const { return clips_ == other; }

    // The history's bookkeeping (SharedProject.h).
    const Origin& origin() const { return origin_; }
    // The list now holds exactly the clips of the parts stamped `stamp`.
    void setOrigin(std::uint64_t stamp) { origin_ = Origin{stamp, 0, {}}; }

    // Set by the overlap pass when no two clips of the list overlap; any change clears it.
    bool isKnownOverlapFree() const { return overlapFree_; }
    void setKnownOverlapFree() { overlapFree_ = true; }

    // The latest timeline end among the clips, 0 without clips; remembered until the clips change.
    double latestEnd() const;

    // The positions of the clips with the id, in list order.
    std::vector<std::size_t> positionsOf(const Uuid& id) const;
    // The position of the first clip with the id; none without one. Read from the index when the
    // list has one, from every clip otherwise.
    std::optional<std::size_t> firstPositionOf(const Uuid& id) const;

    // The index (ClipIndex.h) and the changes since it was made; null when there is none.
    const ClipIndex* index() const { return indexed_.index.get(); }
    const Origin& changesSinceIndexed() const { return indexed_.changes; }
    // Makes the index when there is none; with `afresh`, also when anything changed since.
    void makeIndex(bool afresh = false);
    // Set by the overlap pass when no two of the indexed clips overlapped; a new index clears it.
    bool isIndexOverlapFree() const { return indexed_.overlapFree; }
    void setIndexOverlapFree() { indexed_.overlapFree = indexed_.index != nullptr; }

  private:
    static constexpr double unknownEnd = std::numeric_limits<double>::quiet_NaN();

    std::size_t indexOf(const_iterator pos) const { return std::size_t(pos - clips_.cbegin()); }
    template <class Insert> iterator inserted(const_iterator pos, Insert insert) {
        const std::size_t at = indexOf(pos), old = clips_.size();
        const auto first = insert(pos);
        replaced(at, at, clips_.size() - old);
        return first;
    }
    // The clips [first, last) of the list as it was have been replaced by `count` clips (or are
    // about to be, in place).
    void replaced(std::size_t first, std::size_t last, std::size_t count) {
        overlapFree_ = false;
        latestEnd_.store(unknownEnd, std::memory_order_relaxed);
        if (first == last && count == 0) return;
        if (origin_.stamp != 0) recordChange(origin_, first, last, count);
        if (indexed_.index) indexChanged(first, last, count);
    }
    static void recordChange(Origin& origin, std::size_t first, std::size_t last, std::size_t count);
    void indexChanged(std::size_t first, std::size_t last, std::size_t count);
    void replacingAll() { replaced(0, clips_.size(), clips_.size()); }
    void forget() {
        origin_ = {};
        indexed_ = {};
        overlapFree_ = false;
        latestEnd_.store(unknownEnd, std::memory_order_relaxed);
    }

    std::vector<Clip> clips_;
    Origin origin_;
    bool overlapFree_ = false;
    struct Indexed {
        std::shared_ptr<const ClipIndex> index;
        Origin changes; // since the index was made
        bool overlapFree = false;
    };
    Indexed indexed_;
    // A cache readers on any thread may fill: the same value whoever computes it.
    mutable std::atomic<double> latestEnd_{unknownEnd};
};

JsonValue toJson(const ClipList& clips);
void fromJson(const JsonNode& node, ClipList& out);

} // namespace cutova
