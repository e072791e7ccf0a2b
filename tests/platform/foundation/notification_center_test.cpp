/*
 * Checks how a notification travels from post() to the observers registered under its name,
 * carrying its name and userInfo. On the main thread the handlers run inside post(), in the order
 * they were added; a post from another thread waits for the main thread's event loop. An observer
 * lasts until its context object is destroyed or its Subscription is cancelled, and dropping the
 * returned Subscription does not end it.
 */
#include "foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace cutova;

namespace {

const QString stepForward = QStringLiteral("cutovaStepForward");
const QString remoteChanges = QStringLiteral("cutovaRemoteChangesReceived");

TEST(NotificationCenterTest, DeliversByNameWithUserInfoInRegistrationOrder) {
    NotificationCenter center;
    QObject context;
    QStringList seen;
    center.addObserver(remoteChanges, &context, [&](const Notification& n) {
        seen << "first " + n.name + " " + n.userInfo.value("recordCount").toString();
    });
    center.addObserver(remoteChanges, &context, [&](const Notification& n) {
        seen << "second " + n.userInfo.value("recordCount").toString();
    });
    center.addObserver(stepForward, &context, [&](const Notification&) { seen << "step"; });

    center.post(remoteChanges, {{"recordCount", 3}});
    EXPECT_EQ(seen, (QStringList{"first cutovaRemoteChangesReceived 3", "second 3"}));
    center.post(stepForward);
    center.post("somethingNobodyObserves");
    EXPECT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.last(), "step");
}

TEST(NotificationCenterTest, ObserversEndWithTheirContextOrWhenCancelled) {
    NotificationCenter center;
    auto window = std::make_unique<QObject>();
    QObject other;
    int windowCalls = 0, otherCalls = 0;
    center.addObserver(stepForward, window.get(), [&](const Notification&) { ++windowCalls; });
    Subscription otherSub = center.addObserver(stepForward, &other, [&](const Notification&) { ++otherCalls; });
    center.post(stepForward);
    // Destroying the context is enough to end its observer, with no cancel(): the second post
    // reaches only the other one, which leaves the counts at 1 and 2.
    window.reset();
    center.post(stepForward);
    EXPECT_EQ(windowCalls, 1);
    EXPECT_EQ(otherCalls, 2);
    otherSub.cancel();
    center.post(stepForward);
    EXPECT_EQ(otherCalls, 2);
    EXPECT_EQ(center.observerCount(stepForward), 0u);
}

TEST(NotificationCenterTest, ObserverMayRegisterAnotherNameWhileBeingNotified) {
    NotificationCenter center;
    QObject context;
    int late = 0;
    // The handler adds to the table that post() is working from, so post() must not rely on
    // references or iterators that growth would invalidate. Of the hundred new observers only the
    // one for i = 42 matches the later post, hence a count of 1.
    center.addObserver(stepForward, &context, [&](const Notification&) {
        for (int i = 0; i < 100; ++i) // enough new names to make the table grow
            center.addObserver(QString("name%1").arg(i), &context, [&](const Notification&) { ++late; });
    });
    center.post(stepForward);
    center.post("name42");
    EXPECT_EQ(late, 1);
}

TEST(NotificationCenterTest, PostFromAWorkerThreadIsDeliveredOnTheMainThread) {
    NotificationCenter center;
    QObject context;
    QThread* deliveredOn = nullptr;
    center.addObserver(remoteChanges, &context, [&](const Notification&) { deliveredOn = QThread::currentThread(); });
    std::thread([&] { center.post(remoteChanges); }).join();
    // The worker has already been joined, so a null here shows that post() did not run the handler
    // on the worker. The events processed below are what deliver it.
    EXPECT_EQ(deliveredOn, nullptr);
    QDeadlineTimer deadline(5000);
    while (!deliveredOn && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

TEST(NotificationCenterTest, DefaultCenterIsShared) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

} // namespace
