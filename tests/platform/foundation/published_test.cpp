/*
 * Checks Published, a value that tells its subscribers about every assignment, and debounce(),
 * which turns a burst of changes into one late call. An assignment first fires the shared
 * will-change hook, then stores the value, then calls the subscribers in turn, all before it
 * returns. Subscriptions are tied to a context object and end with it or on cancel(). The later
 * tests change the subscriber list, the value or the owning object from inside a handler, so a
 * notification round must survive all three. The debounce tests run on virtual time, which moves
 * only when they advance the scheduler.
 */
#include "foundation/Published.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace cutova;

namespace {

struct Selection {
    std::vector<int> ids;
    bool operator==(const Selection&) const = default;
};

// A state object as the engine writes them: published fields sharing one will-change hook.
struct State {
    // Must stay the first member: members are initialised in order of declaration, and both fields
    // below are constructed with it.
    ObjectWillChange objectWillChange;
    Published<double> zoom{objectWillChange, 1.0};
    Published<Selection> selection{objectWillChange};
};

class PublishedTest : public ::testing::Test {
protected:
    // Declared before context and so destroyed after it: the subscriptions end with their context
    // while the fields they watch still exist.
    State state;
    QObject context;
    QStringList events;
};

TEST_F(PublishedTest, EveryAssignmentNotifiesEvenWithAnEqualValue) {
    std::vector<double> seen;
    state.zoom.subscribe(&context, [&](double z) { seen.push_back(z); });
    state.zoom = 2.0;
    // The same value again still counts as a change. Subscribers that care only about differences
    // have to compare for themselves.
    state.zoom = 2.0;
    state.zoom.set(1.0);
    EXPECT_EQ(seen, (std::vector<double>{2.0, 2.0, 1.0}));
}

TEST_F(PublishedTest, WillChangeFiresBeforeTheStoreAndSubscribersAfterIt) {
    state.objectWillChange.subscribe(&context, [&] { events << QString("will change, zoom %1").arg(*state.zoom); });
    state.zoom.subscribe(&context, [&](double z) { events << QString("zoom %1, field reads %2").arg(z).arg(*state.zoom); });
    state.zoom = 3.0;
    EXPECT_EQ(events, (QStringList{"will change, zoom 1", "zoom 3, field reads 3"}));
}

TEST_F(PublishedTest, ModifyNotifiesExactlyOnce) {
    int willChange = 0;
    std::vector<Selection> seen;
    state.objectWillChange.subscribe(&context, [&] { ++willChange; });
    state.selection.subscribe(&context, [&](const Selection& s) { seen.push_back(s); });
    // The three edits happen inside one modify() call, so they share one will-change and one
    // notification, and the subscriber sees only the finished list, not 1 or 1, 2 on the way.
    state.selection.modify([](Selection& s) {
        s.ids.push_back(1);
        s.ids.push_back(2);
        s.ids.push_back(3);
    });
    EXPECT_EQ(willChange, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].ids, (std::vector<int>{1, 2, 3}));
}

TEST_F(PublishedTest, NewSubscriberMayReceiveTheCurrentValueAtOnce) {
    state.zoom = 4.0;
    std::vector<double> withCurrent, changesOnly;
    // Delivers 4.0 before subscribe() returns, so whatever the handler captures must be ready by
    // then.
    state.zoom.subscribe(&context, [&](double z) { withCurrent.push_back(z); }, Delivery::currentThenChanges);
    state.zoom.subscribe(&context, [&](double z) { changesOnly.push_back(z); });
    EXPECT_EQ(withCurrent, std::vector<double>{4.0});
    EXPECT_TRUE(changesOnly.empty());
    state.zoom = 5.0;
    EXPECT_EQ(withCurrent, (std::vector<double>{4.0, 5.0}));
    EXPECT_EQ(changesOnly, std::vector<double>{5.0});
}

TEST_F(PublishedTest, SubscriptionEndsWithItsContextOrWhenCancelled) {
    auto view = std::make_unique<QObject>();
    int viewCalls = 0, cancelledCalls = 0, keptCalls = 0;
    Subscription viewSub = state.zoom.subscribe(view.get(), [&](double) { ++viewCalls; });
    Subscription cancelled = state.zoom.subscribe(&context, [&](double) { ++cancelledCalls; });
    // The returned Subscription is dropped, yet the handler keeps being called: the context, not
    // the handle, keeps it alive. That is why this one counts both assignments and is the one
    // subscriber left after the reset and the cancel.
    state.zoom.subscribe(&context, [&](double) { ++keptCalls; });
    state.zoom = 2.0;
    view.reset();
    cancelled.cancel();
    EXPECT_FALSE(viewSub.isActive());
    EXPECT_EQ(state.zoom.subscriberCount(), 1u);
    state.zoom = 3.0;
    EXPECT_EQ(viewCalls, 1);
    EXPECT_EQ(cancelledCalls, 1);
    EXPECT_EQ(keptCalls, 2);
}

