// Edits that give back what an earlier edit took, made through the clip inspector with real
// events: removing a transition with the section's Remove button returns the media adding it
// trimmed, and a speed typed into the speed field after a slower one brings the clips it pushed
// back. Each is one undo step.
#include "ClipInspectorTestSupport.h"

namespace {

// Clicks the slider's value, types `text` key by key into the field that opens and presses Return.
void typeWithKeys(EffectParameterSlider* slider, const QString& text) {
    QTest::mouseClick(slider->valueLabel(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(slider->field()->isVisible());
    slider->field()->selectAll();
    QTest::keyClicks(slider->field(), text);
    QTest::keyClick(slider->field(), Qt::Key_Return);
    QApplication::processEvents();
}

// A clip of a 10 s file from `mediaStart` for `duration` media seconds at `start`.
Clip takeOfTen(double start, double mediaStart, double duration) {
    Clip c(media(MediaType::video, 10), start);
    c.mediaStart = mediaStart;
    c.mediaDuration = duration;
    return c;
}

TEST_F(ClipInspector, RemovingATransitionGivesBackTheFootageAddingTook) {
    // A plays its file to the end and B starts at its file's start: adding trims both by 0.25 s.
    const Clip a = takeOfTen(0, 0, 10), b = takeOfTen(10, 0, 10), c = takeOfTen(20, 0, 5);
    openClips({a, b, c});
    const Project original = current();
    engine().addTransition(TransitionType::crossDissolve, b.id, 0.5);
    ASSERT_TRUE(clip(b.id).inTransition);
    EXPECT_NEAR(clip(b.id).timelineStart, 9.75, 1e-9);
    EXPECT_NEAR(timeline().duration(), 24.5, 1e-9);
    const Project withTransition = current();

    app().selectedTransitionClipID = b.id;
    show(b.id);
    auto* section = view->section<TransitionSection>();
    click(section->removeButton());
    EXPECT_FALSE(clip(b.id).inTransition);
    EXPECT_NEAR(clip(a.id).timelineEnd(), 10, 1e-9); // the cut is back at 10 s
    EXPECT_NEAR(clip(b.id).timelineStart, 10, 1e-9);
    EXPECT_NEAR(clip(b.id).mediaStart, 0, 1e-9);
    EXPECT_NEAR(clip(c.id).timelineStart, 20, 1e-9);
    EXPECT_NEAR(timeline().duration(), 25, 1e-9); // and the project's length
    EXPECT_TRUE(timeline() == original.timeline);
    EXPECT_EQ(actionNames().back(), "Remove Transition");
    EXPECT_EQ(steps(), 2u);
    app().undoLastEdit();
    EXPECT_TRUE(current() == withTransition);
}

TEST_F(ClipInspector, ASpeedTypedAfterASlowerOnePullsBackTheClipsItPushed) {
    const Clip a = clipSpan(0, 10), b = clipSpan(10, 15), c = clipSpan(17, 20);
    openClips({a, b, c});
    show(a.id);
    click(view->tabButton(InspectorTab::audio)); // speed sits on the audio tab
    auto* speed = view->section<SpeedSection>()->slider();
    struct Case {
        const char* typed;
        double aEnd, bStart, cStart;
    };
    const Case cases[] = {
        {"0.5", 20, 20, 27},              // pushes B and C 10 s later
        {"3", 10.0 / 3, 10, 17},          // gives up 16.7 s: B and C come back the 10 s, no further
        {"0.25", 40, 40, 47},             // pushes them again
        {"2", 5, 10, 17},                 // and back
    };
    std::size_t expectedSteps = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        const Project before = current();
        typeWithKeys(speed, QString::fromLatin1(k.typed));
        EXPECT_NEAR(clip(a.id).timelineEnd(), k.aEnd, 1e-9);
        EXPECT_NEAR(clip(b.id).timelineStart, k.bStart, 1e-9);
        EXPECT_NEAR(clip(c.id).timelineStart, k.cStart, 1e-9);
        EXPECT_EQ(steps(), ++expectedSteps); // one step each
        EXPECT_EQ(actionNames().back(), "Change Speed");
        // One undo puts every clip back where the step found it.
        app().undoLastEdit();
        EXPECT_TRUE(current() == before);
        app().redoLastEdit();
        QApplication::processEvents();
    }
}

} // namespace
