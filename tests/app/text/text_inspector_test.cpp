// The inspector of one text overlay over a real engine, driven with real mouse and key events:
// the delayed write of typed text, the keyframed rows and diamonds, one undo step per control
// kind, locked overlays, readouts, the animation lists and the caption words section.
#include "TextInspectorTestSupport.h"

#include "design/ColorWell.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "inspector/KeyframeableParameterRow.h"
#include "text/TextInspectorView.h"

#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace cutova;
using namespace cutova::testing;

namespace {

// Drives the inspector of a single text overlay through its visible controls and checks what ends
// up in the stored project and the undo history. A test opens a project with openText(), calls
// show() with an overlay id, acts through c(), and then compares stored(), actionNames() or
// steps() with what it expects. Typed text is held back by a delay that runs on the virtual
// scheduler, so a test must advance env.scheduler or move the focus before it reads the text back.
// show() builds a new window each time, and control pointers taken from an earlier one are no
// longer valid after it.
class TextInspector : public TextInspectorTest {
  protected:
    // A window holding the inspector and a field to move the focus to.
    TextInspectorView& show(const Uuid& id) {
        // Assigning here destroys the window of an earlier show() together with its inspector, so
        // a test can call show() again for another overlay. The undo history belongs to the app
        // state and carries on across windows.
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        other = new QLineEdit(window.get());
        column->addWidget(other);
        inspector = new TextInspectorView(app(), engine(), id, env.scheduler, env.defaults, window.get());
        column->addWidget(inspector, 1);
        window->resize(320, 1400);
        window->show();
        // Qt gives keyboard focus only inside an active window. Without activation and the wait,
        // setFocus() would bring no focus events, and the tests that write text by leaving the
        // editor would see nothing stored.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *inspector;
    }
    const TextInspectorView::Controls& c() { return inspector->controls(); }

    std::unique_ptr<QWidget> window;
    // Both raw pointers belong to the window through Qt parenting. They are valid from show()
    // until the next show() or window.reset(), and must not be deleted or used outside that span.
    QLineEdit* other = nullptr;
    TextInspectorView* inspector = nullptr;
};

TEST_F(TextInspector, TypedTextIsWrittenOnceAfterAPauseOrAtOnceOnFocusLoss) {
    TextOverlay a = textAt("Hi", 0), b = textAt("Other", 0);
    openText({textTrack("Text 1", {a, b})});
    show(a.id);
    QPlainTextEdit* editor = c().content;
    EXPECT_EQ(editor->toPlainText(), "Hi");
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, " there");
    // Each key restarts the 300 ms delay. The first burst waits 299 ms, the second burst then
    // starts the count again, and another 299 ms still leaves the old text, 598 ms after the first
    // burst. The final 1 ms completes 300 ms since the last key.
    env.scheduler.advance(299ms);
    EXPECT_EQ(stored(a.id).text, "Hi");
    QTest::keyClick(editor, Qt::Key_Return); // a line break like any other character
    QTest::keyClicks(editor, "you");
    env.scheduler.advance(299ms);
    EXPECT_EQ(stored(a.id).text, "Hi");
    env.scheduler.advance(1ms);
    EXPECT_EQ(stored(a.id).text, "Hi there\nyou");
    EXPECT_EQ(actionNames(), std::vector<QString>{"Edit Text"}); // one step for the burst
    app().undoLastEdit();
    EXPECT_EQ(stored(a.id).text, "Hi");
    EXPECT_EQ(editor->toPlainText(), "Hi"); // the undone text reaches the editor

    // Leaving the editor writes at once; the pending write then finds nothing to do.
    editor->setFocus();
    // The caret is not moved here, so the expected "Hi!" also relies on it still being at the end
    // after the undo put "Hi" back.
    QTest::keyClicks(editor, "!");
    other->setFocus();
    EXPECT_EQ(stored(a.id).text, "Hi!");
    env.scheduler.advance(1s);
    // The undo above emptied the stack, so the one step is the write on focus loss. A second step
    // here would mean the delayed write had stored the same text again.
    EXPECT_EQ(steps(), 1u);