TEST_F(PublishedTest, SubscribersMayChangeTheListWhileBeingNotified) {
    // Declared ahead of the first handler, which captures it by reference, and filled in only
    // afterwards. The handler first runs on the assignment below, when it is already set.
    Subscription second;
    int secondCalls = 0, lateCalls = 0;
    state.zoom.subscribe(&context, [&](double) {
        second.cancel(); // skipped in this very round
        state.zoom.subscribe(&context, [&](double) { ++lateCalls; }); // waits for the next round
    });
    second = state.zoom.subscribe(&context, [&](double) { ++secondCalls; });
    state.zoom = 2.0;
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(lateCalls, 0);
    // The first handler adds one more late subscriber in this round too, but that one has to wait
    // again, so only the one added in the previous round is called and the count is 1, not 2.
    state.zoom = 3.0;
    EXPECT_EQ(lateCalls, 1);
}

TEST_F(PublishedTest, SubscriberMayDestroyTheObservedObject) {
    auto owned = std::make_unique<State>();
    int calls = 0;
    owned->zoom.subscribe(&context, [&](double) {
        ++calls;
        // Destroys the State, and the field with it, in the middle of the field's own assignment.
        // The round must then stop without touching the field again: the second subscriber is
        // skipped, so calls stays at 1, and handle reports itself inactive.
        owned.reset();
    });
    owned->zoom.subscribe(&context, [&](double) { ++calls; });
    Subscription handle = owned->zoom.subscribe(&context, [](double) {});
    owned->zoom = 2.0;
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(handle.isActive());
}

TEST_F(PublishedTest, NestedAssignmentFromAHandlerStartsANewRound) {
    std::vector<double> first, second;
    state.zoom.subscribe(&context, [&](double z) {
        first.push_back(z);
        // Traced for 20: this handler gets 20 and assigns 10, which runs a whole inner round (10
        // here, 10 to the second subscriber) before returning. The outer round then goes on to the
        // second subscriber. The inner call does not clamp again because 10 > 10 is false, which
        // ends the recursion.
        if (z > 10) state.zoom = 10; // clamp
    });
    state.zoom.subscribe(&context, [&](double z) { second.push_back(z); });
    state.zoom = 20;
    EXPECT_EQ(*state.zoom, 10);
    EXPECT_EQ(first, (std::vector<double>{20, 10}));
    EXPECT_EQ(second, (std::vector<double>{10, 10})); // the outer round's remainder sees the newer value
}

// The zoom level is persisted 300 ms after it stops changing, starting with the value at start-up.
class DebounceTest : public ::testing::Test {
protected:
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    Published<double> zoom{1.0};
    std::vector<std::pair<double, Duration>> written;
    std::function<void(const double&)> write = [this](const double& z) { written.emplace_back(z, scheduler.now()); };
};

TEST_F(DebounceTest, WritesTheStartValueThenTheLastOfABurst) {
    QObject owner;
    debounce(zoom, scheduler, 300ms, &owner, write);
    scheduler.advance(300ms);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], std::make_pair(1.0, Duration(300ms)));

    // The changes fall at 300, 400 and 500 ms, each restarting the 300 ms wait, and the loop ends
    // at 600. Another 199 ms reach 799, one short of the deadline for 2.5.
    for (double z : {1.5, 2.0, 2.5}) {
        zoom = z;
        scheduler.advance(100ms);
    }
    scheduler.advance(199ms);
    EXPECT_EQ(written.size(), 1u);
    scheduler.advance(1ms);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], std::make_pair(2.5, Duration(800ms))); // 300 ms after the last change
}

TEST_F(DebounceTest, ChangesOnlySkipsTheStartValue) {
    QObject owner;
    // The start value would have been written at 300 ms; with changesOnly nothing is pending until
    // the first assignment.
    debounce(zoom, scheduler, 300ms, &owner, write, Delivery::changesOnly);
    scheduler.advance(1s);
    EXPECT_TRUE(written.empty());
    zoom = 3.0;
    scheduler.advance(1s);
    EXPECT_EQ(written.size(), 1u);
}

TEST_F(DebounceTest, PendingWriteIsDroppedWhenTheContextDiesOrTheSubscriptionIsCancelled) {
    auto owner = std::make_unique<QObject>();
    debounce(zoom, scheduler, 300ms, owner.get(), write);
    // The start value is still waiting for its 300 ms here, so losing the context has to drop a
    // write already scheduled, not just later changes.
    owner.reset();
    scheduler.advance(1s);
    QObject other;
    Subscription subscription = debounce(zoom, scheduler, 300ms, &other, write);
    zoom = 2.0;
    subscription.cancel();
    scheduler.advance(1s);
    // The subscription is already cancelled, so this change must not schedule a new write either.
    zoom = 3.0;
    scheduler.advance(1s);
    EXPECT_TRUE(written.empty());
}

} // namespace
