// Pictures of the text and adjustment lanes with their headers for a person to check: two text
// lanes (one with a track colour) holding overlays with keyframe diamonds, a selected overlay with
// a selected keyframe, a locked and a hidden overlay; an adjustment lane with a selected layer;
// then an overlay being moved onto the other text lane, a leading trim in progress, and the
// adjustment header renaming its track while the pointer is over the text header.
// It runs the real panel over a real app state on a private data folder; the composition builder
// builds nothing.
//
//   screenshot_textlanes <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TimelineView.h"
#include "timeline/frame/TrackHeaderColumn.h"
#include "timeline/lanes/AdjustmentTrackHeaderView.h"
#include "timeline/lanes/TextLaneEditing.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>

namespace {

using namespace cutova;

TextOverlay overlay(const char* text, double start, double duration) {
    return TextOverlay(QString::fromUtf8(text), start, duration);
}

Project fixture() {
    Project project(QStringLiteral("Text Lanes Fixture"), ProjectSettings{});
    Timeline& t = project.timeline;
    t = Timeline();
    TextTrack& titles = t.addTextTrack();
    titles.name = QStringLiteral("Titles");
    TextOverlay opening = overlay("Summer in the city", 0.5, 4.5);
    opening.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(0, 0, EasingMode::linear),
                                                    PropertyKeyframe(1, 1, EasingMode::linear)};
    opening.keyframes[QStringLiteral("fontSize")] = {PropertyKeyframe(1, 64, EasingMode::linear),
                                                     PropertyKeyframe(3.5, 80, EasingMode::easeIn)};
    TextOverlay chapter = overlay("Chapter two", 6.5, 3);
    chapter.isLocked = true;
    TextOverlay credits = overlay("Credits", 11, 4);
    credits.color = TimelineColor::amber;
    titles.overlays = {opening, chapter, credits};

    TextTrack& lower = t.addTextTrack();
    lower.name = QStringLiteral("Lower thirds");
    lower.color = TimelineColor::teal;
    TextOverlay name = overlay("Maya Lindqvist \u2014 director", 2, 5);
    name.keyframes[QStringLiteral("positionX")] = {PropertyKeyframe(0.5, 0.2, EasingMode::linear),
                                                   PropertyKeyframe(4, 0.3, EasingMode::linear)};
    TextOverlay hidden = overlay("Draft caption", 9, 3);
    hidden.isHidden = true;
    lower.overlays = {name, hidden};

    Track& main = t.addVideoTrack();
    main.clips = {fixtureClip(fixtureMedia("beach.mov", MediaType::video, 30), 0, 14)};

    AdjustmentTrack& grade = t.addAdjustmentTrack();
    grade.name = QStringLiteral("Grade");
    grade.layers.push_back(AdjustmentLayer(1, 6, {Effect(EffectType::temperature), Effect(EffectType::vignette)},
                                           QStringLiteral("Warm grade")));
    grade.layers.push_back(AdjustmentLayer(8.5, 4, {}, QStringLiteral("Night look"), std::nullopt, false));
    return project;
}

} // namespace

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_textlanes", 150);
    if (!harness.isReady()) return 2;
    ScreenshotEngine timelineEngine;
    AppState& appState = timelineEngine.appState;
    TimelineViewModel& engine = timelineEngine.engine;

    appState.adoptNewProject(fixture());
    appState.isSnappingEnabled = false;
    const Project& project = *appState.currentProject.get();
    appState.setCurrentTime(5.6);

    TimelineView view(engine, appState);
    view.resize(1280, 420);
    view.show();
    settle(300);
    appState.zoomLevel = 0.8;
    TextLaneEditor* editor = view.lanes()->findChild<TextLaneEditor*>();
    QWidget* lanes = view.lanes()->viewport();
    bool ok = true;
    auto shoot = [&](const char* name) { ok = harness.save(&view, QString::fromLatin1(name)) && ok; };

    // The lanes at rest: the opening title selected with its second "fontSize" keyframe selected,
    // the first adjustment layer selected, the pointer over the "Titles" header (its trash shown).
    const TextOverlay& opening = project.timeline.textTracks[0].overlays[0];
    appState.selectTextOverlay(opening.id);
    const auto groups = textKeyframeGroups(opening);
    editor->state().keyframeOverlayID = opening.id;
    editor->state().selectedKeyframe = groups[1].refs[0];
    appState.selectedAdjustmentLayerID = project.timeline.adjustmentTracks[0].layers[0].id;
    if (QWidget* header = view.headerColumn()->rowHeaderOf(project.timeline.textTracks[0].id)) {
        QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), header->mapToGlobal(QPointF(20, 20)));
        QApplication::sendEvent(header, &enter);
    }
    shoot("textlanes.png");

    // The "Credits" overlay dragged down onto the lower-thirds lane: dimmed in its own lane, its
    // ghost where it would land.
    const TextOverlay& credits = project.timeline.textTracks[0].overlays[2];
    const int titlesY = laneMiddleY(view, project.timeline.textTracks[0].id);
    const int lowerY = laneMiddleY(view, project.timeline.textTracks[1].id);
    const int creditsX = int(view.scale().viewX(credits.timelineStart + 2));
    sendMouse(lanes, QEvent::MouseMove, QPoint(creditsX, titlesY), Qt::NoButton);
    sendMouse(lanes, QEvent::MouseButtonPress, QPoint(creditsX, titlesY), Qt::LeftButton);
    sendMouse(lanes, QEvent::MouseMove, QPoint(creditsX + 10, titlesY + 20), Qt::LeftButton);
    sendMouse(lanes, QEvent::MouseMove, QPoint(creditsX + 60, lowerY), Qt::LeftButton);
    shoot("textlanes-move.png");
    view.lanes()->gestures().cancel();

    // A leading trim of the selected opening title half-way: its right end stays, keyframes keep
    // their place on the timeline.
    const int openingLeft = int(view.scale().viewX(opening.timelineStart));
    sendMouse(lanes, QEvent::MouseMove, QPoint(openingLeft + 2, titlesY), Qt::NoButton);
    sendMouse(lanes, QEvent::MouseButtonPress, QPoint(openingLeft + 2, titlesY), Qt::LeftButton);
    sendMouse(lanes, QEvent::MouseMove, QPoint(openingLeft + 20, titlesY), Qt::LeftButton);
    sendMouse(lanes, QEvent::MouseMove, QPoint(openingLeft + 110, titlesY), Qt::LeftButton);
    shoot("textlanes-trim.png");
    view.lanes()->gestures().cancel();

    // The adjustment header renaming its track.
    if (auto* header = qobject_cast<AdjustmentTrackHeaderView*>(
            view.headerColumn()->rowHeaderOf(project.timeline.adjustmentTracks[0].id))) {
        header->startRename();
        header->nameField()->setText(QStringLiteral("Warm evening"));
    }
    shoot("textlanes-rename.png");
    return ok ? 0 : 1;
}
