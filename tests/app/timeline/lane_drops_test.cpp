// Drops on the lane area with real drag events and drag data on the panel: media files (made with
// ffmpeg and sox) on a lane, on the new-track zones and on the empty area, web URLs, a locked
// lane, effects, presets and transitions near and away from a cut, a file manager's drag that
// also carries text, and several files placed one after another.
#include "TimelineViewTestSupport.h"

#include "support/MediaFixtures.h"
#include "timeline/frame/MediaDrops.h"
#include "timeline/lanes/LaneDrops.h"
#include "timeline/lanes/LaneEditing.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QMimeData>

#include <algorithm>

namespace cutova::testing {
namespace {

// Fixture rows at zoom 1: text 20-80; V1 80-140 (clips 0-4, 5-9: one cut at 400 px); V2 144-244;
// adjustment 248-308; A1 309-369; A2 373-433; bottom padding 437-457; below it the empty area.
constexpr int kDropV1 = 110;
constexpr int kDropV2 = 194;
constexpr int kDropA2 = 400;
constexpr int kDropEmpty = 520;

QUrl file(const QString& path) {
    return QUrl::fromLocalFile(path);
}

std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

std::unique_ptr<QMimeData> text(const QString& payload) {
    auto data = std::make_unique<QMimeData>();
    data->setText(payload);
    return data;
}

class LaneDropTest : public TimelineViewTest {
  protected:
    // The panel tall enough to show the empty area, its importer counted.
    TimelineView& showTall() {
        TimelineView& view = showPanel(900, 800);
        drops().setMediaReferenceMaker([this](const QUrl& url, auto completion) {
            ++imports;
            defaultMediaReferenceMaker()(url, [this, completion](Result<MediaReference> made) {
                ++importsDone;
                completion(std::move(made));
            });
        });
        return view;
    }
    LaneDrops& drops() { return view_->lanes()->editing().drops(); }
    QWidget* lanes() { return view_->lanes()->viewport(); }

