// Subscriber lists for everything observable (published values, the notification centre).
//
// Each subscriber is bound to a QObject context and ends when the context is destroyed, or earlier
// through the `Subscription` handle. Notifying allocates nothing; subscribers may subscribe,
// cancel, or destroy the list's owner from inside a notification. One thread: the owner's.
#pragma once

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace cutova {

namespace detail {
struct SubscriptionState {
    bool active = true;
    bool hasContext = false;
    QPointer<QObject> context;
    bool live() const { return active && (!hasContext || context); }
};
} // namespace detail

// A handle to one subscription. Copyable; dropping it does not end the subscription.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::weak_ptr<detail::SubscriptionState> state) : state_(std::move(state)) {}

    // Stops deliveries at once, also in the middle of a notification round.
    void cancel() {
        if (auto s = state_.lock()) s->active = false;
    }
    // False once cancelled, once the context is gone or once the observed object is destroyed.
    bool isActive() const {
        auto s = state_.lock();
        return s && s->live();
    }

private:
    std::weak_ptr<detail::SubscriptionState> state_;
};

template <class... Args>
class SubscriberList {
public:
    SubscriberList() = default;
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    // A null context means the subscription lasts until cancelled or the list is destroyed.
    Subscription add(QObject* context, std::function<void(Args...)> fn) {
        compact();
        auto entry = std::make_shared<Entry>();
        entry->context = context;
        entry->hasContext = context != nullptr;
        entry->fn = std::move(fn);
        entries_.push_back(entry);
        return Subscription(entry);
    }

    // Calls every live subscriber in subscription order. Subscribers added during the round wait
    // for the next one; subscribers cancelled during the round are skipped.
    void notify(Args... args) {
        const std::weak_ptr<char> alive = alive_;
        const std::size_t count = entries_.size();
        ++depth_;
        for (std::size_t i = 0; i < count; ++i) {
            Entry* entry = entries_[i].get();
            if (!entry->live()) continue;
            entry->fn(args...);
            if (alive.expired()) return; // a subscriber destroyed the owner: stop touching it
        }
        --depth_;
        compact();
    }

    // Live subscribers (contexts destroyed since the last round are not counted).
    std::size_t size() const {
        return std::size_t(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->live(); }));
    }

    ~SubscriberList() {
        for (auto& entry : entries_) entry->active = false;
    }

private:
    struct Entry : detail::SubscriptionState {
        std::function<void(Args...)> fn;
    };

    void compact() {
        if (depth_ > 0) return;
        std::erase_if(entries_, [](const auto& e) { return !e->live(); });
    }

    std::vector<std::shared_ptr<Entry>> entries_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    int depth_ = 0;
};

} // namespace cutova