    // A selection change away from the overlay writes the typed text to it, not to the next one.
    editor->setFocus();
    QTest::keyClicks(editor, "?");
    // The inspector keeps showing the first overlay after this, because it follows the id it was
    // given and not the selection. That is why the "#" typed next still belongs to the first
    // overlay.
    app().selectTextOverlay(b.id);
    EXPECT_EQ(stored(a.id).text, "Hi!?");
    EXPECT_EQ(stored(b.id).text, "Other");
    // An inspector switched to another overlay takes the pending text to the first one.
    QTest::keyClicks(editor, "#");
    inspector->setOverlayID(b.id);
    EXPECT_EQ(stored(a.id).text, "Hi!?#");
    EXPECT_EQ(stored(b.id).text, "Other");
    EXPECT_EQ(editor->toPlainText(), "Other");
    env.scheduler.advance(1s);
    EXPECT_EQ(stored(b.id).text, "Other");
}

TEST_F(TextInspector, EmptyingACaptionClearsItsTimings) {
    TextOverlay caption = textAt("one two", 0, 2);
    // The arguments are the word, its start, its duration and its confidence. The timings must be
    // present at first, or the check that emptying the text removes them would prove nothing.
    caption.wordTimings =
        std::vector<WordTiming>{WordTiming("one", 0, 1, 0.5f), WordTiming("two", 1, 1, 0.5f)};
    openText({textTrack("Captions", {caption})});
    show(caption.id);
    c().content->selectAll();
    QTest::keyClick(c().content, Qt::Key_Delete);
    env.scheduler.advance(300ms);
    EXPECT_EQ(stored(caption.id).text, "");
    EXPECT_FALSE(stored(caption.id).wordTimings.has_value());
}

TEST_F(TextInspector, AnOverlayOnAHiddenTrackIsShownAndEdited) {
    TextOverlay a = textAt("Hidden words", 0);
    TextTrack track = textTrack("Text 1", {a});
    // Hidden differs from locked: a hidden track still takes edits, while a locked one refuses
    // them.
    track.isHidden = true;
    openText({track});
    show(a.id);
    EXPECT_EQ(c().content->toPlainText(), "Hidden words");
    c().content->setFocus();
    c().content->moveCursor(QTextCursor::End);
    QTest::keyClicks(c().content, "!");
    // Moving the focus writes the text at once, so this test needs no scheduler advance.
    other->setFocus();
    EXPECT_EQ(stored(a.id).text, "Hidden words!");
}

