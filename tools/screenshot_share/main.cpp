// Pictures of the share sheet for a person to check: the owner's sheet with two people added,
// one who can edit and one who can view, and the share link; and the same project's sheet as the
// read-only participant sees it. Runs over a private data folder and a private cloud store.
//
//   screenshot_share <output folder>      (scripts/screenshots runs it under Xvfb)
#include "app/MainWindow.h"
#include "cloud/SqliteCloudContainer.h"
#include "sharing/ShareSheet.h"
#include "state/SyncIdentity.h"
#include "sync/CloudKitSyncEngine.h"
#include "sync/ShareManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

using namespace cutova;

void settle(int milliseconds = 300) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget* widget, const QString& folder, const char* name) {
    settle();
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    const bool saved = widget && widget->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

// One person with their own settings, identity, container, engine and shares.
struct ScreenshotSharePerson {
    ScreenshotSharePerson(const QString& store, const QString& account, const QString& displayName, const QString& folder)
        : defaults(QDir(folder).filePath(account + QStringLiteral(".ini"))), identity(defaults),
          container(store, account), engine(container, identity, defaults), shares(engine, identity) {
        identity.userName = displayName;
    }
    UserDefaults defaults;
    SyncIdentity identity;
    SqliteCloudContainer container;
    CloudKitSyncEngine engine;
    ShareManager shares;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_share <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache", "cloud"}) QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath("cache")));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    applyDarkPalette(app);
    QDir().mkpath(output);

    const QString store = sandbox.filePath(QStringLiteral("cloud"));
    ScreenshotSharePerson alice(store, QStringLiteral("alice"), QStringLiteral("Alice Archer"), sandbox.path());
    ScreenshotSharePerson carol(store, QStringLiteral("carol"), QStringLiteral("Carol Cole"), sandbox.path());

    Project project(QStringLiteral("Harbour Film"), ProjectSettings{});
    project.isCloudEnabled = true;
    if (!alice.engine.uploadProject(project) || !alice.engine.uploadTracks(project)) {
        std::fprintf(stderr, "the project could not be uploaded\n");
        return 1;
    }
    if (!alice.shares.addParticipant(project.id, QStringLiteral("bob"), ZonePermission::readWrite) ||
        !alice.shares.addParticipant(project.id, QStringLiteral("carol"), ZonePermission::readOnly)) {
        std::fprintf(stderr, "the project could not be shared\n");
        return 1;
    }

    bool ok = true;
    {
        ShareSheet sheet(alice.shares, project.id, project.name, QStringLiteral("share.cutova.app"));
        sheet.show();
        ok = save(&sheet, output, "share-sheet.png") && ok;
        // A refusal said in words: the owner tries to add themselves.
        sheet.nameField()->setText(QStringLiteral("alice"));
        sheet.addPerson();
        ok = save(&sheet, output, "share-sheet-refused.png") && ok;
    }
    carol.shares.fetchSharedProjects();
    {
        ShareSheet sheet(carol.shares, project.id, project.name, QStringLiteral("share.cutova.app"));
        sheet.show();
        ok = save(&sheet, output, "share-sheet-participant.png") && ok;
    }
    return ok ? 0 : 1;
}
