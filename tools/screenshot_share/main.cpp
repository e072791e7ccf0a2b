// Pictures of the share sheet for a person to check: the owner's sheet while it waits for the
// cloud's answer, then with two people added, one who can edit and one who can view, and the
// share link; and the same project's sheet as the read-only participant sees it. Then cloud sync in the editor (SyncPictures.cpp). Runs over a private data folder and a private cloud store.
//
//   screenshot_share <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "cloud/SqliteCloudContainer.h"
#include "sharing/ShareSheet.h"
#include "state/SyncIdentity.h"
#include "sync/CloudKitSyncEngine.h"
#include "sync/ShareManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace cutova {
bool saveSyncPictures(const ScreenshotHarness& harness);
}

namespace {

using namespace cutova;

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

// Turns the event loop until the sheet has the cloud's answers (the link comes last).
bool answered(ShareSheet& sheet, bool withLink) {
    QElapsedTimer timer;
    timer.start();
    while (sheet.isWaiting() || (withLink && sheet.linkField()->text().isEmpty())) {
        if (timer.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_share", 300, {"cloud"});
    if (!harness.isReady()) return 2;

    const QString store = harness.sandboxPath(QStringLiteral("cloud"));
    ScreenshotSharePerson alice(store, QStringLiteral("alice"), QStringLiteral("Alice Archer"), harness.sandboxPath());
    ScreenshotSharePerson carol(store, QStringLiteral("carol"), QStringLiteral("Carol Cole"), harness.sandboxPath());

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
        ok = answered(sheet, true) && ok;
        ok = harness.save(&sheet, "share-sheet.png") && ok;
        // A refusal said in words: the owner tries to add themselves.
        sheet.nameField()->setText(QStringLiteral("alice"));
        sheet.addPerson();
        ok = answered(sheet, true) && ok;
        ok = harness.save(&sheet, "share-sheet-refused.png") && ok;
        // Waiting for the store while another editor holds its write lock: the sheet says what it
        // waits for, and the window goes on.
        sqlite3* locker = nullptr;
        sqlite3_open(QFile::encodeName(QDir(store).filePath(QString::fromLatin1(SqliteCloudContainer::fileName))).constData(), &locker);
        sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        sheet.nameField()->setText(QStringLiteral("dave"));
        sheet.addPerson();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ok = sheet.isWaiting() && harness.save(&sheet, "share-sheet-waiting.png") && ok;
        sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(locker);
        ok = answered(sheet, true) && ok;
    }
    carol.shares.fetchSharedProjects();
    {
        ShareSheet sheet(carol.shares, project.id, project.name, QStringLiteral("share.cutova.app"));
        sheet.show();
        ok = answered(sheet, false) && ok;
        ok = harness.save(&sheet, "share-sheet-participant.png") && ok;
    }
    ok = saveSyncPictures(harness) && ok;
    return ok ? 0 : 1;
}
