// The clip context menu: its items for each kind of clip (read without popping it up), the target
// set of its commands (the selection when the clicked clip is in it, else that clip alone), a real
// secondary click on a lane, and "Replace Media File..." through a scripted panel and importer.
#include "MenuTestSupport.h"
#include "TimelineViewTestSupport.h"

#include "timeline/lanes/ClipContextMenu.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace cutova::testing {
namespace {



// Each expected menu is one shared head and tail around a middle that varies with the clip, with
// "-" for a separator. The tests reach a menu in two ways: menuFor fills a QMenu straight from a
// hand-made context and needs no panel on screen, while menuAt and the context menu event start
// from a viewport point and need showPanel first. Triggering an entry then edits the open project
// through the engine, and the tests read the result back from the timeline, the undo stack and the
// app state.
const std::vector<QString> kHead = {"Split at Playhead", "-", "Copy", "Cut", "Duplicate", "-", "Delete", "Ripple Delete", "-"};
const std::vector<QString> kTail = {"-", "Replace Media File...", "-", "Clip Color"};

// The head ends with a separator and the tail starts with one, and nothing merges them. An empty
// middle, as for an image, therefore gives 9 + 4 = 13 entries with two separators side by side, so
// the comparison pins the raw list of actions.
std::vector<QString> framed(std::vector<QString> middle) {
    std::vector<QString> all = kHead;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), kTail.begin(), kTail.end());
    return all;
}

// Tests call openTracks or open before anything that reads the timeline, and pointOn also needs
// the panel laid out. The helpers read the current timeline on each call, so they follow edits
// made in between.
class ClipMenuTest : public TimelineViewTest {
  protected:
    // V1: one clip 0-4 (video); V2: clips 0-2 and 2-6 (the second with a transition); A1: one
    // sound clip 0-8.
    void openTracks() {
        Track v2 = trackOf("V2", TrackType::video, clipsAt({{0, 2}, {2, 6}}));
        // The transition goes on the clip starting at 2, where the one before it ends, so this
        // clip has both a neighbour and a transition to remove.
        v2.clips[1].inTransition = Transition(TransitionType::crossDissolve, 0.5);
        open(projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 4}})), v2},
                         {trackOf("A1", TrackType::audio, clipsAt({{0, 8}}, MediaType::audio))}));
    }
    // The reference points into the live timeline, so an edit may change it or leave it dangling;
    // the tests that use it copy the clip at once.
    Clip& v1Clip() { return const_cast<Clip&>(timeline().videoTracks[0].clips[0]); }
    // The default time of 1 falls inside V1's 0-4 clip. The caller owns the menu: used as a
    // temporary it lasts until the end of the statement, long enough to trigger an action, but an
    // action kept for later needs the menu held in a variable.
    std::unique_ptr<QMenu> menuFor(const Clip& clip, TrackType type, UuidSet selection = {}, double time = 1) {
        auto menu = std::make_unique<QMenu>();
        addClipMenuItems(*menu, ClipMenuContext{clip, type, std::move(selection), time}, engine());
        return menu;
    }
    // The viewport point over the middle of a clip.
    QPoint pointOn(const Uuid& clipID) {
        // The clip must be in the open timeline, since the result is dereferenced straight away.
        const auto location = *TimelineViewModel::locateClip(clipID, timeline());
        const auto& tracks = location.isAudio ? timeline().audioTracks : timeline().videoTracks;
        const Track& track = tracks[location.trackIndex];
        const Clip& clip = track.clips[location.clipIndex];
        const LaneRow* lane = view_->laneLayout().laneOf(track.id);
        // The middle keeps the point away from both edges: for the 2-6 clip it is (2 + 6) / 2 = 4
        // s, turned into a horizontal position.
        const double x = view_->scale().viewX((clip.timelineStart + clip.timelineEnd()) / 2);
        // The lane's y does not account for vertical scrolling, so the offset is taken off here.
        return QPoint(int(x), int(lane->y + lane->height / 2 - view_->lanes()->verticalOffset()));
    }
};

