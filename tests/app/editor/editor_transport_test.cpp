/*
 * Drives the editor's transport bar, ruler, toolbar, save indicator and toast with notifications,
 * mouse events and direct state changes, then checks the view models, the widgets and the seeks
 * and rates that reached a fake player. The fixture builds the editor with a player factory and
 * keeps a raw pointer to the newest player it made, while the preview owns it. Input goes in at
 * the widgets or the app state, passes through the preview and ends at that player. Deferred work
 * runs on a scheduler the tests turn by hand, so results that arrive late need settle() or an
 * advance of the scheduler before they are checked.
 */
#include "app/editor/EditorTestSupport.h"

#include "app/SheetPresenter.h"
#include "design/DesignSystem.h"
#include "design/PlainButton.h"
#include "editor/EditorToolbar.h"
#include "editor/SaveIndicatorView.h"
#include "editor/ToastView.h"
#include "foundation/NotificationCenter.h"
#include "media/Composition.h"
#include "playback/PreviewViewModel.h"
#include "preview/TransportControlsView.h"
#include "timeline/frame/TimeRulerView.h"
#include "timeline/frame/TimelineView.h"
#include "state/AppState.h"
#include "support/WaitFor.h"

#include <QLabel>
#include <QMenu>

namespace cutova::testing {
namespace {

// A player that plays nothing and records the rates and seeks it is asked for.
class RecordingPlayer : public Player {
  public:
    explicit RecordingPlayer(std::shared_ptr<PlayerItem> first) : item(std::move(first)) {}
    std::shared_ptr<PlayerItem> currentItem() const override { return item; }
    void replaceCurrentItem(std::shared_ptr<PlayerItem> next) override { item = std::move(next); }
    Status status() const override { return Status::readyToPlay; }
    std::optional<Error> error() const override { return std::nullopt; }
    float rate() const override { return rate_; }
    // Only stores the rate. Nothing here makes time run, so currentTime() changes through seek()
    // alone, however long the tests "play".
    void setRate(float r) override { rate_ = r; }
    float volume() const override { return 1; }
    void setVolume(float) override {}
    MediaTime currentTime() const override { return time_; }
    // Completes within the call and ignores both tolerances, so each seek lands exactly on the
    // requested time.
    void seek(const MediaTime& t, const MediaTime&, const MediaTime&, std::function<void(bool)> done) override {
        time_ = t;
        seeks.push_back(t.seconds());
        // Called after the time and the seek list are updated, so a callback that reads
        // currentTime() already sees the new position.
        if (done) done(true);
    }
    // Holds a single observer: a second registration would replace the first, and removal ignores
    // the token because it is the same for each registration.
    TimeObserverToken addPeriodicTimeObserver(const MediaTime&, std::function<void(const MediaTime&)> fn) override {
        observer = std::move(fn);
        return 1;
    }
    void removeTimeObserver(TimeObserverToken) override { observer = nullptr; }
    std::shared_ptr<PlayerItem> item;
    std::vector<double> seeks;
    std::function<void(const MediaTime&)> observer;

