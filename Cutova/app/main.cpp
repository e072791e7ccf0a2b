#include "app/AppDelegate.h"
#include "app/AppDelegateAlerts.h"
#include "app/FileDialogPanelProvider.h"
#include "app/InstanceChannel.h"
#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "app/QuitSignals.h"
#include "app/Updater.h"
#include "composition/CompositionExportBuilder.h"
#include "export/ExportView.h"
#include "export/SocialPublishView.h"
#include "playback/MediaFileImporter.h"
#include "start/Workspace.h"
#include "state/AppState.h"
#include "cloud/CloudSettings.h"
#include "state/ProjectStorageService.h"
#include "sharing/ShareSheet.h"
#include "sharing/SharedProjectOpener.h"
#include "sync/CloudSyncCoordinator.h"
#include "sync/CollaborationLink.h"
#include "sync/CollaborationSession.h"
#include "sync/TrackLockManager.h"

#include "feedback/FeedbackReport.h"
#include "media/UnfinishedExports.h"
#include "recording/RecordingService.h"
#include "sync/OfflineSyncQueue.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <QTimer>

#include <chrono>
#include <functional>

namespace {
// How long the event loop runs on between a quit signal and the quit: long enough for the input
// the window system sent before the signal to reach the loop on a busy machine, short beside
// the seconds a session gives a program to end.
constexpr int kSignalQuitSettleMs = 300;
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    QApplication::setApplicationVersion(QStringLiteral("0.1"));
    QApplication::setDesktopFileName(QStringLiteral("com.cutova.Cutova"));

    // An editor already running on this data folder takes what this launch was asked to open.
    const QStringList toOpen = cutova::openableArguments(app.arguments().mid(1), QDir::currentPath());
    const QString channelPath = cutova::InstanceChannel::defaultSocketPath();
    if (cutova::InstanceChannel::forward(channelPath, toOpen)) return 0;
    cutova::InstanceChannel channel(channelPath);
    channel.listen();

    cutova::applyDarkPalette(app);
    // Hidden movies of exports this user's earlier runs could not finish (a crash, a kill).
    cutova::removeUnfinishedExports();

    // Every service that exists joins the one app state; an absent one leaves its features off.
    cutova::FileDialogPanelProvider panels;
    cutova::AppStateServices services = cutova::AppStateServices::shared();
    // Recordings of runs that have ended, but for any file a stored project still refers to; a
    // running instance keeps its own folder.
    cutova::RecordingService::cleanupTemporaryRecordings(
        cutova::referencedByStoredProjects(services.storage->projectsDirectory()));
    services.panels = &panels;
    cutova::MediaFileImporter::shared().setPanelProvider(&panels);

    // Cloud sync over the backend the settings choose; without a usable one, projects stay local.
    std::unique_ptr<cutova::CloudContainer> cloud;
    std::unique_ptr<cutova::CloudKitSyncEngine> syncEngine;
    std::unique_ptr<cutova::CloudSyncCoordinator> syncCoordinator;
    if (auto container = cutova::CloudSettings::makeContainer(*services.defaults, qEnvironmentVariable("USER"))) {
        cloud = std::move(container).value();
        syncEngine = std::make_unique<cutova::CloudKitSyncEngine>(*cloud, *services.syncIdentity, *services.defaults,
                                                                   &cutova::SyncBaseStore::shared());
        syncCoordinator = std::make_unique<cutova::CloudSyncCoordinator>(*syncEngine, *services.syncIdentity,
                                                                         *services.scheduler, services.storage,
                                                                         &cutova::OfflineSyncQueue::shared());
        services.syncCoordinator = syncCoordinator.get();
    } else {
        cutova::Logger(QStringLiteral("SyncCoordinator")).error("Cloud sync is off: %s", container.error().message);
    }
    cutova::AppState appState(services);
    // A recording an earlier run could not finish (it crashed or was killed) is offered at once:
    // the record sheet opens on its review, to add it or discard it.
    if (cutova::RecordingService::shared().offerRecoveredRecording()) appState.isShowingRecordSheet = true;
    if (syncCoordinator) {
        syncCoordinator->setAppState(&appState);
        services.scheduler->post([&syncCoordinator] { syncCoordinator->setup(); });
    }
    // Who else edits the open cloud project: their presence, playheads and track locks.
    std::unique_ptr<cutova::CollaborationSession> collaboration;
    std::unique_ptr<cutova::CollaborationLink> collaborationLink;
    if (syncCoordinator) {
        collaboration = std::make_unique<cutova::CollaborationSession>(
            *cloud, *services.syncIdentity, *services.scheduler, *services.clock,
            [&syncCoordinator] { syncCoordinator->performIncrementalSync(); });
        cutova::TrackLockManager::shared().observe(*collaboration);
        collaborationLink = std::make_unique<cutova::CollaborationLink>(appState, *collaboration,
                                                                        &cutova::TrackLockManager::shared(), *services.scheduler);
    }
    // Sharing: the projects shared with this user are known from the start, so their uploads go
    // to their owners' zones; share links open in this editor.
    std::unique_ptr<cutova::ShareManager> shares;
    std::unique_ptr<cutova::SharedProjectOpener> sharedProjects;
    if (syncEngine) {
        shares = std::make_unique<cutova::ShareManager>(*syncEngine, *services.syncIdentity, *services.scheduler);
        sharedProjects = std::make_unique<cutova::SharedProjectOpener>(*shares, appState, *services.storage,
                                                                        syncCoordinator.get());
        services.scheduler->post([&shares] { shares->fetchSharedProjects(cutova::ShareManager::Done<void>{}); });
    }
    const QString shareHost = services.defaults->string(cutova::shareLinkHostKey).value_or(cutova::defaultShareLinkHost);

