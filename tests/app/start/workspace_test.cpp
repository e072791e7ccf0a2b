// "Show in File Manager" on the desktop: the file manager is asked over a private session bus
// (a dbus-daemon this test starts and stops) to select the file; without one that answers, the
// folder holding the file is opened instead.
#include "start/Workspace.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

namespace cutova::testing {
namespace {

// A session bus of the test's own, gone with the object.
class PrivateSessionBus {
  public:
    PrivateSessionBus() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // The address stays empty, isRunning() gives false and the test is skipped.
        if (program.isEmpty()) return;
        // Runs in the child before the daemon starts: the kernel sends it SIGTERM when its parent
        // dies, so a crashed test leaves no daemon behind even though the destructor never ran.
        daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // --nofork keeps the daemon as the direct child, so terminate() reaches it, and
        // --print-address=1 writes its address to standard output.
        daemon_.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QByteArray out;
        const test::MachineDeadline deadline(10, {daemon_.processId()});
        // Output may arrive in pieces, and only the newline shows that the address is complete.
        // The loop also ends when the daemon exits or the time is up.
        while (!out.contains('\n') && daemon_.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            daemon_.waitForReadyRead(250);
            out += daemon_.readAllStandardOutput();
        }
        address_ = QString::fromLocal8Bit(out.trimmed());
    }
    ~PrivateSessionBus() {
        // Qt keeps named connections in a global table, so they are closed by name, and before the
        // bus they belong to is stopped.
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    bool isRunning() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        // Each caller needs its own name, as Qt returns the existing connection when a name is
        // used twice.
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

  private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// The file manager's side of "ShowItems": records the items it is asked to show.
class FakeFileManager : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false tells Qt that the message was not handled, so other calls are not
        // recorded.
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
            message.member() != QLatin1String("ShowItems"))
            return false;
        shown << message.arguments().value(0).toStringList();
        startupIDs << message.arguments().value(1).toString();
        connection.send(message.createReply());
        return true;
    }
    QStringList shown;
    QStringList startupIDs;
};

TEST(DesktopWorkspace, ShowInFileManagerSelectsTheFileOrOpensItsFolder) {
    PrivateSessionBus bus;
    if (!bus.isRunning()) GTEST_SKIP() << "dbus-daemon is not installed";
    // Two connections, so that the request really travels over the bus from one peer to another.
    QDBusConnection client = bus.connect(QStringLiteral("workspace-client"));
    QDBusConnection manager = bus.connect(QStringLiteral("workspace-file-manager"));
    ASSERT_TRUE(client.isConnected());
    FakeFileManager fileManager;
    // The object is registered before the service name, so nobody can find the name while there is
    // nothing behind it.
    ASSERT_TRUE(manager.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager));
    ASSERT_TRUE(manager.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QList<QUrl> opened;
    // The opener only records the address, so no real folder window appears.
    DesktopWorkspace workspace(client, [&opened](const QUrl& url) { opened << url; });
    const auto settle = [&](const std::function<bool()>& done) { cutova::testing::waitFor(done, 10000); };

    workspace.revealFile(QStringLiteral("/home/someone/Videos/Beach Day.mp4"));
    settle([&] { return !fileManager.shown.isEmpty(); });
    // The path is sent as a file URL, with the space in "Beach Day.mp4" encoded as %20.
    EXPECT_EQ(fileManager.shown, QStringList{QStringLiteral("file:///home/someone/Videos/Beach%20Day.mp4")});
    EXPECT_EQ(fileManager.startupIDs, QStringList{QString()});
    // Gives a wrongly sent fallback time to arrive, since its absence cannot be waited for.
    QTest::qWait(50);
    EXPECT_TRUE(opened.isEmpty()) << "the file manager answered: no folder is opened as well";

    // Nobody answers for the file manager: the folder opens instead.
    ASSERT_TRUE(manager.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
    workspace.revealFile(QStringLiteral("/home/someone/Videos/Beach Day.mp4"));
    settle([&] { return !opened.isEmpty(); });
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/someone/Videos"))});
    // Still the one call from before: without the service name the second request never reached
    // the object.
    EXPECT_EQ(fileManager.shown.size(), 1);

    workspace.openFolder(QStringLiteral("/home/someone"));
    EXPECT_EQ(opened.last(), QUrl::fromLocalFile(QStringLiteral("/home/someone")));
}

} // namespace
} // namespace cutova::testing
