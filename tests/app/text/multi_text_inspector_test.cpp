// The inspector of several text overlays over a real engine, driven with real mouse events: shared
// and mixed values, one undo step per control kind, locks, delete all, the rows shown while any
// overlay needs them, and the font popover over the whole selection.
#include "TextInspectorTestSupport.h"

#include "design/ColorWell.h"
#include "design/OptionChip.h"
#include "design/Popover.h"
#include "text/FontBrowserView.h"
#include "text/MultiTextInspectorView.h"

#include <QColorDialog>
#include <QLabel>
#include <QScrollArea>

using namespace cutova;
using namespace cutova::testing;

namespace {

class MultiTextInspector : public TextInspectorTest {
  protected:
    // Opens the overlays on one text track (the `locked` track holds `onLockedTrack`) and selects
    // them all.
    void openSelected(std::vector<TextOverlay> overlays, std::vector<TextOverlay> onLockedTrack = {}) {
        TextTrack locked = textTrack("Locked", onLockedTrack);
        locked.isLocked = true;
        openText({textTrack("Text 1", overlays), locked});
        UuidSet ids;
        for (const auto& list : {overlays, onLockedTrack})
            for (const TextOverlay& o : list) {
                ids.insert(o.id);
                order.push_back(o.id);
            }
        app().selectedTextOverlayIDs = ids;
        inspector = std::make_unique<MultiTextInspectorView>(app(), engine(), env.defaults);
        inspector->resize(320, 1400);
        inspector->show();
        QApplication::processEvents();
    }
    const MultiTextInspectorView::Controls& c() { return inspector->controls(); }
    std::vector<TextOverlay> all() {
        std::vector<TextOverlay> out;
        for (const Uuid& id : order)
            out.push_back(stored(id));
        return out;
    }

