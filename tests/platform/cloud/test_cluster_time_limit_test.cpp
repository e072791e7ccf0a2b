// A test stopped by its time limit takes its PostgreSQL server along: the server, which detached
// itself from the test's processes, is ended and its folder removed, so no stopped test leaves a
// server running on the machine.
#include "support/PostgresCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace cutova {
namespace {

bool running(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// Run alone, by the test below: starts a server, says where it is, and never ends by itself.
TEST(DISABLED_TimeLimitedTestWithAServer, RunsUntilItsLimitStopsIt) {
    auto cluster = testing::PostgresCluster::makePrivate({});
    ASSERT_TRUE(cluster->isRunning()) << cluster->unavailableReason().toStdString();
    QFile report(qEnvironmentVariable("CUTOVA_SERVER_REPORT"));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write(QByteArray::number(cluster->serverPid()) + '\n' + cluster->socketDirectory().toUtf8());
    report.close();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(TestTimeLimit, EndsTheServerOfTheTestItStops) {
    if (QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        GTEST_SKIP() << "PostgreSQL server programs are not installed";
    QTemporaryDir dir;
    const QString reportPath = dir.filePath(QStringLiteral("server"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUTOVA_TEST_TIME_LIMIT"), QStringLiteral("20"));
    env.insert(QStringLiteral("CUTOVA_SERVER_REPORT"), reportPath);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DISABLED_TimeLimitedTestWithAServer.*"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(180000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 124) << output.toStdString();
    QFile report(reportPath);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << output.toStdString();
    const qint64 pid = report.readLine().trimmed().toLongLong();
    const QString socketDirectory = QString::fromUtf8(report.readLine().trimmed());
    ASSERT_GT(pid, 0);
    // Its server went with it, and so did its files.
    bool ended = false;
    for (int i = 0; i < 100 && !(ended = !running(pid)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ended) << "the server " << pid << " still runs";
    EXPECT_FALSE(QDir(socketDirectory).exists()) << socketDirectory.toStdString();
    if (!ended) ::kill(pid_t(pid), SIGQUIT);
}

} // namespace
} // namespace cutova