TEST_F(TextInspector, KeyframedRowsAtThePlayhead) {
    TextOverlay a = textAt("a", 0, 4);
    // The overlay starts at 0, so playhead time and keyframe time are the same number. Scale runs
    // linearly from 1 at 0 s to 2 at 2 s, which gives 1 + (1 / 2) * (2 - 1) = 1.5 at 1 s.
    a.keyframes[QStringLiteral("scale")] = {PropertyKeyframe(0, 1, EasingMode::linear),
                                            PropertyKeyframe(2, 2, EasingMode::linear)};
    a.keyframes[QStringLiteral("rotation")] = {PropertyKeyframe(1, 30, EasingMode::linear)};
    openText({textTrack("Text 1", {a})});
    show(a.id);
    struct Case {
        double playhead;
        bool filled;
    };
    // A keyframe counts as at the playhead strictly within 0.05 s.
    for (const Case& k : {Case{1.04, true}, Case{0.96, true}, Case{1.05, false}, Case{0.95, false}}) {
        app().setCurrentTime(k.playhead);
        EXPECT_EQ(c().rotation->diamond()->isFilled(), k.filled) << k.playhead;
        EXPECT_TRUE(c().rotation->diamond()->isKeyframed());
        EXPECT_EQ(c().rotation->diamond()->toolTip(),
                  k.filled ? "Remove keyframe at playhead" : "Add keyframe at playhead");
    }
    EXPECT_FALSE(c().x->diamond()->isKeyframed());

    // Interpolated value at 1 s into the overlay; a drag adds a third keyframe there.
    app().setCurrentTime(1);
    EXPECT_EQ(c().scale->readout(), "1.5x");
    drag(c().scale, 0.5, 0.8);
    // The playhead at 1 s is far from the keyframes at 0 s and 2 s, so the drag inserts one
    // between them. An overlay with scale keyframes takes the edit in that list, and its plain
    // scale field keeps the value 1.
    ASSERT_EQ(stored(a.id).keyframes.at("scale").size(), 3u);
    EXPECT_EQ(stored(a.id).scale, 1); // the field stays
    EXPECT_TRUE(c().scale->diamond()->isFilled());
    // Within 0.05 s of a rotation keyframe a drag replaces its value.
    app().setCurrentTime(1.04);
    drag(c().rotation, 0.5, 0.75);
    ASSERT_EQ(stored(a.id).keyframes.at("rotation").size(), 1u);
    // The bar's end maps to 360 and its start to -360, so 0.75 gives -360 + 0.75 * 720 = 180. The
    // mouse lands on whole pixels, each worth more than a degree, hence the wide tolerance.
    EXPECT_NEAR(stored(a.id).keyframes.at("rotation")[0].value, 180, 5); // three quarters of -360...360
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Edit Text", "Edit Text"}));

    // The diamond removes the keyframe at the playhead, and the last one removes the list.
    QTest::mouseClick(c().rotation->diamond(), Qt::LeftButton);
    EXPECT_FALSE(stored(a.id).keyframes.contains("rotation"));
    EXPECT_FALSE(c().rotation->diamond()->isKeyframed());
    // Without keyframes a click adds one holding the stored value.
    QTest::mouseClick(c().x->diamond(), Qt::LeftButton);
    ASSERT_EQ(stored(a.id).keyframes.at("positionX").size(), 1u);
    EXPECT_EQ(stored(a.id).keyframes.at("positionX")[0].value, 0.5);
    EXPECT_TRUE(c().x->diamond()->isFilled());
    EXPECT_EQ(actionNames(),
              (std::vector<QString>{"Edit Text", "Edit Text", "Delete Text Keyframe", "Add Text Keyframe"}));
}

TEST_F(TextInspector, OneUndoStepPerControlKind) {
    TextOverlay a = textAt("Hello", 0, 3);
    // Fractions chosen so that the readouts round up: 36.6 shows as 37 and 359.6 as 360°. Only the
    // display rounds.
    a.fontSize = 36.6;
    a.rotation = 359.6;
    openText({textTrack("Text 1", {a})});
    show(a.id);
    EXPECT_EQ(c().size->readout(), "37");
    EXPECT_EQ(c().rotation->readout(), "360°");
    EXPECT_EQ(c().opacity->readout(), "100%");
    EXPECT_EQ(c().x->readout(), "0.50");

    // `changed` judges the stored overlay after `act`, and `steps` is the number of undo entries
    // that action must add. The cases run in order on one overlay and build on each other: the
    // stroke is switched on before its width is dragged.
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<bool(const TextOverlay&)> changed;
        std::size_t steps;
    };
    const Case cases[] = {
        {"size drag", [&] { drag(c().size, 0.2, 0.9); },
         [](const TextOverlay& o) { return o.fontSize > 150; }, 1},
        {"kern drag", [&] { drag(c().kern, 0.2, 0.6); },
         [](const TextOverlay& o) { return std::fmod(o.letterSpacing * 2, 1) == 0 && o.letterSpacing > 5; },
         1},
        {"line drag", [&] { drag(c().line, 0.2, 0.6); },
         [](const TextOverlay& o) {
             // Line height moves in steps of 0.1, which have no exact binary form, so the check
             // allows 1e-9. The kerning steps of 0.5 are exact and can be compared with ==.
             return std::abs(o.lineHeightMultiple * 10 - std::round(o.lineHeightMultiple * 10)) < 1e-9;
         },
         1},
        {"weight choice", [&] { choose(c().weight, "Bold"); },
         [](const TextOverlay& o) { return o.fontWeight == FontWeight::bold; }, 1},
        {"italic twice",
         [&] {
             // Two clicks bring the flag back to where it began but must still leave two steps, so
             // separate clicks are not merged the way the moves of one drag are.
             click(c().italic);
             click(c().italic);
         },
         [](const TextOverlay& o) { return !o.isItalic; }, 2},
        {"title case", [&] { choose(c().transform, "Title Case"); },
         [](const TextOverlay& o) {
             // The transform is stored as a style and the typed text stays as it was, so choosing
             // None later can show the original letters again.
             return o.textTransform == TextTransform::capitalize && o.text == "Hello";
         },
         1},
        {"alignment", [&] { QTest::mouseClick(c().alignment->segments()[2], Qt::LeftButton); },
         [](const TextOverlay& o) { return o.alignment == TextAlignment::right; }, 1},
        {"opacity drag", [&] { drag(c().opacity, 0.9, 0.5); },
         [](const TextOverlay& o) { return std::abs(o.opacity - 0.5) < 0.01; }, 1},
        {"stroke on", [&] { click(c().stroke); }, [](const TextOverlay& o) { return o.hasStroke; }, 1},
        {"stroke width drag", [&] { drag(c().strokeWidth, 0.1, 1); },
         [](const TextOverlay& o) { return o.strokeWidth == 10; }, 1},
        {"duration drag", [&] { drag(c().duration, 0.5, 0); },
         [](const TextOverlay& o) { return o.duration == 0.5; }, 1},
        {"enter fade", [&] { choose(c().enter, "Fade"); },
         [](const TextOverlay& o) { return o.entranceAnimation == TextAnimation::fade; }, 1},
    };
    for (const Case& k : cases) {
        const std::size_t before = steps();
        k.act();
        QApplication::processEvents();
        EXPECT_TRUE(k.changed(stored(a.id))) << k.name;
        EXPECT_EQ(steps() - before, k.steps) << k.name;
        EXPECT_EQ(actionNames().back(), "Edit Text") << k.name;
    }
    // A drag's undo takes back the drag alone, not the edit before it.
    const TextOverlay beforeDrag = stored(a.id);
    drag(c().scale, 0.3, 0.6);
    app().undoLastEdit();
    EXPECT_EQ(stored(a.id), beforeDrag);
}