    std::vector<Uuid> order;
    std::unique_ptr<MultiTextInspectorView> inspector;
};

TEST_F(MultiTextInspector, CommonValuesAndMixedRows) {
    EXPECT_EQ(commonTextValue(std::vector<TextOverlay>{}, [](const TextOverlay& o) { return o.fontSize; }),
              std::nullopt);
    TextOverlay a = textAt("a", 0), b = textAt("b", 4);
    a.fontSize = 24;
    b.fontSize = 48;
    a.fontWeight = FontWeight::bold;
    a.letterSpacing = 2;
    a.isItalic = true;
    a.textTransform = TextTransform::uppercase;
    a.alignment = TextAlignment::left;
    b.alignment = TextAlignment::right;
    a.entranceAnimation = TextAnimation::fade;
    a.entranceDuration = 1.5;
    a.rotation = b.rotation = -45;
    // Doubles compare exactly: a hair's difference is mixed.
    a.opacity = 0.5;
    b.opacity = 0.5 + 1e-12;
    openSelected({a, b});
    EXPECT_EQ(c().count->text(), "2 text overlays");

    EXPECT_EQ(c().size->readout(), "--");
    EXPECT_EQ(c().size->slider()->localValue(), 106);
    EXPECT_EQ(c().kern->slider()->localValue(), 7.5);
    EXPECT_EQ(c().opacity->readout(), "--");
    EXPECT_EQ(c().rotation->readout(), "-45°");
    EXPECT_EQ(c().scale->readout(), "1.0x");
    EXPECT_EQ(c().weight->buttonStyle().title, "Mixed");
    EXPECT_EQ(menuTitles(c().transform),
              (QStringList{"Mixed", "None", "UPPERCASE", "lowercase", "Title Case"}));
    EXPECT_FALSE(c().italic->isChecked());
    EXPECT_TRUE(c().italic->isMixed());
    EXPECT_FALSE(c().underline->isMixed());
    EXPECT_EQ(c().enter->buttonStyle().title, "Mixed");
    EXPECT_TRUE(c().enterDuration->isVisibleTo(inspector.get())); // one overlay fades in
    EXPECT_EQ(c().enterDuration->readout(), "--");
    EXPECT_EQ(menuTitles(c().exit).size(), 7); // no typewriter
    ASSERT_EQ(c().alignment->segments().size(), 4u);
    EXPECT_EQ(c().alignment->segments()[0]->text(), "Mixed");
    EXPECT_TRUE(c().alignment->segments()[0]->isSelected());
    EXPECT_FALSE(c().alignment->segments()[2]->isSelected()); // center, carried by "Mixed"
    EXPECT_EQ(c().family->shownText(), "Helvetica Neue");     // the same family on both

    // One drag makes the sizes equal, as one step.
    drag(c().size, 0.5, 0.75);
    const double size = all()[0].fontSize;
    EXPECT_EQ(all()[1].fontSize, size);
    EXPECT_NEAR(size, 153, 3);
    EXPECT_EQ(c().size->readout(), QString::asprintf("%.0f", size));
    // Choices: one step each, "Mixed" carries the fallback.
    choose(c().weight, "Mixed");
    EXPECT_EQ(all()[0].fontWeight, FontWeight::regular);
    click(c().italic);
    EXPECT_TRUE(all()[0].isItalic && all()[1].isItalic);
    QTest::mouseClick(c().alignment->segments()[1], Qt::LeftButton);
    EXPECT_TRUE(all()[0].alignment == TextAlignment::left && all()[1].alignment == TextAlignment::left);
    EXPECT_EQ(c().alignment->segments().size(), 3u);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Edit Text", "Edit Text", "Edit Text", "Edit Text"}));
    // Undoing the drag's step takes back the drag alone (the sizes differ again).
    app().undoLastEdit();
    app().undoLastEdit();
    app().undoLastEdit();
    EXPECT_EQ(all()[0].fontSize, size);
    app().undoLastEdit();
    EXPECT_EQ(all()[0].fontSize, 24);
    EXPECT_EQ(all()[1].fontSize, 48);
}

TEST_F(MultiTextInspector, LocksHoldEditsAndDeleteAll) {
    TextOverlay free1 = textAt("1", 0), free2 = textAt("2", 4), free3 = textAt("3", 8),
                free4 = textAt("4", 12);
    TextOverlay own = textAt("own", 16), onTrack = textAt("track", 0);
    own.isLocked = true;
    own.fontWeight = FontWeight::black;
    openSelected({free1, free2, free3, free4, own}, {onTrack});

    choose(c().weight, "Bold");
    const auto overlays = all();
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(overlays[i].fontWeight, FontWeight::bold);
    EXPECT_EQ(overlays[4].fontWeight, FontWeight::black);   // its own lock
    EXPECT_EQ(overlays[5].fontWeight, FontWeight::regular); // its track's lock
    EXPECT_EQ(c().weight->buttonStyle().title, "Mixed");    // the locked ones still count
    EXPECT_EQ(steps(), 1u);

    QTest::mouseClick(c().deleteAll, Qt::LeftButton);
    EXPECT_EQ(actionNames().back(), "Delete 4 Text Overlays");
    EXPECT_EQ(*app().selectedTextOverlayIDs, (UuidSet{own.id, onTrack.id}));
    EXPECT_EQ(timeline().textTracks[0].overlays.size(), 1u);
    EXPECT_EQ(c().count->text(), "2 text overlays");

    // With only locked overlays selected nothing changes and no step is left, whatever is used.
    const Project before = current();
    const std::size_t stepsBefore = steps();
    choose(c().weight, "Thin");
    click(c().stroke);
    drag(c().size, 0.1, 0.9);
    QTest::mouseClick(c().textColor, Qt::LeftButton);
    c().textColor->dialog()->setCurrentColor(Qt::red);
    c().textColor->dialog()->accept();
    QTest::mouseClick(c().deleteAll, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(current() == before);
    EXPECT_EQ(steps(), stepsBefore);
}

TEST_F(MultiTextInspector, RowsShownWhileAnyOverlayNeedsThemAndColoursGoToAll) {
    TextOverlay a = textAt("a", 0), b = textAt("b", 4), c3 = textAt("c", 8);
    b.backgroundColor = TextBackgroundStyle::solid;
    c3.backgroundColor = TextBackgroundStyle::rounded;
    a.bgColorRed = 0.2;
    b.hasStroke = true;
    b.strokeWidth = 4;
    c3.hasStroke = false;
    a.hasShadow = b.hasShadow = c3.hasShadow = false;
    openSelected({a, b, c3});
    EXPECT_EQ(c().background->buttonStyle().title, "Mixed");
    EXPECT_TRUE(c().backgroundColor->isVisibleTo(inspector.get()));
    EXPECT_NEAR(c().backgroundColor->color().redF(), 0.2, 0.01); // the first overlay's, style none
    EXPECT_TRUE(c().stroke->isMixed());
    EXPECT_TRUE(c().strokeWidth->isVisibleTo(inspector.get()));
    EXPECT_TRUE(c().strokeColor->isVisibleTo(inspector.get()));
    EXPECT_FALSE(c().shadowRadius->isVisibleTo(inspector.get()));
    EXPECT_FALSE(c().enterDuration->isVisibleTo(inspector.get()));

    QTest::mouseClick(c().backgroundColor, Qt::LeftButton);
    c().backgroundColor->dialog()->setCurrentColor(QColor::fromRgbF(0, 0.5f, 1, 0.3f));
    c().backgroundColor->dialog()->setCurrentColor(QColor::fromRgbF(0, 0, 1, 0.3f));
    c().backgroundColor->dialog()->accept();
    QApplication::processEvents();
    for (const TextOverlay& o : all())
        EXPECT_TRUE(o.bgColorRed == 0 && o.bgColorGreen == 0 && o.bgColorBlue == 1);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Edit Text"}); // one colour session, one step
    click(c().stroke);
    for (const TextOverlay& o : all())
        EXPECT_TRUE(o.hasStroke);
    EXPECT_EQ(steps(), 2u);
}

TEST_F(MultiTextInspector, FontPopoverPreviewsOnAllAndRestoresEachOwnFamily) {
    TextOverlay a = textAt("a", 0), b = textAt("b", 4), c3 = textAt("c", 8);
    a.fontFamily = QStringLiteral("DejaVu Sans");
    b.fontFamily = QStringLiteral("DejaVu Serif");
    c3.fontFamily = QStringLiteral("No Such Family");
    openSelected({a, b, c3});
    EXPECT_EQ(c().family->shownText(), "Mixed");
    EXPECT_TRUE(c().family->shownFont().italic());
    const auto families = [&] {
        QStringList out;
        for (const TextOverlay& o : all())
            out << o.fontFamily;
        return out;
    };
    const QStringList original = families();

    // Opening writes nothing; the browser marks the first overlay's family.
    QTest::mouseClick(c().family, Qt::LeftButton);
    ASSERT_NE(inspector->fontBrowser(), nullptr);
    FontBrowserView* browser = inspector->fontBrowser()->browser();
    EXPECT_EQ(browser->currentFamily(), "DejaVu Sans");
    EXPECT_EQ(families(), original);
    FontListView* list = browser->list();
    const QRect mono = *list->rowRect("DejaVu Sans Mono");
    QTest::mouseMove(list, mono.center());
    EXPECT_EQ(families(), (QStringList{"DejaVu Sans Mono", "DejaVu Sans Mono", "DejaVu Sans Mono"}));
    // Closing without a choice gives each overlay its own family back.
    browser->window()->close();
    QApplication::processEvents();
    EXPECT_EQ(families(), original);
    EXPECT_EQ(steps(), 0u);

    // A committed choice goes to all as one step; undo gives each its own family back.
    QTest::mouseClick(c().family, Qt::LeftButton);
    browser = inspector->fontBrowser()->browser();
    list = browser->list();
    const QRect serif = *list->rowRect("DejaVu Serif");
    QTest::mouseMove(list, serif.center());
    QTest::mouseClick(list, Qt::LeftButton, {}, serif.center());
    QApplication::processEvents();
    EXPECT_EQ(families(), (QStringList{"DejaVu Serif", "DejaVu Serif", "DejaVu Serif"}));
    EXPECT_EQ(actionNames(), std::vector<QString>{"Edit Text"});
    EXPECT_EQ(inspector->fontBrowser(), nullptr); // the popover closed itself
    app().undoLastEdit();
    EXPECT_EQ(families(), original);
}

} // namespace
