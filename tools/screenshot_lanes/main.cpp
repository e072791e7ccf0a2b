// Pictures of clips on the timeline's lanes for a person to check: video clips with filmstrips and
// their audio strips, audio clips with waveforms, beat ticks, a muted clip and a grouped pair; a
// trailing trim in progress; the razor's cut line; each keyframe editor drawn on a clip (the
// volume line with keyframes, the speed curve, the effect keyframe band) with a selected keyframe;
// and an adjustment lane with a selected layer carrying two effects and a disabled one.
// It runs the real panel over a real app state on a private data folder; filmstrip frames and
// waveform peaks are drawn here instead of read from media, and the composition builder builds
// nothing.
//
//   screenshot_lanes <output folder>      (scripts/screenshots runs it under Xvfb)
#include "ScreenshotHarness.h"

#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TimelineView.h"
#include "timeline/lanes/ClipEditing.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QPainter>

#include <cmath>
#include <cstdio>

namespace {

using namespace cutova;

// A 160 x 90 frame: a sky-to-ground gradient in the scene's hue with a sun moving across.
QImage frame(int scene, int index) {
    QImage image(160, 90, QImage::Format_RGB32);
    QPainter p(&image);
    const int hue = (scene * 70 + 200) % 360;
    QLinearGradient sky(0, 0, 0, 90);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 230));
    sky.setColorAt(0.6, QColor::fromHsv((hue + 30) % 360, 90, 160));
    sky.setColorAt(0.61, QColor::fromHsv((hue + 150) % 360, 140, 90));
    sky.setColorAt(1, QColor::fromHsv((hue + 150) % 360, 160, 50));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 236, 170));
    p.drawEllipse(QPointF(20 + (index * 23) % 130, 28 + 6 * std::sin(index)), 9, 9);
    return image;
}

std::vector<float> samplesFor(int seed, int count) {
    std::vector<float> samples(std::size_t(count), 0.f);
    for (int i = 0; i < count; ++i)
        samples[std::size_t(i)] =
            float(0.2 + 0.6 * std::abs(std::sin(i * 0.11 + seed)) * (0.5 + 0.5 * std::sin(i * 0.017 + seed)));
    return samples;
}

Project fixture() {
    Project project(QStringLiteral("Lanes Fixture"), ProjectSettings{});
    Timeline& t = project.timeline;
    t = Timeline();
    Track& main = t.addVideoTrack();
    const MediaReference beach = fixtureMedia("beach.mov", MediaType::video, 30);
    const MediaReference city = fixtureMedia("city-night.mov", MediaType::video, 30);
    const MediaReference forest = fixtureMedia("forest.mp4", MediaType::video, 30);
    main.clips = {fixtureClip(beach, 0, 5, 2), fixtureClip(city, 5, 4.5), fixtureClip(forest, 9.5, 6)};
    // The city clip: a speed ramp and an effect with keyframes.
    main.clips[1].speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(1.5, 2.5, EasingMode::easeInOut),
                                    SpeedKeyframe(4.5, 0.6, EasingMode::linear)};
    Effect blur(EffectType::gaussianBlur);
    blur.keyframes[QStringLiteral("radius")] = {PropertyKeyframe(0.5, 0, EasingMode::linear),
                                                PropertyKeyframe(2.5, 8, EasingMode::easeIn),
                                                PropertyKeyframe(4, 2, EasingMode::linear)};
    main.clips[1].effects = {blur};
    main.clips[2].color = TimelineColor::purple;
    main.clips[2].beatMarkers = {};
    for (int i = 0; i < 24; ++i)
        main.clips[2].beatMarkers.push_back(BeatMarker(0.25 + i * 0.25, i % 4 == 0 ? BeatStrength::strong : BeatStrength::weak));
    Track& broll = t.addVideoTrack();
    broll.clips = {fixtureClip(fixtureMedia("drone.mov", MediaType::video, 20), 3, 4), fixtureClip(fixtureMedia("drone.mov", MediaType::video, 20), 8, 3, 6)};
    broll.clips[0].label = QStringLiteral("Drone shot");
    broll.clips[0].isAudioMuted = true;
    const Uuid group = QUuid::createUuid();
    broll.clips[1].groupID = group;

    AdjustmentTrack& grade = t.addAdjustmentTrack();
    grade.name = QStringLiteral("Adjustment 1");
    grade.layers.push_back(AdjustmentLayer(1, 6, {Effect(EffectType::temperature), Effect(EffectType::vignette)},
                                           QStringLiteral("Warm grade")));
    grade.layers.push_back(AdjustmentLayer(8.5, 4, {}, QStringLiteral("Night look"), std::nullopt, false));

    Track& music = t.addAudioTrack();
    music.clips = {fixtureClip(fixtureMedia("music.m4a", MediaType::audio, 60), 0, 15.5)};
    for (int i = 0; i < 30; ++i)
        music.clips[0].beatMarkers.push_back(BeatMarker(0.5 * i, i % 4 == 0 ? BeatStrength::strong : BeatStrength::weak));
    music.clips[0].volumeKeyframes = {VolumeKeyframe(0, 0.4, EasingMode::easeOut), VolumeKeyframe(3, 1.2, EasingMode::linear),
                                      VolumeKeyframe(6.8, 1.5, EasingMode::linear), VolumeKeyframe(11, 1.2, EasingMode::easeIn), VolumeKeyframe(15.5, 0.2, EasingMode::linear)};
    Track& voice = t.addAudioTrack();
    voice.clips = {fixtureClip(fixtureMedia("voice-over.wav", MediaType::audio, 20), 1.5, 6), fixtureClip(fixtureMedia("voice-2.wav", MediaType::audio, 20), 8.5, 4)};
    voice.clips[0].volume = 0.6;
    voice.clips[1].groupID = group;
    return project;
}

} // namespace