  private:
    float rate_ = 0;
    MediaTime time_ = MediaTime::zero();
};

// Builds a ready item that has a duration but no media: the video track holds nothing but an empty
// range from zero to `seconds`, so no file is needed.
std::shared_ptr<PlayerItem> itemOfLength(double seconds) {
    auto composition = std::make_shared<Composition>();
    composition->addTrack(TrackMediaType::video)->insertEmptyTimeRange({MediaTime::zero(), MediaTime::fromSeconds(seconds)});
    auto item = std::make_shared<PlayerItem>(std::shared_ptr<const Composition>(composition));
    // Set by hand, since the item is never loaded from anything that would report it ready.
    item->setStatus(PlayerItem::Status::readyToPlay);
    return item;
}

// SetUp() opens an editor without panels. A test that needs other panels calls open() again, which
// replaces that editor and its player, so pointers taken from the first one must not be kept.
class EditorPlaybackTest : public EditorTest {
  protected:
    void SetUp() override { open(); }
    // The editor over an open project, its preview on a recording player showing a 10 s item;
    // `panels` as the editor's (none by default).
    void open(EditorPanels panels = EditorPanels{}) {
        // The old editor goes first because its preview owns the player that `player` points to.
        // Clearing the pointer afterwards lets the assertion at the end prove that the new editor
        // made its own player.
        editor.reset();
        player = nullptr;
        EditorServices services = editorServices();
        services.panels = std::move(panels);
        services.notifications = &center;
        // Runs whenever the preview asks for a player, so `player` follows the newest one. The
        // pointer is only borrowed, as ownership leaves with the returned unique_ptr.
        services.preview.makePlayer = [this](std::shared_ptr<PlayerItem> item) {
            auto p = std::make_unique<RecordingPlayer>(std::move(item));
            player = p.get();
            return p;
        };
        editor = makeEditor(std::move(services));
        app().isShowingOnboarding = false;
        editor->previewVM().replacePlayerItem(itemOfLength(10), 0);
        settle();
        // Fails here, rather than in a test body, if showing the item did not go through
        // makePlayer.
        ASSERT_NE(player, nullptr);
    }
    void settle() {
        // Work run by the scheduler can post Qt events and the other way round, so the two queues
        // are drained in turn a few times. The scheduler's time is not moved on, so delayed work
        // still needs advance().
        for (int i = 0; i < 5; ++i) {
            env.scheduler.runDue();
            QApplication::processEvents();
        }
    }
    PreviewViewModel& preview() { return editor->previewVM(); }
    TransportControlsView& transport() { return *editor->transport(); }