TEST_F(ClipMenuTest, ItemsFollowTheKindOfClip) {
    openTracks();
    // The variants below are local copies that never enter the project, so the menu has to read
    // detached audio, media type, beats and effects from the clip it is handed.
    const Clip video = v1Clip();
    Clip detached = video;
    detached.audioDetached = true;
    Clip image = video;
    image.mediaReference = media(MediaType::image, 5);
    const Clip sound = timeline().audioTracks[0].clips[0];
    Clip withBeats = sound;
    // One default marker is enough to turn "Detect Beats" into "Re-detect Beats" and add "Clear
    // Beats".
    withBeats.beatMarkers.push_back(BeatMarker{});
    Clip transformsOnly = video;
    // Scale and opacity alone must not bring up "Copy Effects"; in the next variant a single
    // brightness effect beside scale does.
    transformsOnly.effects = {Effect(EffectType::scale), Effect(EffectType::opacity)};
    Clip blurred = video;
    blurred.effects = {Effect(EffectType::scale), Effect(EffectType::brightness)};
    const Clip second = timeline().videoTracks[1].clips[1]; // on a two-clip track, with a transition

    struct Case {
        const char* name;
        Clip clip;
        TrackType type;
        std::vector<QString> expected;
    };
    const Case cases[] = {
        {"video on a video track", video, TrackType::video,
         framed({"Detach Audio", "-", "Mute Audio", "-", "Detect Beats", "-"})},
        {"detached video", detached, TrackType::video, framed({"Reattach Audio", "-"})},
        {"image", image, TrackType::video, framed({})},
        {"sound on a sound track", sound, TrackType::audio, framed({"Mute Audio", "-", "Detect Beats", "-"})},
        {"sound with beats", withBeats, TrackType::audio,
         framed({"Mute Audio", "-", "Re-detect Beats", "Clear Beats", "-"})},
        {"transform effects only", transformsOnly, TrackType::video,
         framed({"Detach Audio", "-", "Mute Audio", "-", "Detect Beats", "-"})},
        {"a copyable effect", blurred, TrackType::video,
         framed({"Detach Audio", "-", "Mute Audio", "-", "Detect Beats", "-", "Copy Effects", "-"})},
        {"a clip with a neighbour and a transition", second, TrackType::video,
         framed({"Detach Audio", "-", "Mute Audio", "-", "Detect Beats", "-", "Add Transition", "Remove Transition"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuEntries(*menuFor(c.clip, c.type)), c.expected);
    }

    // The transition submenu lists the 25 kinds in order, with their names.
    auto menu = menuFor(second, TrackType::video);
    QMenu* transitions = menuEntry(*menu, "Add Transition")->menu();
    ASSERT_NE(transitions, nullptr);
    const auto kinds = menuEntries(*transitions);
    // The size is asserted before the entries are indexed; a new transition kind changes this
    // count, and the last name too if it is appended.
    ASSERT_EQ(kinds.size(), 25u);
    EXPECT_EQ(kinds.front(), "Cross Dissolve");
    EXPECT_EQ(kinds[1], "Fade to Black");
    EXPECT_EQ(kinds.back(), displayName(TransitionType::bars));
    // With effects on the clipboard, "Paste Effects" joins.
    engine().copyEffectsToClipboard(second.id); // nothing copyable: the clipboard stays empty
    EXPECT_EQ(menuEntry(*menuFor(video, TrackType::video), "Paste Effects"), nullptr);
    // The engine looks up the effects to copy by clip id, so the clip with brightness has to be in
    // the open project first.
    open(projectWith({trackOf("V1", TrackType::video, {blurred})}));
    engine().copyEffectsToClipboard(blurred.id);
    ASSERT_TRUE(engine().hasCopiedEffects());
    // The target clip has no effects of its own: the filled clipboard is what makes the entry
    // appear.
    EXPECT_NE(menuEntry(*menuFor(video, TrackType::video), "Paste Effects"), nullptr);
}

TEST_F(ClipMenuTest, SplitNeedsAHundredthOfASecondInsideTheClip) {
    openTracks();
    const Clip clip = timeline().videoTracks[1].clips[1]; // 2 ... 6
    // For the 2-6 clip, a time exactly 0.01 s from either edge is still refused and 0.02 s is
    // accepted; 1 and 7 lie outside it altogether.
    const std::pair<double, bool> cases[] = {{2.01, false}, {2.02, true}, {4, true}, {5.98, true}, {5.99, false},
                                             {1, false},    {7, false}};
    for (const auto& [time, enabled] : cases) {
        SCOPED_TRACE(time);
        EXPECT_EQ(menuEntry(*menuFor(clip, TrackType::video, {}, time), "Split at Playhead")->isEnabled(), enabled);
    }
    // Cutting the 2-6 clip at 3 takes V2 from two clips to three.
    menuEntry(*menuFor(clip, TrackType::video, {}, 3), "Split at Playhead")->trigger();
    EXPECT_EQ(timeline().videoTracks[1].clips.size(), 3u);
    EXPECT_EQ(history().undoStack().back().actionName, "Split Clip");
}

TEST_F(ClipMenuTest, DuplicateTakesTheFirstFreePlaceAfterTheClip) {
    // A 0-2, B 2-3, a gap 3-4.5, C 4.5-5: a copy of A (2 s) fits only after C; a copy of B (1 s)
    // fits in the gap; each is one step.
    open(projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 2}, {2, 3}, {4.5, 5}}))}));
    // Copies, because each duplication adds to the track's clip list and could invalidate
    // references into it.
    const Clip a = timeline().videoTracks[0].clips[0];
    const Clip b = timeline().videoTracks[0].clips[1];
    menuEntry(*menuFor(a, TrackType::video), "Duplicate")->trigger();
    // The first copy of A took 5-7, so this one must start where that ends and lands at 7-9.
    menuEntry(*menuFor(a, TrackType::video), "Duplicate")->trigger();
    menuEntry(*menuFor(b, TrackType::video), "Duplicate")->trigger();
    Spans spans = spansOf(timeline().videoTracks[0].clips);
    // Sorting by start keeps the check independent of the order in which the track stores its
    // clips.
    std::sort(spans.begin(), spans.end());
    const Spans expected = {{0, 2}, {2, 3}, {3, 4}, {4.5, 5}, {5, 7}, {7, 9}};
    ASSERT_EQ(spans.size(), expected.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_NEAR(spans[i].first, expected[i].first, 1e-9) << i;
        EXPECT_NEAR(spans[i].second, expected[i].second, 1e-9) << i;
    }
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Duplicate Clips", "Duplicate Clips", "Duplicate Clips"}));
}

