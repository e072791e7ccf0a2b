// The test main's time limit on a hang: a test that spins threads on every CPU and never ends is
// stopped once it has had its limit of the machine's time, however many threads it spins per CPU.
// Its threads wait for one another, not for other work, so their waits are not time the machine
// held back from it.
#include "support/RunQueueWait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The hanging child's limit, in seconds of the machine's time.
constexpr double kLimit = 2;
// A hang of CPU-bound threads, as many as the CPUs or more, has had as much of the machine's time
// as its CPU time over the CPU count (it could have used every CPU all the time): once that is
// this many times its limit, the watchdog has let it escape. The watchdog looks once a second,
// and the child spends a little CPU time starting, so a hang stopped in time ends well short of it.
constexpr double kEscapedAt = 2.5 * kLimit;

// The CPU time of a process and all its threads so far, in seconds; none once it is gone.
std::optional<double> cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() <= 12) return std::nullopt;
    // utime and stime, the 14th and 15th fields: the 12th and 13th after the command.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

TEST(MachineTimeLimit, AHangThatSpinsThreadsOnEveryCpuIsStopped) {
    const int cpus = cutova::test::RunQueueWait::usableCpus();
    for (const int perCpu : {1, 5}) {
        SCOPED_TRACE(testing::Message() << perCpu << " spinning threads per CPU");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CUTOVA_TEST_TIME_LIMIT"), QString::number(kLimit));
        environment.insert(QStringLiteral("CUTOVA_SPINNING_THREADS_PER_CPU"), QString::number(perCpu));
        child.setProcessEnvironment(environment);
        child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=DISABLED_Hang.*"), QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted());
        double given = 0;
        while (!child.waitForFinished(100)) {
            if (const auto cpu = cpuSeconds(child.processId())) given = std::max(given, *cpu / cpus);
            if (given > kEscapedAt) break;
        }
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(10000);
            FAIL() << "the hang was still running after " << given << " s of the machine's time (its limit: "
                   << kLimit << " s)";
        }
        const QByteArray said = child.readAllStandardError();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 124);
        EXPECT_TRUE(said.contains("without ending: stopped")) << said.toStdString();
    }
}

// The hang: run only by the test above (the name keeps it out of ordinary runs).
TEST(DISABLED_Hang, SpinsThreadsOnEveryCpuForever) {
    const int perCpu = qEnvironmentVariableIntValue("CUTOVA_SPINNING_THREADS_PER_CPU");
    ASSERT_GT(perCpu, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < perCpu * cutova::test::RunQueueWait::usableCpus(); ++i)
        threads.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    std::this_thread::sleep_for(std::chrono::hours(1));
    stop = true;
    for (std::thread& thread : threads) thread.join();
}

} // namespace