    // Declared before `editor` and so destroyed after it, since the editor is handed a pointer to
    // this centre.
    NotificationCenter center;
    RecordingPlayer* player = nullptr;
    std::unique_ptr<EditorView> editor;
};

TEST_F(EditorPlaybackTest, PlayForwardStartsAtNormalSpeedThenSpeedsUp) {
    // A rate other than normal, to show that the first Play Forward goes to 1.0 and does not step
    // up from 0.5.
    preview().setPlaybackRate(0.5f);
    std::vector<float> rates;
    for (int i = 0; i < 4; ++i) {
        center.post(EditorView::playForwardNotification);
        rates.push_back(preview().playbackRate.get());
    }
    // The first post starts playback at 1.0, the next two step to 1.5 and 2.0, and the fourth
    // stays at the 2.0 limit.
    EXPECT_EQ(rates, (std::vector<float>{1.0f, 1.5f, 2.0f, 2.0f}));
    EXPECT_TRUE(preview().isPlaying.get());
    EXPECT_TRUE(app().isPlaying.get());
    EXPECT_EQ(player->rate(), 2.0f);
    // Pause resets the rate first, so the next start plays at normal speed.
    center.post(EditorView::resetRateNotification);
    // Written to the app state only. The preview must follow it, which the next check reads.
    app().isPlaying = false;
    EXPECT_FALSE(preview().isPlaying.get());
    EXPECT_EQ(preview().playbackRate.get(), 1.0f);
}

TEST_F(EditorPlaybackTest, StepNotificationsMoveThePlayheadByFrames) {
    preview().seekExact(1.0);
    center.post(EditorView::stepForwardNotification);
    EXPECT_NEAR(preview().currentTime.get(), 1.0 + 1.0 / 30, 1e-6);
    center.post(EditorView::stepBackwardNotification);
    center.post(EditorView::playBackwardNotification);
    // The backward step undoes the forward one and returns to 1.0 s, then Play Backward moves five
    // frames of 1/30 s, which leaves about 0.833 s.
    EXPECT_NEAR(preview().currentTime.get(), 1.0 - 5.0 / 30, 1e-6);
    // The player's time is the app's playhead.
    EXPECT_NEAR(app().currentTime(), preview().currentTime.get(), 1e-9);
}

// A rate picked in the rate menu while paused is the rate of every start: the play button, Space,
// the menu or the toolbar. A rate raised by Play Forward lasts until playback stops.
TEST_F(EditorPlaybackTest, ARatePickedWhilePausedSurvivesThePlayButton) {
    // buildMenu() hands over a new menu, which the caller deletes.
    QMenu* menu = transport().rateMenu()->buildMenu();
    ASSERT_EQ(menu->actions().size(), 5);
    menu->actions()[3]->trigger(); // 1.5x
    delete menu;
    EXPECT_EQ(preview().playbackRate.get(), 1.5f);
    EXPECT_FALSE(preview().isPlaying.get()); // picking a rate does not start playback
    EXPECT_EQ(transport().rateMenu()->buttonStyle().title, QStringLiteral("1.5x"));

    QTest::mouseClick(transport().playButton(), Qt::LeftButton);
    EXPECT_TRUE(app().isPlaying.get());
    EXPECT_EQ(preview().playbackRate.get(), 1.5f);
    EXPECT_EQ(player->rate(), 1.5f);
    EXPECT_EQ(transport().playButton()->buttonStyle().symbol, QStringLiteral("pause.fill"));

    QTest::mouseClick(transport().playButton(), Qt::LeftButton);
    EXPECT_FALSE(app().isPlaying.get());
    app().isPlaying = true; // Space, the menu or the toolbar
    EXPECT_EQ(preview().playbackRate.get(), 1.5f);
    EXPECT_EQ(player->rate(), 1.5f);

    // Playback is already running at the picked 1.5, so this steps up from there to 2.0 instead of
    // starting again at normal speed.
    center.post(EditorView::playForwardNotification);
    EXPECT_EQ(preview().playbackRate.get(), 2.0f);
    // Stopping drops the raised 2.0 but keeps the picked 1.5 for the next start.
    app().isPlaying = false;
    app().isPlaying = true;
    EXPECT_EQ(preview().playbackRate.get(), 1.5f) << "back to the picked rate";

    // Unlike a plain stop, the reset also forgets the picked rate, so the start below runs at 1.0
    // and not at 1.5.
    center.post(EditorView::resetRateNotification); // Pause (K)
    app().isPlaying = false;
    app().isPlaying = true;
    EXPECT_EQ(preview().playbackRate.get(), 1.0f);
}

// A library item shown instead of the timeline is named under the picture until the timeline's
// picture comes back.
TEST_F(EditorPlaybackTest, TheTransportSaysWhenALibraryItemIsInThePreview) {
    QLabel* source = transport().sourceLabel();
    // isVisibleTo() asks whether the label would show if the transport did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(source->isVisibleTo(&transport()));
    // Selecting a library item is what puts it in the preview. The change reaches the transport
    // through deferred work, hence the settle() after it.
    app().selectedMediaReference =
        MediaReference(QUrl::fromLocalFile(QStringLiteral("/media/Beach Day.mp4")), QStringLiteral("Beach Day.mp4"), 5,
                       MediaType::video, 1920, 1080);
    settle();
    EXPECT_TRUE(source->isVisibleTo(&transport()));
    EXPECT_TRUE(source->text().contains(QStringLiteral("Beach Day.mp4"))) << source->text().toStdString();

    preview().replacePlayerItem(itemOfLength(10), 0); // the timeline's picture again
    settle();
    EXPECT_FALSE(source->isVisibleTo(&transport()));
}

// With a library item in the preview, a click on the timeline's ruler moves the timeline's
// playhead and brings the timeline back into the preview there; the library file is not sought.
TEST_F(EditorPlaybackTest, AClickOnTheRulerBringsTheTimelineBackIntoThePreview) {
    EditorPanels panels;
    panels.timeline = defaultEditorPanels().timeline; // the real timeline with its ruler
    // Replaces the editor that SetUp() opened without panels, as that one has no timeline to click
    // on.
    open(std::move(panels));
    auto* timeline = editor->findChild<TimelineView*>();
    ASSERT_NE(timeline, nullptr);
    app().currentProject.modify([](std::optional<Project>& project) {
        // A failed assertion here leaves only this lambda. It guards front(), which needs at least
        // one track.
        ASSERT_FALSE(project->timeline.videoTracks.empty());
        project->timeline.videoTracks.front().clips.push_back(clipSpan(0, 60)); // a minute to click in
    });
    app().selectedMediaReference =
        MediaReference(QUrl::fromLocalFile(QStringLiteral("/media/Beach Day.mp4")), QStringLiteral("Beach Day.mp4"), 5,
                       MediaType::video, 1920, 1080);
    settle();
    ASSERT_TRUE(preview().previewedMediaName->has_value());
    // Kept apart from `player`, which moves on if the preview makes another player. It is read
    // only before the finished build below is delivered, because that may end this player's life.
    RecordingPlayer* library = player;
    // A copy, so that any seek the click causes shows up as a difference from the live list.
    const std::vector<double> librarySeeks = library->seeks;
    const size_t builds = builder.builds.size();

    TimeRulerView* ruler = timeline->ruler();
    QTest::mouseClick(ruler, Qt::LeftButton, {}, QPoint(300, ruler->height() / 2));
    settle();
    // The time under x = 300 depends on the timeline's scale, so it is read back from the playhead
    // and not computed here.
    const double clicked = app().playheadClock.time.get();
    EXPECT_GT(clicked, 0);
    EXPECT_EQ(library->seeks, librarySeeks) << "the library file is not sought";

    // The rebuild is delayed work, and settle() alone would not reach it.
    env.scheduler.advance(1s);
    settle();
    ASSERT_GT(builder.builds.size(), builds) << "the timeline is built for the preview";
    // The builder only records requests, so the test finishes the newest one itself with an item
    // as long as the clip added above.
    builder.builds.back().completion(itemOfLength(60));
    settle();
    EXPECT_FALSE(preview().previewedMediaName->has_value());
    EXPECT_FALSE(transport().sourceLabel()->isVisibleTo(&transport()));
    // `player` is read afresh here, since the timeline's item may have come with a new one. Its
    // last seek must be the clicked time, not the start of the timeline.
    ASSERT_FALSE(player->seeks.empty());
    EXPECT_DOUBLE_EQ(player->seeks.back(), clicked);
}

TEST_F(EditorPlaybackTest, TheTransportSaysWhilePlaybackDropsFramesAndPointsAtTheQualityMenu) {
    QLabel* dropping = transport().droppingFramesLabel();
    MenuButton* quality = transport().qualityMenu();
    EXPECT_FALSE(dropping->isVisibleTo(&transport()));
    EXPECT_EQ(quality->toolTip(), QStringLiteral("Preview Quality"));
    // The resting colour at full quality. With a lower quality picked it is the accent colour,
    // which the end of this test checks.
    EXPECT_EQ(quality->buttonStyle().foreground, CutovaColors::textTertiary());

    // Set directly on the view model, as the recording player never drops a frame by itself.
    preview().isFallingBehind = true;
    settle();
    EXPECT_TRUE(dropping->isVisibleTo(&transport()));
    EXPECT_EQ(dropping->text(), QStringLiteral("Playback is dropping frames\u2026"));
    EXPECT_TRUE(dropping->toolTip().contains(QStringLiteral("Preview Quality menu")));
    EXPECT_EQ(quality->buttonStyle().foreground, CutovaColors::warning());
    EXPECT_TRUE(quality->toolTip().contains(QStringLiteral("dropping frames")));
    // A quality picked meanwhile keeps the warning until playback keeps up again.
    app().previewQuality = PreviewQuality::half;
    settle();
    EXPECT_EQ(quality->buttonStyle().foreground, CutovaColors::warning());
    // The title follows the new quality at once even though the colour still warns, so the two are
    // independent.
    EXPECT_EQ(quality->buttonStyle().title, displayName(PreviewQuality::half));

    preview().isFallingBehind = false;
    settle();
    EXPECT_FALSE(dropping->isVisibleTo(&transport()));
    EXPECT_EQ(quality->toolTip(), QStringLiteral("Preview Quality"));
    // The warning gives way to the accent colour and not to the tertiary one seen at the start,
    // because half quality is now picked.
    EXPECT_EQ(quality->buttonStyle().foreground, CutovaColors::accent());
}

// Trailing zeros are dropped, so 1.0 reads "1x" and not "1.0x", while 0.25 keeps both of its
// decimals.
TEST(TransportTextTest, RateTexts) {
    const std::pair<float, const char*> cases[] = {
        {0.25f, "0.25x"}, {0.5f, "0.5x"}, {1.0f, "1x"}, {1.5f, "1.5x"}, {2.0f, "2x"}};
    for (const auto& [rate, text] : cases)
        EXPECT_EQ(rateText(rate), QString::fromLatin1(text));
}

TEST_F(EditorPlaybackTest, ScrubbingSeeksExactlyOncePerTurnAndShowsTheThumbOnlyWhileDragging) {
    TransportScrubber* scrubber = transport().scrubber();
    const int w = scrubber->width();
    // The positions below are fractions of the width, so a scrubber that was not laid out would
    // make them collapse onto each other.
    ASSERT_GT(w, 100);
    // Opening the editor may already have sought, and only the seeks of this drag are to be
    // counted.
    player->seeks.clear();
    // The press only notes the position; the seek goes out when the event loop next turns, which
    // processEvents() does below.
    QTest::mousePress(scrubber, Qt::LeftButton, {}, QPoint(w / 4, 10));
    EXPECT_TRUE(scrubber->isScrubbing());
    QApplication::processEvents();
    ASSERT_EQ(player->seeks.size(), 1u);
    // The expected time uses the whole pixel that was pressed. At a width of 400, pixel 100 gives
    // 10 * 100 / 400 = 2.5 s.
    EXPECT_NEAR(player->seeks.back(), 10.0 * (w / 4) / w, 1.0 / 600); // times travel at 1/600 s
    player->seeks.clear();
    for (int x : {w / 2, w * 3 / 4, w + 50}) { // past the end clamps to the duration
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), scrubber->mapToGlobal(QPointF(x, 10)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        // sendEvent() delivers the move without turning the event loop, so all three moves fall
        // into one turn and can be merged into one seek.
        QApplication::sendEvent(scrubber, &move);
    }
    EXPECT_TRUE(player->seeks.empty()); // not yet: one seek per turn, the newest position
    QApplication::processEvents();
    ASSERT_EQ(player->seeks.size(), 1u);
    // The last move was 50 pixels past the right edge, so the fraction is held at 1.0 and the seek
    // goes to 10 s. The two earlier positions never reach the player.
    EXPECT_DOUBLE_EQ(player->seeks.back(), 10.0);
    EXPECT_DOUBLE_EQ(scrubber->shownFraction(), 1.0);
    QTest::mouseRelease(scrubber, Qt::LeftButton, {}, QPoint(w + 50, 10));
    EXPECT_FALSE(scrubber->isScrubbing());
    EXPECT_FALSE(preview().isPlaying.get());

    // A click without movement seeks once to the clicked fraction.
    player->seeks.clear();
    // No processEvents() follows, so the release must send the pending seek itself, and a later
    // turn has nothing to add.
    QTest::mouseClick(scrubber, Qt::LeftButton, {}, QPoint(w / 2, 10));
    ASSERT_EQ(player->seeks.size(), 1u);
    EXPECT_NEAR(player->seeks.back(), 10.0 * (w / 2) / w, 1.0 / 600);
    EXPECT_EQ(transport().elapsedText(), preview().formattedCurrentTime());
    EXPECT_EQ(transport().totalText(), QStringLiteral("00:00:10:00"));
}

TEST_F(EditorPlaybackTest, TransportButtonsAndMenus) {
    QTest::mouseClick(transport().skipToEndButton(), Qt::LeftButton);
    // The end is the 10 s length of the item that open() put in the preview.
    EXPECT_DOUBLE_EQ(preview().currentTime.get(), 10.0);
    QTest::mouseClick(transport().skipToStartButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(preview().currentTime.get(), 0.0);
    QTest::mouseClick(transport().stepForwardButton(), Qt::LeftButton);
    EXPECT_NEAR(preview().currentTime.get(), 1.0 / 30, 1e-9);

    // The tooltip names what the next click will do, so it reads "Enable" while looping is off.
    EXPECT_EQ(transport().loopButton()->toolTip(), QStringLiteral("Enable loop playback"));
    QTest::mouseClick(transport().loopButton(), Qt::LeftButton);
    EXPECT_TRUE(preview().isLooping());
    EXPECT_EQ(transport().loopButton()->toolTip(), QStringLiteral("Disable loop playback"));

    QTest::mouseClick(transport().scopeToggle(), Qt::LeftButton);
    EXPECT_TRUE(preview().scopeAnalysisService().isActive.get());
    EXPECT_EQ(transport().scopeToggle()->toolTip(), QStringLiteral("Hide Scopes"));

    // Quality: choosing the current one still rebuilds the preview.
    const std::size_t builds = builder.builds.size();
    std::unique_ptr<QMenu> quality(transport().qualityMenu()->buildMenu());
    QStringList texts;
    for (QAction* a : quality->actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Full", "1/2", "1/4"}));
    EXPECT_TRUE(quality->actions()[0]->data().toBool()); // the current one is checked
    quality->actions()[0]->trigger();
    // The build is requested after a delay, so time has to pass before the count can change.
    env.scheduler.advance(1s);
    settle();
    EXPECT_GT(builder.builds.size(), builds);
    // Built anew for the second choice, as each buildMenu() call returns a separate menu owned by
    // the caller.
    std::unique_ptr<QMenu> lower(transport().qualityMenu()->buildMenu());
    lower->actions()[1]->trigger();
    EXPECT_EQ(app().previewQuality.get(), PreviewQuality::half);
    EXPECT_EQ(transport().qualityMenu()->buttonStyle().title, QStringLiteral("1/2"));

    std::unique_ptr<QMenu> ratios(transport().ratioMenu()->buildMenu());
    EXPECT_EQ(ratios->actions().size(), 9);
    EXPECT_EQ(ratios->actions()[6]->text(), QStringLiteral("9:16"));
    ratios->actions()[6]->trigger();
    // The choice must reach the stored project settings, not only the button's title.
    EXPECT_EQ(app().currentProject.get()->settings.canvasRatio, CanvasRatio::r9_16);
    EXPECT_EQ(transport().ratioMenu()->buttonStyle().title, QStringLiteral("9:16"));
    std::unique_ptr<QMenu> backgrounds(transport().backgroundMenu()->buildMenu());
    EXPECT_EQ(backgrounds->actions().size(), 6);
    backgrounds->actions()[1]->trigger();
    EXPECT_EQ(transport().backgroundMenu()->buttonStyle().title, QStringLiteral("Black"));
}

// --- toolbar, save indicator and toast

TEST(SaveIndicatorTextTest, RelativeSavedTimes) {
    // Pairs on both sides of each limit. Times are cut to whole units, so 119 s is still 1 min and
    // 3599 s is 59 min. A negative age, from a clock set back, counts as just now, and hours do
    // not turn into days.
    const std::pair<qint64, const char*> cases[] = {
        {-5, "Saved just now"},          {59, "Saved just now"},        {60, "Saved 1 min ago"},
        {119, "Saved 1 min ago"},        {120, "Saved 2 min ago"},      {59 * 60 + 59, "Saved 59 min ago"},
        {60 * 60, "Saved 1 hr ago"},     {2 * 3600, "Saved 2 hrs ago"}, {48 * 3600, "Saved 48 hrs ago"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(savedTimeText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST_F(EditorPlaybackTest, SaveIndicatorShowsSavingUnsavedThenTheSavedTime) {
    SaveIndicatorView* indicator = editor->toolbar()->saveIndicator();
    // Clears all three inputs, as the empty state needs no saved time, no unsaved changes and no
    // save in progress. The checks that follow run without settle(), so the indicator must update
    // within each assignment.
    app().lastSavedTime = std::nullopt;
    app().hasUnsavedChanges = false;
    app().isSaving = false;
    EXPECT_EQ(indicator->state(), SaveIndicatorView::State::none);
    EXPECT_EQ(indicator->text(), QString());
    app().hasUnsavedChanges = true;
    app().isSaving = true;
    EXPECT_EQ(indicator->text(), QStringLiteral("Saving...")); // saving wins over unsaved
    app().isSaving = false;
    EXPECT_EQ(indicator->text(), QStringLiteral("Unsaved"));
    // Unsaved changes hide the saved time, so the flag has to be cleared before the time can show.
    app().hasUnsavedChanges = false;
    app().lastSavedTime = env.clock.now();
    EXPECT_EQ(indicator->text(), QStringLiteral("Saved just now"));
    // The text is computed when refreshed, so moving the clock alone is not enough. 61 s is just
    // past the one-minute limit.
    env.clock.advance(61s);
    indicator->refresh(); // what the 30-second refresh does
    EXPECT_EQ(indicator->text(), QStringLiteral("Saved 1 min ago"));
}

TEST_F(EditorPlaybackTest, ToolbarButtonsCallTheirOperations) {
    EditorToolbar* toolbar = editor->toolbar();
    EXPECT_EQ(toolbar->title()->text(), QStringLiteral("Edit Me"));
    QTest::mouseClick(toolbar->textChip(), Qt::LeftButton);
    QTest::mouseClick(toolbar->markerChip(), Qt::LeftButton);
    QTest::mouseClick(toolbar->markerChip(), Qt::LeftButton);
    // Read after the clicks to see their edits, and not used again once the back button closes the
    // project.
    const Project& project = *app().currentProject.get();
    EXPECT_EQ(project.timeline.allTextOverlays().size(), 1u);
    ASSERT_EQ(project.timeline.markers.size(), 2u);
    EXPECT_EQ(project.timeline.markers[0].name, QStringLiteral("Marker"));

    // Sheets that do not exist yet: the chips are there but disabled, with a tooltip.
    EXPECT_FALSE(toolbar->captionsChip()->isEnabled());
    EXPECT_FALSE(toolbar->recordChip()->isEnabled());
    QTest::mouseClick(toolbar->recordChip(), Qt::LeftButton);
    EXPECT_FALSE(app().isShowingRecordSheet.get());

    QTest::mouseClick(toolbar->meterToggle(), Qt::LeftButton);
    // The click turns off a meter that was on. The chip's dim colour shows the off state, and the
    // untouched sidebar chip shows the accent colour of one that is on.
    EXPECT_FALSE(editor->settings().showAudioMeter.get());
    EXPECT_EQ(toolbar->meterToggle()->buttonStyle().foreground, CutovaColors::textTertiary());
    EXPECT_EQ(toolbar->sidebarToggle()->buttonStyle().foreground, CutovaColors::accent());

    // Playback is started first so that the checks below prove that going back stops it.
    app().isPlaying = true;
    QTest::mouseClick(toolbar->backButton(), Qt::LeftButton);
    EXPECT_FALSE(preview().isPlaying.get());
    // The preview has let go of its player, so the fixture's `player` must not be used from here
    // on.
    EXPECT_EQ(preview().player(), nullptr);
    EXPECT_FALSE(app().hasProject());
    EXPECT_TRUE(app().isShowingProjectBrowser.get());
}

TEST_F(EditorPlaybackTest, RecordChipNamesTheRealShortcut) {
    EditorServices services = editorServices();
    // Supplying this factory is what enables the chip, which is disabled in the fixture's editor
    // without panels. The host becomes the dialog's parent and so deletes it.
    services.panels.recordSheet = [](EditorContext&, QWidget* host) { return new QDialog(host); };
    // A second editor over the same app state, next to the fixture's own, so the flags checked
    // below are shared by both.
    auto withRecorder = makeEditor(std::move(services));
    PlainButton* record = withRecorder->toolbar()->recordChip();
    EXPECT_TRUE(record->isEnabled());
    EXPECT_EQ(record->toolTip(), QStringLiteral("Record screen, camera, or audio (Ctrl+R)"));
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_TRUE(app().isShowingRecordSheet.get());
    ASSERT_NE(withRecorder->recordSheet()->sheet(), nullptr);
    // Closing the dialog by itself must clear the flag too, or the state would go on claiming that
    // the sheet is open.
    withRecorder->recordSheet()->sheet()->reject();
    EXPECT_FALSE(app().isShowingRecordSheet.get());
}

TEST_F(EditorPlaybackTest, ToastShowsTheMessageAtTheTopWithTheStylesSymbol) {
    auto* layer = static_cast<ToastLayer*>(editor->toastLayer());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->toast(), nullptr);
    app().showToast(QStringLiteral("Could not save"), ToastStyle::error);
    ASSERT_NE(layer->toast(), nullptr);
    EXPECT_EQ(layer->toast()->message(), QStringLiteral("Could not save"));
    EXPECT_EQ(ToastView::iconName(ToastStyle::error), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(ToastView::tint(ToastStyle::error), CutovaColors::error());
    EXPECT_EQ(ToastView::iconName(ToastStyle::info), QStringLiteral("arrow.uturn.backward"));
    // The layer lies over the editor, and without this attribute it would take clicks meant for
    // the widgets below.
    EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The slide-in ends at the top inset, however long a loaded machine takes to run it.
    EXPECT_TRUE(waitFor([&] { return layer->toast() && layer->toast()->geometry().top() + 8 == ToastLayer::topInset; },
                        10000))
        << "the toast stopped at " << layer->toast()->geometry().top() + 8;
    // QRect::center() rounds down: a toast at left 100 and 200 wide has its centre at 199, while
    // half of a 400 px layer is 200. One pixel of slack covers that.
    EXPECT_NEAR(layer->toast()->geometry().center().x(), layer->width() / 2, 1);
    // The toast's lifetime runs on the test scheduler, so it ends here without a real wait.
    env.scheduler.advance(2s);
    EXPECT_EQ(layer->toast(), nullptr);
}

} // namespace
} // namespace cutova::testing