// While a detection runs the menu offers to cancel it instead, and cancelling ends it at once.
TEST_F(ClipMenuTest, DetectBeatsTurnsIntoCancelWhileItRuns) {
    openTracks();
    const Clip sound = timeline().audioTracks[0].clips[0];
    EXPECT_TRUE(menuEntry(*menuFor(sound, TrackType::audio), "Detect Beats")->isEnabled());
    EXPECT_EQ(menuEntry(*menuFor(sound, TrackType::audio), "Cancel Beat Detection"), nullptr);
    // Setting the engine's state by hand stands for a running detection, so no audio is analysed.
    engine().beatDetectionInProgress = UuidSet{sound.id};
    engine().beatDetectionProgress = std::map<Uuid, double>{{sound.id, 0.3}};
    // The entries are chosen when the menu is built, so a new one is needed after the state
    // changes.
    auto menu = menuFor(sound, TrackType::audio);
    EXPECT_EQ(menuEntry(*menu, "Detect Beats"), nullptr);
    QAction* cancel = menuEntry(*menu, "Cancel Beat Detection");
    ASSERT_NE(cancel, nullptr);
    cancel->trigger();
    EXPECT_TRUE(engine().beatDetectionInProgress.get().empty());
    EXPECT_TRUE(engine().beatDetectionProgress.get().empty());
    // Cancelling is not an edit and leaves no undo step.
    EXPECT_TRUE(actionNames().empty());
}

TEST_F(ClipMenuTest, CommandsActOnTheSelectionOnlyWhenTheClickedClipIsInIt) {
    openTracks();
    showPanel();
    // Ids are kept rather than references, because the clips are deleted further down.
    const Uuid a = timeline().videoTracks[0].clips[0].id;
    const Uuid b = timeline().videoTracks[1].clips[0].id;
    const Uuid c = timeline().videoTracks[1].clips[1].id;
    const Uuid sound = timeline().audioTracks[0].clips[0].id;
    ClipContextMenuController& menus = *view_->clipMenus();

    // An unselected clip: only it, and the selection stays.
    app().selectedClipIDs = UuidSet{a, b, c};
    std::unique_ptr<QMenu> menu(menus.menuAt(pointOn(sound)));
    ASSERT_NE(menu, nullptr);
    menuEntry(*menu, "Delete")->trigger();
    // Deleting the only sound clip may take its track along; either outcome is accepted.
    EXPECT_TRUE(timeline().audioTracks.empty() || timeline().audioTracks[0].clips.empty());
    EXPECT_EQ(app().selectedClipIDs.get(), (UuidSet{a, b, c}));
    EXPECT_EQ(history().undoStack().size(), 1u);

    // Colour: one step for the whole selection of three.
    menu.reset(menus.menuAt(pointOn(b)));
    // The click is on V2's first clip, yet V1's clip must turn green too, since both are selected.
    menuEntry(*menuEntry(*menu, "Clip Color")->menu(), "Green")->trigger();
    EXPECT_EQ(history().undoStack().back().actionName, "Set Clips Color");
    for (const Uuid& id : {a, b, c})
        EXPECT_EQ(timeline().findClip(id)->color, TimelineColor::green);

    // A selected clip: the whole selection goes in one step.
    menu.reset(menus.menuAt(pointOn(b)));
    menuEntry(*menu, "Delete")->trigger();
    EXPECT_EQ(history().undoStack().back().actionName, "Delete Clips");
    for (const Uuid& id : {a, b, c})
        EXPECT_EQ(timeline().findClip(id), nullptr);
}