int main(int argc, char** argv) {
    ScreenshotHarness harness(argc, argv, "screenshot_lanes", 150);
    if (!harness.isReady()) return 2;
    ScreenshotEngine timelineEngine;
    AppState& appState = timelineEngine.appState;
    TimelineViewModel& engine = timelineEngine.engine;

    appState.adoptNewProject(fixture());
    const Project& project = *appState.currentProject.get();
    engine.setTrackHeight(90, project.timeline.videoTracks[0].id);
    engine.setTrackHeight(70, project.timeline.audioTracks[0].id);
    std::unordered_map<Uuid, std::vector<QImage>> thumbs;
    std::unordered_map<Uuid, std::vector<float>> waves;
    int seed = 0;
    for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips) {
                ++seed;
                waves[clip.id] = samplesFor(seed, int(clip.timelineDuration() * 50));
                if (track.type == TrackType::video) {
                    std::vector<QImage> strip;
                    for (int i = 0; i < std::max(1, int(clip.timelineDuration() / 2)); ++i)
                        strip.push_back(frame(seed, i));
                    thumbs[clip.id] = std::move(strip);
                }
            }
    appState.setCurrentTime(6.3);

    TimelineView view(engine, appState);
    view.resize(1280, 540);
    view.show();
    settle(300);
    engine.thumbnailCache = thumbs;
    engine.waveformCache = waves;
    ClipEditor* editor = view.lanes()->findChild<ClipEditor*>();
    QWidget* lanes = view.lanes()->viewport();
    bool ok = true;
    auto shoot = [&](const char* name) { ok = harness.save(&view, QString::fromLatin1(name)) && ok; };

    // Clips at zoom 0.8: filmstrips, waveforms, beat ticks, the muted badge, group stripes; the
    // city clip selected with its ramp and effect keyframes, the music's volume automation.
    appState.zoomLevel = 0.8;
    const Clip& city = project.timeline.videoTracks[0].clips[1];
    appState.selectedClipIDs = UuidSet{city.id};
    appState.selectedAdjustmentLayerID = project.timeline.adjustmentTracks[0].layers[0].id;
    editor->state().selectedSpeedKeyframe = KeyframeSelection{city.id, city.speedKeyframes[1].id};
    shoot("lanes-clips.png");

    // A trailing trim of the first clip half-way through: the clip narrows, the playhead waits.
    const int mainY = laneMiddleY(view, project.timeline.videoTracks[0].id);
    const double firstEnd = view.scale().viewX(project.timeline.videoTracks[0].clips[0].timelineEnd());
    sendMouse(lanes, QEvent::MouseMove, QPoint(int(firstEnd) - 3, mainY), Qt::NoButton);
    sendMouse(lanes, QEvent::MouseButtonPress, QPoint(int(firstEnd) - 3, mainY), Qt::LeftButton);
    sendMouse(lanes, QEvent::MouseMove, QPoint(int(firstEnd) - 60, mainY), Qt::LeftButton);
    sendMouse(lanes, QEvent::MouseMove, QPoint(int(firstEnd) - 120, mainY), Qt::LeftButton);
    shoot("lanes-trim.png");
    view.lanes()->gestures().cancel();

    // The keyframe editors up close at zoom 3: the speed curve and effect band of the city clip,
    // the music's volume line with a selected node.
    appState.zoomLevel = 3;
    view.lanes()->scrollToX(view.scale().contentX(4.6));
    const Clip& music = project.timeline.audioTracks[0].clips[0];
    editor->state().selectedVolumeKeyframe = KeyframeSelection{music.id, music.volumeKeyframes[2].id};
    editor->state().selectedPropertyKeyframe =
        KeyframeSelection{city.id, city.effects[0].keyframes.at(QStringLiteral("radius"))[1].id};
    appState.selectedClipIDs = UuidSet{city.id, music.id};
    shoot("lanes-keyframes.png");

    // A beat detection under way on the music: its ring fills as the analysis goes (here 40 %).
    engine.beatDetectionInProgress.set(UuidSet{music.id});
    engine.beatDetectionProgress.set({{music.id, 0.4}});
    shoot("lanes-beat-progress.png");
    engine.beatDetectionInProgress.set(UuidSet{});
    engine.beatDetectionProgress.set({});

    // The razor over the forest clip: the yellow cut line under the pointer.
    appState.zoomLevel = 0.8;
    view.lanes()->scrollToX(0);
    appState.selectedClipIDs = UuidSet{};
    appState.currentTool = TimelineTool::razor;
    settle(50);
    sendMouse(lanes, QEvent::MouseMove, QPoint(int(view.scale().viewX(12.2)), mainY), Qt::NoButton);
    shoot("lanes-razor.png");
    return ok ? 0 : 1;
}