// Each typed field takes the number its readout shows, with or without the unit.
TEST_F(TextInspector, TypedValuesReadAsTheyAreShown) {
    const TextOverlay a = textAt("Hello", 0, 3);
    openText({textTrack("Text 1", {a})});
    show(a.id);
    struct Case {
        const char* name;
        TextSliderRow* row;
        const char* typed;
        std::function<double(const TextOverlay&)> read;
        double expected;
        const char* readout;
    };
    // Opacity is shown as a percentage but stored as a fraction, so a typed 50 is stored as 50 /
    // 100 = 0.5. Rotation and scale store the typed number itself. The last opacity case leaves
    // 25%, which the check after the loop relies on.
    const Case cases[] = {
        {"opacity in percent", c().opacity, "50", [](const TextOverlay& o) { return o.opacity; }, 0.5, "50%"},
        {"opacity with its unit", c().opacity, "25%", [](const TextOverlay& o) { return o.opacity; }, 0.25, "25%"},
        {"rotation with its unit", c().rotation, "45°", [](const TextOverlay& o) { return o.rotation; }, 45, "45°"},
        {"scale with its unit", c().scale, "2.0x", [](const TextOverlay& o) { return o.scale; }, 2, "2.0x"},
        {"scale without", c().scale, "1.5", [](const TextOverlay& o) { return o.scale; }, 1.5, "1.5x"},
    };
    for (const Case& k : cases) {
        const std::size_t before = steps();
        // A click on the value label opens the edit field, and Return commits it. The field has to
        // be opened again for each case.
        QTest::mouseClick(k.row->slider()->valueLabel(), Qt::LeftButton);
        k.row->slider()->field()->setText(QString::fromUtf8(k.typed));
        QTest::keyClick(k.row->slider()->field(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_NEAR(k.read(stored(a.id)), k.expected, 1e-9) << k.name;
        EXPECT_EQ(k.row->readout(), QString::fromUtf8(k.readout)) << k.name;
        EXPECT_EQ(steps() - before, 1u) << k.name;
    }
    // The field opens on the number as shown, which commits back unchanged.
    QTest::mouseClick(c().opacity->slider()->valueLabel(), Qt::LeftButton);
    EXPECT_EQ(c().opacity->slider()->field()->text(), "25");
    QTest::keyClick(c().opacity->slider()->field(), Qt::Key_Return);
    EXPECT_NEAR(stored(a.id).opacity, 0.25, 1e-9);
}

// The duration stops at the next overlay of the lane, a locked one too; other lanes and earlier
// overlays do not limit it.
TEST_F(TextInspector, DurationStopsAtTheNextOverlayOfItsLane) {
    const TextOverlay a = textAt("A", 1, 2);
    TextOverlay locked = textAt("Locked", 6, 2);
    locked.isLocked = true;
    const TextOverlay before = textAt("Before", 0, 1);
    const TextOverlay other = textAt("Other lane", 3, 2);
    // The locked overlay comes first in the list although it starts last, so the limit has to be
    // found by start time and not by list position.
    openText({textTrack("Text 1", {locked, a, before}), textTrack("Text 2", {other})});
    show(a.id);
    drag(c().duration, 0.05, 1);
    // The drag asks for the slider's maximum, but the next overlay starts at 6 s and this one at 1
    // s, so 6 - 1 = 5 s remain. Had the other lane's overlay at 3 s counted, the result would be
    // 2.
    EXPECT_DOUBLE_EQ(stored(a.id).duration, 5);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(stored(locked.id), locked);
    QTest::mouseClick(c().duration->slider()->valueLabel(), Qt::LeftButton);
    // A typed value goes through the same limit as a drag: 40 is cut to 5.
    c().duration->slider()->field()->setText(QStringLiteral("40"));
    QTest::keyClick(c().duration->slider()->field(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(stored(a.id).duration, 5);
    // Shorter is always allowed; the last overlay of its lane has no limit.
    drag(c().duration, 0.5, 0);
    EXPECT_DOUBLE_EQ(stored(a.id).duration, 0.5);
    show(other.id);
    drag(c().duration, 0.05, 1);
    // With nothing after it in its lane, the overlay reaches the slider's own maximum of 60 s.
    EXPECT_DOUBLE_EQ(stored(other.id).duration, 60);
}

TEST_F(TextInspector, ColourSessionsAreOneStepStoredAsSRGB) {
    TextOverlay a = textAt("a", 0);
    // The background colour row is shown only for an overlay with a background style, and the
    // second half of the test clicks it.
    a.backgroundColor = TextBackgroundStyle::solid;
    openText({textTrack("Text 1", {a})});
    show(a.id);
    QTest::mouseClick(c().textColor, Qt::LeftButton);
    QColorDialog* dialog = c().textColor->dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setCurrentColor(QColor::fromRgbF(0, 0, 1, 0.4f));
    dialog->setCurrentColor(QColor::fromCmykF(0, 1, 1, 0, 0.4f)); // red, given as CMYK
    dialog->accept();
    QApplication::processEvents();
    TextOverlay o = stored(a.id);
    EXPECT_NEAR(o.colorRed, 1, 1e-3);
    EXPECT_NEAR(o.colorGreen, 0, 1e-3);
    EXPECT_NEAR(o.colorAlpha, 0.4, 2e-3);
    EXPECT_EQ(o.opacity, 1); // the colour's alpha is not the overlay's opacity
    EXPECT_EQ(c().opacity->readout(), "100%");
    EXPECT_EQ(actionNames(), std::vector<QString>{"Edit Text"});

    // A cancelled session ends where it began; the background colour stores no alpha.
    QTest::mouseClick(c().backgroundColor, Qt::LeftButton);
    c().backgroundColor->dialog()->setCurrentColor(QColor::fromRgbF(0, 1, 0, 0.5f));
    // The dialog is still open here: colours are written to the overlay as they are picked, so
    // cancelling has to put the old one back.
    EXPECT_EQ(stored(a.id).bgColorGreen, 1);
    c().backgroundColor->dialog()->reject();
    QApplication::processEvents();
    EXPECT_EQ(stored(a.id).bgColorGreen, 0);
    // One step comes from the text colour and one from the cancelled session, which also wrote to
    // the overlay.
    EXPECT_EQ(steps(), 2u);
}

TEST_F(TextInspector, LockedOverlaysTakeNoEditAndLeaveNoStep) {
    TextOverlay own = textAt("own", 0), onTrack = textAt("track", 0);
    own.isLocked = true;
    TextTrack locked = textTrack("Locked", {onTrack});
    locked.isLocked = true;
    openText({textTrack("Text 1", {own}), locked});
    // The same edits run against both kinds of lock: the overlay's own flag, and the flag of the
    // track that holds an otherwise unlocked overlay.
    for (const Uuid& id : {own.id, onTrack.id}) {
        show(id);
        const TextOverlay before = stored(id);
        drag(c().size, 0.1, 0.9);
        drag(c().kern, 0.1, 0.9);
        drag(c().x, 0.1, 0.9);
        QTest::mouseClick(c().scale->diamond(), Qt::LeftButton);
        choose(c().weight, "Black");
        click(c().italic);
        QTest::mouseClick(c().textColor, Qt::LeftButton);
        c().textColor->dialog()->setCurrentColor(Qt::green);
        c().textColor->dialog()->accept();
        c().content->setFocus();
        QTest::keyClicks(c().content, "typed");
        // One second is well past the 300 ms delay, so a pending write of the typed text would
        // have shown up by the comparison below.
        env.scheduler.advance(1s);
        QTest::mouseClick(c().remove, Qt::LeftButton);
        // The popovers' choices are refused as well, and close all the same.
        inspector->openPresetBrowser();
        QTest::mouseClick(inspector->presetBrowser()->tiles().back(), Qt::LeftButton);
        inspector->openFontBrowser();
        FontListView* fonts = inspector->fontBrowser()->list();
        QTest::mouseClick(fonts, Qt::LeftButton, {},
                          fonts->rowRect(installedFontFamilies().front())->center());
        QApplication::processEvents();
        EXPECT_EQ(inspector->presetBrowser(), nullptr);
        EXPECT_EQ(inspector->fontBrowser(), nullptr);
        EXPECT_EQ(stored(id), before);
        EXPECT_EQ(steps(), 0u);
        // This also deletes the inspector, so c() must not be used again until the next show(). It
        // is gone before a new project is opened after the loop.
        window.reset();
    }
    // Locking from the header records nothing; the icon follows.
    TextOverlay free = textAt("free", 0);
    openText({textTrack("Text 1", {free})});
    show(free.id);
    QTest::mouseClick(c().lock, Qt::LeftButton);
    EXPECT_TRUE(stored(free.id).isLocked);
    EXPECT_EQ(c().lock->toolTip(), "Unlock text overlay");
    EXPECT_EQ(steps(), 0u);
}

TEST_F(TextInspector, HeaderSectionsAndAnimationLists) {
    TextOverlay a = textAt("a", 12.34, 90);
    a.exitAnimation = TextAnimation::typewriter;
    a.hasShadow = false;
    openText({textTrack("Text 1", {a})});
    // The overlay is selected so that the delete further down has a selection to drop.
    app().selectTextOverlay(a.id);
    show(a.id);
    // The entrance list has one entry more than the exit list, the typewriter. An overlay can
    // still hold it as a stored exit animation, as this one does, and the exit duration row then
    // stays visible.
    EXPECT_EQ(menuTitles(c().enter).size(), 8);
    EXPECT_EQ(menuTitles(c().exit),
              (QStringList{"None", "Fade", "Slide Left", "Slide Right", "Slide Up", "Slide Down", "Scale"}));
    std::unique_ptr<QMenu> exits(c().exit->buildMenu());
    for (QAction* entry : exits->actions())
        EXPECT_FALSE(entry->data().toBool()) << entry->text().toStdString(); // none matches typewriter
    EXPECT_TRUE(c().exitDuration->isVisibleTo(inspector));
    EXPECT_FALSE(c().enterDuration->isVisibleTo(inspector));
    EXPECT_EQ(c().start->text(), "12.3s");
    // The stored 90 s is longer than the 60 s a duration drag can reach, and the readout shows the
    // stored value, not one cut to the slider's range.
    EXPECT_EQ(c().duration->readout(), "90.0s");
    EXPECT_FALSE(c().shadowRadius->isVisibleTo(inspector));
    EXPECT_FALSE(c().strokeColor->isVisibleTo(inspector));
    EXPECT_FALSE(c().backgroundColor->isVisibleTo(inspector));

    // Hide, then delete as one "Delete Text" step that drops the selection.
    QTest::mouseClick(c().visibility, Qt::LeftButton);
    EXPECT_TRUE(stored(a.id).isHidden);
    EXPECT_EQ(c().visibility->toolTip(), "Show text overlay");
    QTest::mouseClick(c().remove, Qt::LeftButton);
    // The delete is the only entry, so hiding the overlay just before it recorded no step.
    EXPECT_EQ(actionNames(), std::vector<QString>{"Delete Text"});
    EXPECT_TRUE(app().selectedTextOverlayIDs->empty());
    EXPECT_FALSE(c().sections->isVisibleTo(inspector)); // header and divider only
    app().undoLastEdit();
    // The undo brings the overlay back under the same id, so the inspector that was left open
    // finds it and fills its sections again.
    EXPECT_TRUE(c().sections->isVisibleTo(inspector));
}

TEST_F(TextInspector, CaptionWordsSection) {
    TextOverlay plain = textAt("Hello big world", 0, 3);
    TextOverlay caption = textAt("a b c d e f g h i j k l", 3, 6);
    std::vector<WordTiming> words;
    // Word times count from the overlay's start: 12 words of 0.5 s fill its 6 s although it begins
    // at 3 s. Six confidences of 0.8 and six of 0.906 average 0.853, which is shown as 85%.
    for (int i = 0; i < 12; ++i)
        words.emplace_back(QStringLiteral("w"), i * 0.5, 0.5, i < 6 ? 0.8f : 0.906f);
    caption.wordTimings = words;
    caption.captionHighlightStyle = CaptionHighlightStyle::karaoke;
    openText({textTrack("Text 1", {plain, caption})});

    show(plain.id);
    EXPECT_EQ(c().highlight->buttonStyle().title, "None");
    EXPECT_FALSE(c().highlightColor->isVisibleTo(inspector));
    EXPECT_FALSE(c().wordStatistics->isVisibleTo(inspector));
    QTest::mouseClick(c().clearWordTimings, Qt::LeftButton);
    // Clearing records a step even though this overlay has no timings to lose.
    EXPECT_EQ(steps(), 1u);
    choose(c().highlight, "Karaoke");
    // Choosing a highlight for text without timings creates them by dividing the duration evenly:
    // 3 s over three words gives 1 s each, so the third word starts at 2.
    ASSERT_EQ(stored(plain.id).wordTimings->size(), 3u);
    EXPECT_EQ((*stored(plain.id).wordTimings)[2].startTime, 2);
    EXPECT_TRUE(c().highlightColor->isVisibleTo(inspector));
    EXPECT_FALSE(c().wordStatistics->isVisibleTo(inspector)); // even timings are certain

    show(caption.id);
    ASSERT_TRUE(c().wordStatistics->isVisibleTo(inspector));
    EXPECT_EQ(c().wordCount->text(), "12 words");
    EXPECT_EQ(c().confidence->text(), "85% avg confidence");
    EXPECT_TRUE(c().confidenceDot->styleSheet().contains(cssColor(CutovaColors::success())));
    const std::size_t before = steps();
    QTest::mouseClick(c().clearWordTimings, Qt::LeftButton);
    // Clearing takes the highlight style away along with the timings, in a single step, so the one
    // undo below has to restore both.
    EXPECT_FALSE(stored(caption.id).wordTimings || stored(caption.id).captionHighlightStyle);
    EXPECT_EQ(steps(), before + 1);
    app().undoLastEdit();
    EXPECT_EQ(stored(caption.id).wordTimings->size(), 12u);
    EXPECT_EQ(stored(caption.id).captionHighlightStyle, CaptionHighlightStyle::karaoke);
}

} // namespace
