// Set-up shared by the sidebar's tests: an editor over an open project (the editor's own view
// models) and a left sidebar built on them with a counting thumbnail service, plus helpers for
// library items and clip counts.
#pragma once

#include "app/editor/EditorTestSupport.h"
#include "core/state/StateTestSupport.h"
#include "sidebar/LeftSidebarView.h"
#include "sidebar/MediaBrowserView.h"

#include <QApplication>
#include <QTest>

namespace cutova::testing {

// Builds an editor for each test and, on request, a separate sidebar over that editor's tab
// setting and view models, so what the sidebar does lands in the project that the counting helpers
// read. The sidebar is handed the address of thumbnails and must not outlive the fixture.
class SidebarTest : public EditorTest {
  protected:
    void SetUp() override { editor = makeEditor(); }

    std::unique_ptr<LeftSidebarView> makeSidebar(int width = 320, int height = 600) {
        auto sidebar = std::make_unique<LeftSidebarView>(editor->settings().leftPanelTab, app(), editor->mediaLibraryVM(),
                                                         editor->timelineVM(), &thumbnails);
        sidebar->resize(width, height);
        sidebar->show();
        QApplication::processEvents();
        return sidebar;
    }

    // The path is made up and no file is written, so the length and size given here are all a test
    // has.
    static MediaReference item(const QString& name, MediaType type, double duration = 5) {
        return MediaReference(QUrl::fromLocalFile(QStringLiteral("/media/") + name), name, duration, type, 1920, 1080);
    }
    void addToLibrary(std::vector<MediaReference> items) { app().importMediaURLs(items); }

    // Without a type both kinds are added up: 2 video clips and 1 audio clip give 3. A project
    // must be open.
    int clipCount(std::optional<TrackType> type = std::nullopt) const {
        const Timeline& timeline = state().currentProject->value().timeline;
        int count = 0;
        if (!type || *type == TrackType::video)
            for (const Track& track : timeline.videoTracks) count += int(track.clips.size());
        if (!type || *type == TrackType::audio)
            for (const Track& track : timeline.audioTracks) count += int(track.clips.size());
        return count;
    }
    int trackCount(TrackType type) const {
        const Timeline& timeline = state().currentProject->value().timeline;
        return int(type == TrackType::video ? timeline.videoTracks.size() : timeline.audioTracks.size());
    }
    // app() is not const, so the cast lets the const counting helpers read the state.
    const AppState& state() const { return const_cast<SidebarTest*>(this)->app(); }

    std::unique_ptr<EditorView> editor;
    FakeThumbnailService thumbnails;
};

} // namespace cutova::testing
