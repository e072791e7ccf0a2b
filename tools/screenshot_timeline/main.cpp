// Pictures of the timeline panel for a person to check: a fixture project with text, video,
// adjustment and audio tracks, transitions, markers, in and out marks and waveforms, shown at
// zoom 1 and zoom 4. It runs the real panel over a real app state on a private data folder; the
// composition builder builds nothing, so no media is read.
//
//   screenshot_timeline <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TimelineView.h"
#include "timeline/frame/TrackHeaderColumn.h"
#include "timeline/frame/TrackHeaderView.h"
#include "timeline/lanes/ClipContextMenu.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <cmath>
#include <cstdio>

namespace {

using namespace cutova;

Project fixture() {
    Project project(QStringLiteral("Timeline Fixture"), ProjectSettings{});
    Timeline& t = project.timeline;
    t = Timeline();
    TextTrack& titles = t.addTextTrack();
    titles.name = QStringLiteral("Text 1");
    titles.overlays.push_back(TextOverlay(QStringLiteral("Opening title"), 0.5, 3));
    titles.overlays.push_back(TextOverlay(QStringLiteral("Lower third"), 9, 4));

    Track& main = t.addVideoTrack();
    const MediaReference beach = fixtureMedia("beach.mov", MediaType::video, 30);
    const MediaReference city = fixtureMedia("city-night.mov", MediaType::video, 30);
    const MediaReference forest = fixtureMedia("forest.mp4", MediaType::video, 30);
    main.clips = {fixtureClip(beach, 0, 5), fixtureClip(city, 5, 4.5), fixtureClip(forest, 9.5, 6)};
    main.clips[1].inTransition = Transition(TransitionType::crossDissolve, 0.8);
    main.clips[2].inTransition = Transition(TransitionType::slideLeft, 0.5);
    main.clips[2].color = TimelineColor::purple;
    Track& broll = t.addVideoTrack();
    broll.clips = {fixtureClip(fixtureMedia("drone.mov", MediaType::video, 20), 3, 4)};
    broll.clips[0].label = QStringLiteral("Drone shot");
    broll.color = TimelineColor::teal;

    AdjustmentTrack& grade = t.addAdjustmentTrack();
    grade.name = QStringLiteral("Adjustment 1");
    AdjustmentLayer layer;
    layer.timelineStart = 2;
    layer.duration = 8;
    layer.label = QStringLiteral("Warm grade");
    grade.layers.push_back(layer);

    Track& music = t.addAudioTrack();
    music.clips = {fixtureClip(fixtureMedia("music.m4a", MediaType::audio, 60), 0, 15.5)};
    Track& voice = t.addAudioTrack();
    voice.clips = {fixtureClip(fixtureMedia("voice-over.wav", MediaType::audio, 20), 1.5, 6), fixtureClip(fixtureMedia("voice-2.wav", MediaType::audio, 20), 8.5, 4)};
    voice.isMuted = true;

    t.markers.push_back(Marker(QStringLiteral("Beat drop"), 4.2, MarkerColor::yellow));
    t.markers.push_back(Marker(QStringLiteral("Cut"), 11, MarkerColor::red));
    return project;
}

std::vector<float> samplesFor(int seed, int count) {
    std::vector<float> samples(std::size_t(count), 0.f);
    for (int i = 0; i < count; ++i)
        samples[std::size_t(i)] =
            float(0.25 + 0.55 * std::abs(std::sin(i * 0.13 + seed)) * (0.6 + 0.4 * std::sin(i * 0.021 + seed)));
    return samples;
}

// A clip dragged over the next video lane with its start snapped to the clip there (ghost, slot
// and snap guide), then a marquee dragged from the free area below the lanes; both with real
// mouse events, the drag cancelled with Escape so the project stays as it was.
bool editingGestures(const ScreenshotHarness& harness, TimelineView& view, AppState& appState, const Project& project) {
    appState.zoomLevel = 1.0;
    view.lanes()->scrollToX(0);
    settle(300);
    QWidget* lanes = view.lanes()->viewport();
    const LaneRow* first = view.laneLayout().laneOf(project.timeline.videoTracks[0].id);
    const LaneRow* second = view.laneLayout().laneOf(project.timeline.videoTracks[1].id);
    const double y1 = first->y + first->height / 2, y2 = second->y + second->height / 2;
    sendMouse(lanes, QEvent::MouseButtonPress, {150, y1}, Qt::LeftButton);
    sendMouse(lanes, QEvent::MouseMove, {250, y1}, Qt::LeftButton);
    // The start (2.97 s) snaps to the drone clip's 3 s; low in the lane, so the slot shows above the copy.
    sendMouse(lanes, QEvent::MouseMove, {447, y2 + 25}, Qt::LeftButton);
    bool ok = harness.save(&view, QStringLiteral("timeline-clip-drag.png"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view.lanes(), &escape);
    sendMouse(lanes, QEvent::MouseButtonRelease, {447, y2 + 25}, Qt::NoButton);

    const double below = view.laneLayout().totalTracksHeight; // in the free area under the lanes
    sendMouse(lanes, QEvent::MouseButtonPress, {820, below}, Qt::LeftButton);
    sendMouse(lanes, QEvent::MouseMove, {700, below - 20}, Qt::LeftButton);
    sendMouse(lanes, QEvent::MouseMove, {380, y2 - 10}, Qt::LeftButton);
    ok = harness.save(&view, QStringLiteral("timeline-marquee.png")) && ok;
    sendMouse(lanes, QEvent::MouseButtonRelease, {380, y2 - 10}, Qt::NoButton);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_timeline", 300);
    if (!harness.isReady()) return 2;
    ScreenshotEngine timelineEngine;
    AppState& appState = timelineEngine.appState;
    TimelineViewModel& engine = timelineEngine.engine;

    appState.adoptNewProject(fixture());
    const Project& project = *appState.currentProject.get();
    engine.setTrackHeight(80, project.timeline.videoTracks[0].id);
    std::unordered_map<Uuid, std::vector<float>> waves;
    int seed = 0;
    for (const Track& track : project.timeline.audioTracks)
        for (const Clip& clip : track.clips)
            waves[clip.id] = samplesFor(++seed, int(clip.timelineDuration() * 50));
    appState.markInTime = 2.0;
    appState.markOutTime = 7.5;
    appState.selectedClipIDs = UuidSet{project.timeline.videoTracks[0].clips[1].id};
    appState.setCurrentTime(6.3);

    TimelineView view(engine, appState);
    view.resize(1280, 420);
    view.show();
    settle(300);
    engine.waveformCache = waves; // after the panel's own load requests, which have no loader here
    bool ok = true;
    for (double zoom : {1.0, 4.0}) {
        appState.zoomLevel = zoom;
        // At zoom 4 show the stretch around the playhead, the cut with its transition and the marks.
        view.lanes()->scrollToX(zoom > 1 ? view.scale().contentX(4.2) : 0);
        ok = harness.save(&view, QStringLiteral("timeline-zoom-%1.png").arg(int(zoom))) && ok;
    }

    // The header column beside the lanes while the first video track's header is dragged over the
    // second one's row: both dimmed, the insertion line above the second row in headers and lanes.
    appState.zoomLevel = 1.0;
    view.lanes()->scrollToX(0);
    const Timeline& timeline = appState.currentProject.get()->timeline;
    const Uuid dragged = timeline.videoTracks[0].id;
    TrackReorderState reorder;
    reorder.draggingTrackID = dragged;
    reorder.insertIndex = 1;
    reorder.type = TrackType::video;
    view.setTrackReorder(reorder);
    const auto save = [&](const QPixmap& picture, const char* name) {
        ok = harness.saveImage(picture.toImage(), QString::fromLatin1(name)) && ok;
    };
    ok = harness.save(&view, QStringLiteral("timeline-reorder-drag.png")) && ok;
    view.setTrackReorder({});
    settle(300);

    // A menu drawn where it opens, over the panel; a submenu beside it.
    const auto withMenus = [&](QMenu* menu, QPoint at, QMenu* submenu, const QString& submenuEntry) {
        QPixmap picture = view.grab();
        QPainter painter(&picture);
        menu->adjustSize();
        const QPixmap menuPicture = menu->grab();
        painter.drawPixmap(at, menuPicture);
        if (submenu) {
            int y = at.y();
            for (QAction* action : menu->actions())
                if (action->text() == submenuEntry) y = at.y() + menu->actionGeometry(action).top();
            submenu->adjustSize();
            const QPixmap subPicture = submenu->grab();
            painter.drawPixmap(QPoint(at.x() + menuPicture.width() / int(menuPicture.devicePixelRatio()) - 4,
                                      std::min(y, picture.height() - subPicture.height())), subPicture);
        }
        return picture;
    };
    TrackHeaderView* header = view.headerColumn()->headerOf(dragged);
    std::unique_ptr<QMenu> trackMenu(header->buildContextMenu());
    QMenu* blend = nullptr;
    for (QAction* action : trackMenu->actions())
        if (action->text() == QStringLiteral("Blend Mode")) blend = action->menu();
    const QPoint headerAt = header->mapTo(&view, QPoint(60, 20));
    view.resize(1280, 620);
    settle(300);
    save(withMenus(trackMenu.get(), headerAt, blend, QStringLiteral("Blend Mode")), "timeline-track-menu.png");

    const Clip& clip = timeline.videoTracks[0].clips[1];
    const LaneRow* lane = view.laneLayout().laneOf(dragged);
    const QPoint onClip(int(view.scale().viewX(clip.timelineStart + 1)), int(lane->y + lane->height / 2));
    std::unique_ptr<QMenu> clipMenu(view.clipMenus()->menuAt(onClip));
    QMenu* transitions = nullptr;
    for (QAction* action : clipMenu->actions())
        if (action->text() == QStringLiteral("Add Transition")) transitions = action->menu();
    save(withMenus(clipMenu.get(), view.lanes()->viewport()->mapTo(&view, onClip), transitions,
                   QStringLiteral("Add Transition")),
         "timeline-clip-menu.png");
    ok = editingGestures(harness, view, appState, project) && ok;
    return ok ? 0 : 1;
}