    // Enter and move to the point: whether the point takes the drag.
    bool hover(const QMimeData& data, QPoint at) {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(lanes(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(lanes(), &move);
        return move.isAccepted();
    }
    // A whole drag ending in a drop at the point: whether the drop was taken.
    bool dropAt(const QMimeData& data, QPointF at) {
        hover(data, at.toPoint());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(lanes(), &drop);
        return drop.isAccepted();
    }
    void waitForImports(int count) { QTRY_COMPARE_WITH_TIMEOUT(importsDone, count, 20000); }

    int imports = 0;
    int importsDone = 0;
};

TEST(NewTrackDropY, NinetyPixelsBelowTheLastLaneOfTheKind) {
    Timeline timeline;
    timeline.textTracks.push_back(TextTrack(QStringLiteral("T"), {}));
    timeline.videoTracks = {Track(QStringLiteral("V1"), TrackType::video), Track(QStringLiteral("V2"), TrackType::video)};
    timeline.audioTracks = {Track(QStringLiteral("A1"), TrackType::audio)};
    const TrackHeights heights{{timeline.videoTracks[1].id, 100}};
    EXPECT_EQ(newTrackDropY(timeline, heights, TrackType::video), 310);
    EXPECT_EQ(newTrackDropY(timeline, heights, TrackType::audio), 371);
    timeline.videoTracks.clear();
    timeline.textTracks.push_back(TextTrack(QStringLiteral("T2"), {}));
    EXPECT_EQ(newTrackDropY(timeline, heights, TrackType::video), 210);
}

TEST(NearestCut, TheEarlierOfTwoEquallyNearCutsWins) {
    const Track track = trackOf("V", TrackType::video, clipsAt({{0, 1}, {1, 1.24}, {1.24, 3}}));
    struct Case {
        double x;
        double cutX;
        int clip;
        double distance;
    };
    for (const Case& c : {Case{112, 100, 1, 12}, Case{113, 124, 2, 11}, Case{0, 100, 1, 100}}) {
        SCOPED_TRACE(c.x);
        const auto cut = nearestCut(track, c.x, 1);
        ASSERT_TRUE(cut);
        EXPECT_DOUBLE_EQ(cut->x, c.cutX);
        EXPECT_EQ(cut->clipID, track.clips[std::size_t(c.clip)].id);
        EXPECT_NEAR(cut->distance, c.distance, 1e-9);
    }
    EXPECT_FALSE(nearestCut(trackOf("V", TrackType::video, clipsAt({{0, 1}})), 100, 1));
}

TEST_F(LaneDropTest, MediaOnALaneFitsTheTrackAndKnownFilesAreNotImportedAgain) {
    const Project& project = openFixture();
    showTall();
    const Uuid v2 = project.timeline.videoTracks[1].id;
    const Uuid v1 = project.timeline.videoTracks[0].id;

    auto video = urls({file(test::toneVideo())});
    EXPECT_TRUE(hover(*video, {700, kDropV2}));
    EXPECT_EQ(drops().mediaTargetTrackID(), v2) << "the lane shows its dashed frame";
    EXPECT_TRUE(dropAt(*video, {700, kDropV2}));
    EXPECT_FALSE(drops().mediaTargetTrackID());
    waitForImports(1);
    EXPECT_EQ(app().mediaReferences->size(), 1u);
    ASSERT_EQ(timeline().videoTracks[1].clips.size(), 2u);
    expectSpans(timeline().videoTracks[1].clips, {{2, 6}, {7, 10}});

    // The same file again, now in the library: placed without the importer.
    EXPECT_TRUE(dropAt(*video, {1000, kDropV1}));
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(timeline().videoTracks[0].clips.size(), 3u);

    // A new sound on a video lane: ignored, and it stays out of the library, named in a toast.
    app().toastMessage = std::nullopt;
    EXPECT_TRUE(dropAt(*urls({file(test::stereoTone())}), {1400, kDropV1}));
    waitForImports(2);
    EXPECT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(timeline().videoTracks[0].clips.size(), 3u);
    ASSERT_TRUE(app().toastMessage.get());
    EXPECT_TRUE(app().toastMessage->value().startsWith(QStringLiteral("Not imported: ")));
    EXPECT_TRUE(app().toastMessage->value().contains(QFileInfo(test::stereoTone()).fileName()));
    app().toastMessage = std::nullopt;

    // An image on a video lane is placed.
    EXPECT_TRUE(dropAt(*urls({file(test::stillPng())}), {1400, kDropV1}));
    waitForImports(3);
    EXPECT_EQ(timeline().videoTracks[0].clips.size(), 4u);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Clip", "Add Clip", "Add Clip"}));
    EXPECT_EQ(TimelineViewModel::locateClip(timeline().videoTracks[0].clips.back().id, timeline())->trackIndex, 0u);
    (void)v1;
}

// The spans of a track's clips in time order.
Spans spansInTime(const ClipList& clips) {
    Spans spans = spansOf(clips);
    std::sort(spans.begin(), spans.end());
    return spans;
}

TEST_F(LaneDropTest, ADropRemovesTheClipsItCoversAndWithTheMagnetGoesInBetween) {
    struct Case {
        const char* name;
        bool magnet;
        double x;
        Spans expected;
    };
    // V1 (the only lane, 20-80 px) holds 0-1, 1-2, 2-3, 3-4 and 4-6; the dropped video lasts 3 s.
    const Case cases[] = {
        {"over two clips and into a third", false, 150, {{0, 1}, {1, 1.5}, {1.5, 4.5}, {4.5, 6}}},
        {"a sliver of 0.05 s left of a clip is removed", false, 205, {{0, 1}, {1, 2}, {2.05, 5.05}, {5.05, 6}}},
        {"with the magnet, between the clips nearest the pointer", true, 140,
         {{0, 1}, {1, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project before =
            open(projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 6}}))}));
        app().isMagnetEnabled = c.magnet;
        app().isSnappingEnabled = false;
        showTall();
        EXPECT_TRUE(dropAt(*urls({file(test::toneVideo())}), {c.x, 50}));
        QTRY_COMPARE_WITH_TIMEOUT(history().undoStack().size(), 1u, 20000);
        const Spans spans = spansInTime(timeline().videoTracks[0].clips);
        ASSERT_EQ(spans.size(), c.expected.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].first, c.expected[i].first, 1e-6) << i;
            EXPECT_NEAR(spans[i].second, c.expected[i].second, 1e-6) << i;
        }
        app().undoLastEdit();
        EXPECT_TRUE(current().timeline == before.timeline) << "one undo step takes the drop back whole";
        EXPECT_EQ(history().redoStack().back().actionName, QStringLiteral("Add Clip"));
    }
}

