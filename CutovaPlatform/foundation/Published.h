// Observable state: `Published<T>` is a value plus subscribers, the one way state objects publish
// their fields and views observe them. Owned by value inside its state object; main thread only.
//
// Rules:
//  - Every assignment notifies, also when the new value equals the old one.
//  - Subscribers are told AFTER the value is stored: a handler reading this field (or the object)
//    sees the new state. The owner's `ObjectWillChange` hook, if any, fires BEFORE the store, as
//    its name says; use it to schedule a repaint or to note "something changed", not to read.
//  - `modify(fn)` changes the value in place and notifies exactly once.
//  - A subscriber can ask for the current value at once (`Delivery::currentThenChanges`).
//  - A subscriber assigning to the same field from its handler starts a nested round; the later
//    subscribers of the outer round then receive the newer value as well.
//
//   Published<double> zoomLevel{1.0};
//   zoomLevel.subscribe(view, [view](double z) { view->update(); });
#pragma once

#include "Scheduler.h"
#include "Subscription.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace cutova {

enum class Delivery {
    changesOnly,        // later assignments only
    currentThenChanges, // the current value immediately, inside subscribe(), then later ones
};

// The object-wide "will change" hook of a state object: fires before any of its published fields
// is stored.
class ObjectWillChange {
public:
    Subscription subscribe(QObject* context, std::function<void()> fn) { return subscribers_.add(context, std::move(fn)); }
    void send() { subscribers_.notify(); }

private:
    SubscriberList<> subscribers_;
};

template <class T>
class Published {
public:
    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    explicit Published(ObjectWillChange& owner, T initial = T{}) : owner_(&owner), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        if (owner_) owner_->send();
        value_ = std::move(value);
        subscribers_.notify(value_);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // fn(T&) edits the stored value in place; one notification follows.
    template <class F>
    void modify(F&& fn) {
        if (owner_) owner_->send();
        std::forward<F>(fn)(value_);
        subscribers_.notify(value_);
    }

    Subscription subscribe(QObject* context, std::function<void(const T&)> fn,
                           Delivery delivery = Delivery::changesOnly) {
        Subscription subscription = subscribers_.add(context, fn);
        if (delivery == Delivery::currentThenChanges) fn(value_);
        return subscription;
    }

    std::size_t subscriberCount() const { return subscribers_.size(); }

private:
    ObjectWillChange* owner_ = nullptr;
    T value_;
    SubscriberList<const T&> subscribers_;
};

// Calls `fn` with the latest value once `source` has been quiet for `delay` (by default starting
// with the current value, so it is also handed over once at start-up). Runs on `scheduler`; ends
// with `context` or when the returned subscription is cancelled, dropping any pending call.
//
//   debounce(zoomLevel, scheduler, 300ms, this, [](double z) { defaults.set("timelineZoomLevel", z); });
template <class T>
Subscription debounce(Published<T>& source, Scheduler& scheduler, Duration delay, QObject* context,
                      std::function<void(const T&)> fn, Delivery delivery = Delivery::currentThenChanges) {
    struct State {
        State(Scheduler& s, Duration d) : debouncer(s, d) {}
        Debouncer debouncer; // destroyed with the subscriber, cancelling what is pending
        std::optional<T> latest;
        Subscription subscription;
    };
    auto state = std::make_shared<State>(scheduler, delay);
    auto onValue = [state, fn = std::move(fn), context](const T& value) {
        state->latest = value;
        std::weak_ptr<State> weakState = state;
        state->debouncer.request(
            [weakState, fn] {
                auto s = weakState.lock();
                if (s && s->subscription.isActive() && s->latest) fn(*s->latest);
            },
            context);
    };
    // Set before any request can run: requests run on a later turn than this call.
    state->subscription = source.subscribe(context, std::move(onValue), delivery);
    return state->subscription;
}

} // namespace cutova
