// Background threads run below the rest of the process, and only the thread that asks: by
// kBackgroundNiceness where the niceness has room for it, and by the idle policy as well where a
// process run under `nice` has not. Checked here at the niceness the tests run at, and in a child
// process of this executable at each of several more.
#include "foundation/ThreadPriority.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace cutova;

namespace {

struct Priority {
    int niceness = 0; // the thread's own, not relative to the process
    bool idle = false;
    bool operator==(const Priority&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Priority& p) {
    return out << "niceness " << p.niceness << (p.idle ? " with the idle policy" : "");
}

Priority callingThreadPriority() {
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return {getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), policy == SCHED_IDLE};
}

// Lowers a new thread, twice, and reads its priority each time and that of a thread it starts.
void expectOnlyTheCallingThreadLoweredOnce() {
    const int process = getpriority(PRIO_PROCESS, 0);
    const Priority before = callingThreadPriority();
    const Priority expected{std::min(process + kBackgroundNiceness, kLowestNiceness),
                            process + kBackgroundNiceness > kLowestNiceness};
    Priority lowered, again, child;
    std::thread worker([&] {
        runAtBackgroundPriority();
        lowered = callingThreadPriority();
        runAtBackgroundPriority(); // not twice as low
        again = callingThreadPriority();
        std::thread([&] { child = callingThreadPriority(); }).join(); // what it starts inherits it
    });
    worker.join();
    SCOPED_TRACE(testing::Message() << "a process at niceness " << process);
    EXPECT_EQ(lowered, expected);
    EXPECT_EQ(again, expected);
    EXPECT_EQ(child, expected);
    EXPECT_EQ(callingThreadPriority(), before);
    EXPECT_EQ(currentThreadNiceness(), 0);
}

} // namespace

TEST(ThreadPriority, OnlyTheCallingThreadIsLoweredAndOnlyOnce) { expectOnlyTheCallingThreadLoweredOnce(); }

// A process started under `nice` at each niceness from the tests' own to the lowest: its
// background threads run below it at every one (a process can only lower its own priority, so
// nicenesses below the tests' own are left out).
TEST(ThreadPriority, BackgroundThreadsRunBelowAProcessStartedAtAnyNiceness) {
    const int own = getpriority(PRIO_PROCESS, 0);
    std::set<int> nicenesses;
    for (const int n : {0, 5, 9, 10, 15, 19})
        nicenesses.insert(std::max(n, own));
    for (const int niceness : nicenesses) {
        SCOPED_TRACE(testing::Message() << "started at niceness " << niceness);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setChildProcessModifier([niceness] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpriority(PRIO_PROCESS, 0, niceness);
        });
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=DISABLED_ThreadPriorityUnderNice.*"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    }
}

// Run only by the test above, in a child started at another niceness.
TEST(DISABLED_ThreadPriorityUnderNice, OnlyTheCallingThreadIsLoweredAndOnlyOnce) {
    expectOnlyTheCallingThreadLoweredOnce();
}