TEST_F(LaneDropTest, SeveralFilesArePlacedOneAfterAnotherEachItsOwnStep) {
    openFixture();
    showTall();
    auto three = urls({file(test::stereoTone(440)), file(test::stereoTone(880)), file(test::stereoTone(220, 2.0))});
    EXPECT_TRUE(dropAt(*three, {100, kDropA2}));
    waitForImports(3);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Clip", "Add Clip", "Add Clip"}));
    expectSpans(timeline().audioTracks[1].clips, {{1, 4}, {4, 7}, {7, 9}});
    EXPECT_EQ(app().mediaReferences->size(), 3u);
}

// Files that cannot be imported, dropped among media on a lane, a new-track zone or the empty
// area, are each named with the reason in one toast; the media among them are placed.
TEST_F(LaneDropTest, FilesThatCannotBeImportedAreNamedWhereverTheyAreDropped) {
    QTemporaryDir folder;
    const QString notes = folder.filePath(QStringLiteral("notes.txt"));
    const QString broken = folder.filePath(QStringLiteral("broken.mp4"));
    for (const QString& path : {notes, broken}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie\n");
    }
    struct Case {
        const char* where;
        std::function<QPointF(TimelineView&)> at;
    };
    const auto zone = [](TimelineView& view) {
        for (const LaneRow& row : view.laneLayout().rows)
            if (row.kind == LaneRowKind::videoDropZone && row.height > 0) return QPointF(300, row.y + row.height / 2);
        return QPointF(300, kDropEmpty);
    };
    const Case cases[] = {{"a lane", [](TimelineView&) { return QPointF(1400, kDropV1); }},
                          {"the empty area", [](TimelineView&) { return QPointF(300, kDropEmpty); }},
                          {"a new-track zone", zone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        openFixture();
        TimelineView& view = showTall();
        imports = importsDone = 0;
        app().toastMessage = std::nullopt;
        auto three = urls({file(notes), file(test::toneVideo()), file(broken)});
        hover(*three, QPoint(300, kDropEmpty + 40)); // opens the zones
        EXPECT_TRUE(dropAt(*three, c.at(view)));
        waitForImports(3);
        ASSERT_TRUE(app().toastMessage.get());
        const QString said = app().toastMessage->value();
        EXPECT_TRUE(said.startsWith(QStringLiteral("Not imported: "))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("notes.txt"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("broken.mp4"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QFileInfo(test::toneVideo()).fileName())) << said.toStdString();
        EXPECT_EQ(app().mediaReferences->size(), 1u) << "the movie is imported";
        EXPECT_EQ(actionNames(), std::vector<QString>{"Add Clip"});
    }
}

TEST_F(LaneDropTest, TheEmptyAreaOpensTheZonesAndMakesNewTracks) {
    openFixture();
    TimelineView& view = showTall();
    // The centre of an open row of the kind.
    auto openRow = [&](LaneRowKind kind) -> std::optional<QPointF> {
        for (const LaneRow& row : view.laneLayout().rows)
            if (row.kind == kind && row.height > 0) return QPointF(300, row.y + row.height / 2);
        return std::nullopt;
    };
    auto hasRow = [&](LaneRowKind kind) { return openRow(kind).has_value(); };

    // A sound over the empty area opens the "+ Video Track" zone (no kind is known from outside
    // the media browser); moving onto the zone keeps it open; a sound dropped there joins the
    // library and makes no clip.
    auto sound = urls({file(test::stereoTone())});
    EXPECT_TRUE(hover(*sound, {300, kDropEmpty + 40}));
    EXPECT_TRUE(drops().isHoveringEmptyArea());
    ASSERT_TRUE(hasRow(LaneRowKind::videoDropZone));
    const QPoint onZone = openRow(LaneRowKind::videoDropZone)->toPoint();
    EXPECT_TRUE(hover(*sound, onZone));
    EXPECT_TRUE(hasRow(LaneRowKind::videoDropZone));
    EXPECT_TRUE(dropAt(*sound, onZone));
    waitForImports(1);
    EXPECT_EQ(app().mediaReferences->size(), 1u);
    EXPECT_EQ(timeline().videoTracks.size(), 2u);
    EXPECT_EQ(timeline().audioTracks.size(), 2u);
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_FALSE(hasRow(LaneRowKind::videoDropZone)) << "the drop closes the zones";

    // An image on the empty area: a new video track with the clip at the drop time.
    EXPECT_TRUE(dropAt(*urls({file(test::stillPng())}), {250, kDropEmpty}));
    waitForImports(2);
    ASSERT_EQ(timeline().videoTracks.size(), 3u);
    expectSpans(timeline().videoTracks[2].clips, {{2.5, 7.5}});

    // The media browser's sound opens the "+ Audio Track" zone; dropped there it makes a new
    // audio track.
    app().draggingMediaType = MediaType::audio;
    EXPECT_TRUE(hover(*sound, {300, kDropEmpty + 60}));
    ASSERT_TRUE(hasRow(LaneRowKind::audioDropZone));
    EXPECT_FALSE(hasRow(LaneRowKind::videoDropZone));
    const QPointF onAudioZone(100, openRow(LaneRowKind::audioDropZone)->y());
    const std::size_t audioTracks = timeline().audioTracks.size(); // empty trailing tracks are gone by now
    EXPECT_TRUE(dropAt(*sound, onAudioZone));
    EXPECT_FALSE(app().draggingMediaType.get());
    ASSERT_EQ(timeline().audioTracks.size(), audioTracks + 1);
    expectSpans(timeline().audioTracks.back().clips, {{1, 4}});
    EXPECT_EQ(imports, 2) << "the sound was in the library already";

    // Leaving the lanes closes the zones.
    EXPECT_TRUE(hover(*sound, {300, kDropEmpty + 40}));
    EXPECT_TRUE(hasRow(LaneRowKind::videoDropZone));
    QDragLeaveEvent leave;
    QApplication::sendEvent(lanes(), &leave);
    EXPECT_FALSE(hasRow(LaneRowKind::videoDropZone));
}

TEST_F(LaneDropTest, AWebURLIsTakenAndChangesNothing) {
    const Project before = openFixture();
    showTall();
    auto web = urls({QUrl(QStringLiteral("https://example.com/clip.mp4"))});
    for (const QPoint at : {QPoint(100, kDropV1), QPoint(100, kDropEmpty)}) {
        EXPECT_TRUE(dropAt(*web, at));
    }
    EXPECT_EQ(imports, 0);
    EXPECT_TRUE(current() == before);
}

TEST_F(LaneDropTest, ALockedLaneRefusesEveryDrop) {
    const Project& project = openFixture();
    engine().toggleTrackLock(project.timeline.videoTracks[0].id);
    const Project before = current();
    showTall();
    const std::vector<std::unique_ptr<QMimeData>> payloads = [] {
        std::vector<std::unique_ptr<QMimeData>> list;
        list.push_back(urls({file(test::stillPng())}));
        list.push_back(text(QStringLiteral("crossDissolve")));
        list.push_back(text(QStringLiteral("effect:brightness")));
        list.push_back(urls({QUrl(QStringLiteral("https://example.com/a.png"))}));
        return list;
    }();
    for (const auto& data : payloads) {
        SCOPED_TRACE((data->hasUrls() ? data->urls().front().toString() : data->text()).toStdString());
        EXPECT_FALSE(hover(*data, {405, kDropV1}));
        EXPECT_FALSE(drops().mediaTargetTrackID());
        EXPECT_FALSE(drops().transitionMarker());
        EXPECT_FALSE(drops().effectTargetClipID());
        EXPECT_FALSE(dropAt(*data, {405, kDropV1}));
    }
    EXPECT_EQ(imports, 0);
    EXPECT_TRUE(current() == before);
}

TEST_F(LaneDropTest, TextGoesToTheCutWithinTwelvePixelsElseToTheClip) {
    const Project& project = openFixture();
    showTall();
    const Uuid v1 = project.timeline.videoTracks[0].id;
    const Uuid first = project.timeline.videoTracks[0].clips[0].id;
    const Uuid second = project.timeline.videoTracks[0].clips[1].id;
    const QString preset = EffectPresetRegistry::shared().presets().front().id;

    // 12.5 px past the cut, over the gap: refused, nothing shown.
    auto transition = text(QStringLiteral("crossDissolve"));
    EXPECT_FALSE(dropAt(*transition, {412.5, kDropV1}));
    EXPECT_TRUE(history().undoStack().empty());

    // Exactly 12 px: the marker stands on the cut and the transition goes to the later clip.
    EXPECT_TRUE(hover(*transition, {412, kDropV1}));
    ASSERT_TRUE(drops().transitionMarker());
    EXPECT_EQ(*drops().transitionMarker(), std::pair(v1, 400.0));
    EXPECT_TRUE(dropAt(*transition, {412, kDropV1}));
    EXPECT_FALSE(drops().transitionMarker());
    ASSERT_TRUE(currentClip(second).inTransition);
    EXPECT_EQ(currentClip(second).inTransition->type, TransitionType::crossDissolve);
    EXPECT_EQ(actionNames().back(), QStringLiteral("Add Transition"));

    // An effect near the cut takes the transition path: taken, nothing changes.
    const std::size_t steps = history().undoStack().size();
    EXPECT_TRUE(dropAt(*text(QStringLiteral("effect:brightness")), {395, kDropV1}));
    EXPECT_EQ(history().undoStack().size(), steps);

    // Away from the cut, effects and presets reach the clip under the pointer.
    EXPECT_TRUE(hover(*text(QStringLiteral("effect:brightness")), {150, kDropV1}));
    EXPECT_EQ(drops().effectTargetClipID(), first);
    const std::size_t effectsBefore = currentClip(first).effects.size();
    EXPECT_TRUE(dropAt(*text(QStringLiteral("effect:brightness")), {150, kDropV1}));
    EXPECT_EQ(actionNames().back(), QStringLiteral("Add Effect"));
    EXPECT_EQ(currentClip(first).effects.size(), effectsBefore + 1);
    EXPECT_TRUE(dropAt(*text(QStringLiteral("preset:") + preset), {150, kDropV1}));
    EXPECT_EQ(actionNames().back(), QStringLiteral("Apply Effect Preset"));
    const std::size_t taken = history().undoStack().size();
    for (const QString& unknown : {QStringLiteral("preset:noSuchPreset"), QStringLiteral("effect:noSuchEffect"),
                                   QStringLiteral("hello")})
        EXPECT_TRUE(dropAt(*text(unknown), {150, kDropV1})) << unknown.toStdString();
    EXPECT_EQ(history().undoStack().size(), taken);
}

TEST_F(LaneDropTest, AFileFromAFileManagerIsMediaEvenWithItsPathAsText) {
    const Project& project = openFixture();
    showTall();
    const QString still = test::stillPng();
    auto data = urls({file(still)});
    data->setText(still);
    EXPECT_TRUE(hover(*data, {150, kDropV1}));
    EXPECT_FALSE(drops().effectTargetClipID());
    EXPECT_EQ(drops().mediaTargetTrackID(), project.timeline.videoTracks[0].id);
    EXPECT_TRUE(dropAt(*data, {150, kDropV1}));
    waitForImports(1);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Add Clip"});
    EXPECT_EQ(timeline().videoTracks[0].clips.size(), 3u);
}

} // namespace
} // namespace cutova::testing
