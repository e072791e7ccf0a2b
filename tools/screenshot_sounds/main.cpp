// Pictures of the sidebar's music panel for a person to check: the editor with the Browse tab
// (built-in sounds, one previewing, after one was added to the timeline), the Browse tab
// filtered to a category, and the Search tab with a page of results in each row state
// (downloaded, downloading, not yet downloaded, previewing, a length the server got wrong), its
// sort menu, the message of a preview that stalled, and its error state. The search results are
// set on the service directly: the harness talks to no server.
//
//   screenshot_sounds <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "editor/EditorSettings.h"
#include "editor/EditorView.h"
#include "sound/SidebarMusicPanel.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QLineEdit>
#include <QMenu>

#include <cstdio>

namespace {

using namespace cutova;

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
    ScreenshotHarness harness(argc, argv, "screenshot_sounds", 400);
    if (!harness.isReady()) return 2;

    AppState appState(AppStateServices::shared());
    appState.createNewProject(QStringLiteral("Summer Trip"), ProjectSettings{});
    appState.setHasCompletedOnboarding(true); // the editor without its first-run tour
    EditorView editor(appState, EditorServices{});
    editor.settings().leftPanelTab = LeftPanelTab::music;
    editor.resize(1280, 800);
    editor.show();
    settle(400);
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
        settle(1000);
        panel->browseRows()[2]->findChild<PlainButton*>(QStringLiteral("playButton"))->click();
    }
    ok = harness.save(&editor, "editor-music-browse.png") && ok;
    library.stopPreview();
    panel->browseChips()[int(BundledSoundCategory::nature)]->click();
    ok = harness.save(panel, "music-browse-nature.png") && ok;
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
        soundShotResult(105, "Rain Stick Shake", "foleyhouse", "Sampling+", 3.2, 3.2),
        soundShotResult(106, "Endless Rain (broken length)", "oddserver", "Creative Commons 0", 1e9, 2.5)};
    freesound.totalCount = 1234;
    freesound.downloadedFiles = std::map<std::int64_t, QUrl>{{101, QUrl::fromLocalFile(QStringLiteral("/tmp/101.mp3"))}};
    freesound.downloadProgress = std::map<std::int64_t, double>{{103, 0.45}};
    ok = harness.save(panel, "music-search-results.png") && ok;
    ok = harness.save(&editor, "editor-music-search.png") && ok;

    // A preview on its way, then the message when it stalls.
    freesound.playingSound = (*freesound.results)[1];
    ok = harness.save(panel, "music-search-previewing.png") && ok;
    freesound.playingSound = std::nullopt;
    freesound.notice = QStringLiteral("Could not play the preview of 'Rain Window Ambience': no data arrived for 10 s.");
    ok = harness.save(&editor, "editor-music-preview-stalled.png") && ok;

    QMenu* menu = panel->sortMenu()->buildMenu(nullptr);
    menu->popup(panel->sortMenu()->mapToGlobal(QPoint(0, panel->sortMenu()->height())));
    ok = harness.save(menu, "music-search-sort-menu.png") && ok;
    menu->close();
    delete menu;

    // The error state (no proxy or key configured here).
    panel->submitSearch();
    ok = harness.save(panel, "music-search-error.png") && ok;
    return ok ? 0 : 1;
}