TEST_F(ClipMenuTest, ASingleSelectedClipGetsItsColourAlone) {
    openTracks();
    showPanel();
    const Uuid a = timeline().videoTracks[0].clips[0].id;
    app().selectedClipIDs = UuidSet{a};
    std::unique_ptr<QMenu> menu(view_->clipMenus()->menuAt(pointOn(a)));
    menuEntry(*menuEntry(*menu, "Clip Color")->menu(), "Red")->trigger();
    // The step name is singular for one clip and "Set Clips Color" for several.
    EXPECT_EQ(history().undoStack().back().actionName, "Set Clip Color");
    EXPECT_EQ(timeline().findClip(a)->color, TimelineColor::red);
    // Over no clip there is no menu.
    EXPECT_EQ(view_->clipMenus()->menuAt(QPoint(5, 2)), nullptr);
}

TEST_F(ClipMenuTest, ASecondaryClickOnAClipOpensItsMenu) {
    openTracks();
    showPanel();
    const Uuid a = timeline().videoTracks[0].clips[0].id;
    QWidget* viewport = view_->lanes()->viewport();
    const QPoint at = pointOn(a);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    // sendEvent returns only after the handler has run, so the menu must already be open without
    // blocking; a handler that waited for the menu to close would hang the test here.
    QApplication::sendEvent(viewport, &request);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), "clipContextMenu");
    EXPECT_NE(menuEntry(*popup, "Detach Audio"), nullptr);
    popup->close();
    QApplication::processEvents();
}

TEST_F(ClipMenuTest, ReplaceMediaFilePointsTheClipAtTheChosenFile) {
    openTracks();
    showPanel();
    const Clip clip = v1Clip();
    // The panel's answer is queued before the trigger, which makes the request.
    env.panels.answers = {QUrl::fromLocalFile(QStringLiteral("/media/other.mov"))};
    std::unique_ptr<QMenu> menu(view_->clipMenus()->menuAt(pointOn(clip.id)));
    menuEntry(*menu, "Replace Media File...")->trigger();
    ASSERT_EQ(env.panels.requests.size(), 1u);
    EXPECT_EQ(env.panels.requests[0].title, "Replace Media File");
    EXPECT_EQ(env.panels.requests[0].message, "Select a replacement for \"take.mov\"");
    EXPECT_EQ(env.panels.requests[0].prompt, "Replace");
    EXPECT_FALSE(env.panels.requests[0].allowsMultipleSelection);
    MediaReference other = media(MediaType::video, 2);
    other.fileName = QStringLiteral("other.mov");
    // The replacement completes only once the importer answers, so the clip is looked up again by
    // id afterwards.
    env.importer.answer({other});
    const Clip* replaced = timeline().findClip(clip.id);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->mediaReference.fileName, "other.mov");
    // The clip was 4 s long, so its media range has to shrink to fit the new file.
    EXPECT_LE(replaced->mediaStart + replaced->mediaDuration, 2 + 1e-9); // kept inside the 2-s file
    EXPECT_EQ(history().undoStack().back().actionName, "Replace Media File");

    // A sound file cannot stand in for a movie: nothing changes, and the user is told.
    const std::size_t steps = history().undoStack().size();
    env.panels.answers = {QUrl::fromLocalFile(QStringLiteral("/media/sound.m4a"))};
    // This second attempt calls the engine directly, as the menu route is already covered above.
    engine().replaceMediaFile(clip.id);
    env.importer.answer({media(MediaType::audio, 5)});
    EXPECT_EQ(timeline().findClip(clip.id)->mediaReference.fileName, "other.mov");
    EXPECT_EQ(history().undoStack().size(), steps);
    EXPECT_EQ(app().toastMessage.get(),
              QStringLiteral("\u201Csound.m4a\u201D is a sound file, so it cannot replace the movie \u201Cother.mov\u201D."));
}

} // namespace
} // namespace cutova::testing
