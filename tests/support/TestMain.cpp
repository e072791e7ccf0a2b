// One main for every test executable: an offscreen Qt application whose data, cache, config
// and temporary folders are a fresh folder for this run, so no test touches the user's files.
#include "support/MachineTimeLimit.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "support/CloudBackends.h"
#include "support/RequiredServices.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The HEVC and H.264 encoder libraries keep a few small allocations per encoder for the life of
// the process; they are theirs, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libx264.so\n";
}
#endif

int main(int argc, char** argv) {
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/cutova-test-XXXXXX"));
    if (!sandbox.isValid()) return 2;
    const QByteArray root = sandbox.path().toUtf8();
    for (const char* sub : {"data", "cache", "config", "tmp"}) QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("TMPDIR", root + "/tmp");
    // Offscreen, unless a test runs part of itself again on a real display (see XInput).
    const QByteArray platform = qgetenv("CUTOVA_TEST_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    qputenv("HOME", root);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    ::testing::InitGoogleTest(&argc, argv);
    cutova::testing::setBackendFaultReporter([](const QString& reason) { FAIL() << reason.toStdString(); });
    cutova::test::unavailableServiceReporter() = [](const QString& reason) {
        ADD_FAILURE() << "Every service the tests start is required here (CI), but: " << reason.toStdString();
    };
    // Each CTest entry's limit, in the time the machine gave it (CTest's own, on the wall clock, is
    // only a backstop): a loaded machine or `nice` makes a test slower, never a failure.
    // CUTOVA_TEST_TIME_LIMIT (seconds) sets another.
    const double limit = qEnvironmentVariableIsSet("CUTOVA_TEST_TIME_LIMIT") ? qEnvironmentVariable("CUTOVA_TEST_TIME_LIMIT").toDouble() : 300;
    cutova::test::startMachineTimeLimit(limit);
    return RUN_ALL_TESTS();
}
