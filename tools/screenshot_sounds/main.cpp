// Pictures of the sidebar's music panel for a person to check: the editor with the Browse tab
// (built-in sounds, one previewing, after one was added to the timeline), the Browse tab
// filtered to a category, and the Search tab with a page of results in each row state
// (downloaded, downloading, not yet downloaded), its sort menu, and its error state. The search
// results are set on the service directly: the harness talks to no server.
//
//   screenshot_sounds <output folder>      (scripts/screenshots runs it under Xvfb)
#include "app/MainWindow.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "editor/EditorSettings.h"
#include "editor/EditorView.h"
#include "sound/SidebarMusicPanel.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace cutova;

void soundShotSettle(int milliseconds = 400) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool soundShotSave(QWidget* widget, const QString& folder, const char* name) {
    soundShotSettle();
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    const bool saved = widget->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

FreesoundSound soundShotResult(std::int64_t id, const char* name, const char* user, const char* license,
                               double duration, double rating) {
    FreesoundSound s;
    s.id = id;
    s.name = QString::fromUtf8(name);
    s.username = QString::fromUtf8(user);
    s.license = QString::fromUtf8(license);
    s.duration = duration;
    s.avgRating = rating;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_sounds <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache"}) QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath("cache")));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    applyDarkPalette(app);
    QDir().mkpath(output);

    AppState appState(AppStateServices::shared());
    appState.createNewProject(QStringLiteral("Summer Trip"), ProjectSettings{});
    appState.setHasCompletedOnboarding(true); // the editor without its first-run tour
    EditorView editor(appState, EditorServices{});
    editor.settings().leftPanelTab = LeftPanelTab::music;
    editor.resize(1280, 800);
    editor.show();
    soundShotSettle();
    auto* panel = editor.findChild<SidebarMusicPanel*>();
    if (!panel) {
        std::fprintf(stderr, "no music panel\n");
        return 1;
    }
    bool ok = true;

    // Browse: one sound added at the playhead, another previewing.
    BundledSoundLibrary& library = BundledSoundLibrary::shared();
    const auto& sounds = *library.filteredSounds;
    if (sounds.size() >= 3) {
        panel->browseRows()[0]->findChild<PlainButton*>(QStringLiteral("addButton"))->click();
        soundShotSettle(1000);
        panel->browseRows()[2]->findChild<PlainButton*>(QStringLiteral("playButton"))->click();
    }
    ok = soundShotSave(&editor, output, "editor-music-browse.png") && ok;
    library.stopPreview();
    panel->browseChips()[int(BundledSoundCategory::nature)]->click();
    ok = soundShotSave(panel, output, "music-browse-nature.png") && ok;
    panel->browseChips()[int(BundledSoundCategory::all)]->click();

    // Search: a page of results in the three row states.
    panel->setActiveTab(MusicPanelTab::search);
    panel->searchField()->blockSignals(true);
    panel->searchField()->setText(QStringLiteral("rain"));
    panel->searchField()->blockSignals(false);
    FreesoundService& freesound = FreesoundService::shared();
    freesound.results = std::vector<FreesoundSound>{
        soundShotResult(101, "Heavy Rain on Tin Roof", "fieldrec", "Creative Commons 0", 94, 4.62),
        soundShotResult(102, "Rain Window Ambience", "ambientlab", "Attribution", 183, 3.96),
        soundShotResult(103, "Thunderstorm Rolling", "stormchaser", "Attribution Noncommercial", 45.5, 4.1),
        soundShotResult(104, "Light Drizzle Loop", "loopsmith", "Creative Commons 0", 12, 0),
        soundShotResult(105, "Rain Stick Shake", "foleyhouse", "Sampling+", 3.2, 3.2)};
    freesound.totalCount = 1234;
    freesound.downloadedFiles = std::map<std::int64_t, QUrl>{{101, QUrl::fromLocalFile(QStringLiteral("/tmp/101.mp3"))}};
    freesound.downloadProgress = std::map<std::int64_t, double>{{103, 0.45}};
    ok = soundShotSave(panel, output, "music-search-results.png") && ok;
    ok = soundShotSave(&editor, output, "editor-music-search.png") && ok;

    QMenu* menu = panel->sortMenu()->buildMenu(nullptr);
    menu->popup(panel->sortMenu()->mapToGlobal(QPoint(0, panel->sortMenu()->height())));
    ok = soundShotSave(menu, output, "music-search-sort-menu.png") && ok;
    menu->close();
    delete menu;

    // The error state (no proxy or key configured here).
    panel->submitSearch();
    ok = soundShotSave(panel, output, "music-search-error.png") && ok;
    return ok ? 0 : 1;
}
