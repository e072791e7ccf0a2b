#include "app/FileDialogPanelProvider.h"
#include "app/MainWindow.h"
#include "app/Updater.h"
#include "composition/CompositionExportBuilder.h"
#include "export/ExportView.h"
#include "playback/MediaFileImporter.h"
#include "start/Workspace.h"
#include "state/AppState.h"
#include "cloud/CloudSettings.h"
#include "state/ProjectStorageService.h"
#include "sync/CloudSyncCoordinator.h"

#include "feedback/FeedbackReport.h"
#include "media/UnfinishedExports.h"
#include "recording/RecordingService.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    QApplication::setApplicationVersion(QStringLiteral("0.1"));
    cutova::applyDarkPalette(app);
    // Hidden movies of exports this user's earlier runs could not finish (a crash, a kill).
    cutova::removeUnfinishedExports();
    // Recordings of runs that have ended; a running instance keeps its own folder.
    cutova::RecordingService::cleanupTemporaryRecordings();

    // Every service that exists joins the one app state; an absent one leaves its features off.
    cutova::FileDialogPanelProvider panels;
    cutova::AppStateServices services = cutova::AppStateServices::shared();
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
    if (syncCoordinator) {
        syncCoordinator->setAppState(&appState);
        services.scheduler->post([&syncCoordinator] { syncCoordinator->setup(); });
    }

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
    windowServices.importer = &cutova::MediaFileImporter::shared();
    cutova::Updater updater;
    windowServices.updater = &updater;
    // Exports run on after their sheet closes, until the app quits.
    cutova::CompositionExportBuilder exportBuilder;
    cutova::ExportRuns exportRuns(exportBuilder);
    windowServices.exportSheet = [&](cutova::AppState& state, QWidget* host) -> QDialog* {
        cutova::ExportSheetServices sheet;
        sheet.runs = &exportRuns;
        sheet.workspace = &workspace;
        return new cutova::ExportView(state, sheet, host);
    };
    cutova::MainWindow window(appState, windowServices);
    panels.setWindow(&window);
    window.show();
    return app.exec();
}