    cutova::DesktopWorkspace workspace;
    cutova::MainWindowServices windowServices;
    windowServices.start.storage = services.storage;
    windowServices.start.workspace = &workspace;
    windowServices.start.clock = services.clock;
    windowServices.start.canImportMedia = services.mediaImporter != nullptr;
    windowServices.feedback.scheduler = services.scheduler;
    windowServices.feedback.defaults = services.defaults;
    windowServices.feedback.logs = &cutova::LogStore::shared();
    windowServices.feedback.systemInfo = [] {
        return cutova::currentSystemInfo(QApplication::applicationVersion(), QStringLiteral("1"));
    };

    windowServices.editor = cutova::EditorServices::application();
    windowServices.editor.collaborators = collaboration.get();
    windowServices.editor.sync = syncCoordinator.get();
    windowServices.importer = &cutova::MediaFileImporter::shared();
    cutova::Updater updater;
    windowServices.updater = &updater;
    // Exports run on after their sheet closes, until the app quits.
    cutova::CompositionExportBuilder exportBuilder;
    cutova::ExportRuns exportRuns(exportBuilder);
    windowServices.editor.exportRuns = &exportRuns;
    windowServices.exportSheet = [&](cutova::AppState& state, QWidget* host) -> QDialog* {
        cutova::ExportSheetServices sheet;
        sheet.runs = &exportRuns;
        sheet.workspace = &workspace;
        sheet.canPublish = true;
        return new cutova::ExportView(state, sheet, host);
    };
    windowServices.publishSheet = [&](cutova::AppState& state, QWidget* host) -> QDialog* {
        cutova::PublishSheetServices sheet;
        sheet.runs = &exportRuns;
        sheet.workspace = &workspace;
        return new cutova::SocialPublishView(state, sheet, host);
    };
    if (shares)
        windowServices.shareSheet = [&shares, shareHost](cutova::AppState& state, QWidget* host) -> QDialog* {
            // Presented only over the editor, so a project is open.
            const cutova::Project& project = **state.currentProject;
            return new cutova::ShareSheet(*shares, project.id, project.name, shareHost, host);
        };
    cutova::MainWindow window(appState, windowServices);
    panels.setWindow(&window);

    cutova::AppDelegateServices delegateServices;
    delegateServices.storage = services.storage;
    delegateServices.scheduler = services.scheduler;
    delegateServices.importer = &cutova::MediaFileImporter::shared();
    if (syncCoordinator) delegateServices.syncNow = [&syncCoordinator] { syncCoordinator->syncNow(); };
    delegateServices.shareHost = shareHost;
    delegateServices.shares = sharedProjects.get();
    delegateServices.confirm = [&window](const QString& question, std::function<void(bool)> answer) {
        cutova::askToJoinSharedProject(&window, question, std::move(answer));
    };
    delegateServices.report = [&window](const QString& message) {
        cutova::reportApplicationProblem(&window, message);
    };
    cutova::AppDelegate delegate(appState, delegateServices);
    QObject::connect(&channel, &cutova::InstanceChannel::argumentsReceived, &window,
                     [&delegate, &window](const QStringList& arguments) {
                         window.showNormal();
                         window.raise();
                         window.activateWindow();
                         delegate.open(arguments, QDir::rootPath());
                     });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
    // The session manager asks for the data before a logout or shutdown: what is pending is
    // written now (and an upload of a synced project is on the disk in its queue), since the
    // session may end the process without a quit that waits for it. Input that arrived with the
    // request (an edit of a moment before) is handled on the next turns of the event loop, and
    // written in the second phase asked for here.
    QObject::connect(&app, &QGuiApplication::commitDataRequest,
                     [&delegate, &syncCoordinator](QSessionManager& manager) {
                         delegate.applicationWillTerminate();
                         if (syncCoordinator) cutova::OfflineSyncQueue::shared().flush();
                         if (!manager.isPhase2()) manager.requestPhase2();
                     });
    // Asked to end by a signal (a logout, a shutdown, the terminal closing): Quit, as Ctrl+Q does.
    // Input the window system had already sent goes first, so an edit made just before the signal
    // is kept; the loop is then left even if the window stayed open. The round trip brings that
    // input in, but it reaches the loop through Qt's reader thread, which a busy machine may not
    // run at once: the loop goes on for a moment before the quit, and takes in anything come since.
    cutova::QuitSignals quitSignals([&window](int) {
        QGuiApplication::sync();
        QTimer::singleShot(kSignalQuitSettleMs, &window, [&window] {
            QGuiApplication::sync();
            QCoreApplication::processEvents();
            if (QAction* quit = window.menuCommands().action(QStringLiteral("Quit"))) quit->trigger();
            QCoreApplication::exit(0);
        });
    });
    // This run's recordings go when it ends (after the save above), but for any a project refers
    // to. A recording under way is first stopped and finished as Stop does, and one finished but
    // not yet added or discarded is kept with it for the next launch to offer: quitting in any way
    // (Quit, closing the window, a signal, the session manager) never deletes a recording.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&services] {
        using namespace std::chrono_literals;
        cutova::RecordingService::shared().keepRecordingAtQuit(10s);
        cutova::RecordingService::cleanupTemporaryRecordings(
            cutova::referencedByStoredProjects(services.storage->projectsDirectory()));
    });

    window.show();
    QTimer::singleShot(0, &window, [&delegate, toOpen] { delegate.open(toOpen, QDir::currentPath()); });
    return app.exec();
}
