// The font browser and the text preset browser as the text inspector opens them, driven with real
// mouse and key events: hover previews and their end, a choice as one undoable step from the
// family before the previews, the recent families, search; preset chips, search and tiles.
#include "TextInspectorTestSupport.h"

#include "design/OptionChip.h"
#include "design/Popover.h"
#include "text/FontBrowserView.h"
#include "text/TextInspectorView.h"
#include "text/TextPresetBrowserView.h"

#include <QLabel>
#include <QLineEdit>

using namespace cutova;
using namespace cutova::testing;

namespace {

class TextPopovers : public TextInspectorTest {
  protected:
    TextInspectorView& show(const TextOverlay& overlay) {
        openText({textTrack("Text 1", {overlay})});
        inspector =
            std::make_unique<TextInspectorView>(app(), engine(), overlay.id, env.scheduler, env.defaults);
        inspector->resize(320, 1400);
        inspector->show();
        QApplication::processEvents();
        return *inspector;
    }
    QStringList recents() {
        return decodeRecentFontFamilies(env.defaults.string(kRecentFontFamiliesKey).value_or(QString()));
    }
    static QStringList headers(FontListView* list) {
        QStringList out;
        for (const auto& item : list->items())
            if (item.kind == FontListView::Kind::header) out << item.text;
        return out;
    }

    std::unique_ptr<TextInspectorView> inspector;
};

TEST_F(TextPopovers, FontBrowserPreviewsAndCommitsOneUndoableChoice) {
    TextOverlay a = textAt("a", 0);
    a.fontFamily = QStringLiteral("DejaVu Sans");
    show(a);
    QTest::mouseClick(inspector->controls().family, Qt::LeftButton);
    FontBrowserView* browser = inspector->fontBrowser();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->currentFamily(), "DejaVu Sans");
    FontListView* list = browser->list();
    const int installed = int(installedFontFamilies().size());
    EXPECT_EQ(headers(list), QStringList{QStringLiteral("All Fonts (%1)").arg(installed)}); // no recents yet

    // Row to row, each family in turn; off the list, the family from before.
    QTest::mouseMove(list, list->rowRect("DejaVu Serif")->center());
    EXPECT_EQ(stored(a.id).fontFamily, "DejaVu Serif");
    EXPECT_EQ(browser->hoveredFamily(), "DejaVu Serif");
    QTest::mouseMove(list, list->rowRect("DejaVu Sans Mono")->center());
    EXPECT_EQ(stored(a.id).fontFamily, "DejaVu Sans Mono");
    QTest::mouseMove(list, QPoint(list->width() / 2, list->height() + 40));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list, &leave);
    EXPECT_EQ(stored(a.id).fontFamily, "DejaVu Sans");

    // A click commits: one step, taken from the family before the preview.
    QTest::mouseMove(list, list->rowRect("DejaVu Serif")->center());
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect("DejaVu Serif")->center());
    QApplication::processEvents();
    EXPECT_EQ(stored(a.id).fontFamily, "DejaVu Serif");
    EXPECT_EQ(inspector->controls().family->shownText(), "DejaVu Serif");
    EXPECT_EQ(actionNames(), std::vector<QString>{"Edit Text"});
    EXPECT_EQ(recents(), QStringList{"DejaVu Serif"});
    EXPECT_EQ(inspector->fontBrowser(), nullptr);
    app().undoLastEdit();
    EXPECT_EQ(stored(a.id).fontFamily, "DejaVu Sans");

    // Closing by Escape after a preview leaves the family the overlay had and records nothing.
    QTest::mouseClick(inspector->controls().family, Qt::LeftButton);
    browser = inspector->fontBrowser();
    list = browser->list();
    EXPECT_EQ(headers(list).front(), "Recent Fonts");
    QTest::mouseMove(list, list->rowRect("DejaVu Sans Mono")->center());
    EXPECT_EQ(stored(a.id).fontFamily, "DejaVu Sans Mono");
    QTest::keyClick(browser->window(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(stored(a.id).fontFamily, "DejaVu Sans");
    EXPECT_EQ(steps(), 0u);
    EXPECT_EQ(recents(), QStringList{"DejaVu Serif"});
}

// A family under the pointer is a look at the preview only: the project on disk keeps the family
// from before until one is chosen.
TEST_F(TextPopovers, HoveredFamiliesAreNotSavedOnlyTheChosenOne) {
    using namespace std::chrono_literals;
    TextOverlay a = textAt("a", 0);
    a.fontFamily = QStringLiteral("DejaVu Sans");
    show(a);
    const auto familyOnDisk = [&]() -> QString {
        env.scheduler.advance(5s);
        QApplication::processEvents();
        const auto data = env.stored(current().id);
        if (!data) return QStringLiteral("(not saved)");
        for (const TextTrack& track : data->project.timeline.textTracks)
            for (const TextOverlay& overlay : track.overlays)
                if (overlay.id == a.id) return overlay.fontFamily;
        return QStringLiteral("(missing)");
    };
    const QString before = familyOnDisk();
    EXPECT_NE(before, "DejaVu Serif");
    QTest::mouseClick(inspector->controls().family, Qt::LeftButton);
    FontListView* list = inspector->fontBrowser()->list();
    QTest::mouseMove(list, list->rowRect("DejaVu Serif")->center());
    ASSERT_EQ(stored(a.id).fontFamily, "DejaVu Serif"); // the preview shows it
    EXPECT_EQ(familyOnDisk(), before);
    QTest::mouseMove(list, list->rowRect("DejaVu Sans Mono")->center());
    EXPECT_EQ(familyOnDisk(), before);
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect("DejaVu Sans Mono")->center());
    QApplication::processEvents();
    EXPECT_EQ(familyOnDisk(), "DejaVu Sans Mono");
}

TEST_F(TextPopovers, FontSearchFiltersBothListsAndClears) {
    env.defaults.set(kRecentFontFamiliesKey, encodeRecentFontFamilies({"DejaVu Serif", "Gone Family"}));
    TextOverlay a = textAt("a", 0);
    show(a);
    inspector->openFontBrowser();
    FontBrowserView* browser = inspector->fontBrowser();
    EXPECT_EQ(browser->filteredRecents(),
              (QStringList{"DejaVu Serif", "Gone Family"})); // not installed, still listed
    EXPECT_FALSE(browser->clearButton()->isVisibleTo(browser));
    QTest::keyClicks(browser->searchField(), "SERIF");
    EXPECT_TRUE(browser->clearButton()->isVisibleTo(browser));
    EXPECT_EQ(browser->filteredRecents(), QStringList{"DejaVu Serif"});
    for (const QString& family : browser->filteredFamilies())
        EXPECT_TRUE(family.contains("Serif")) << family.toStdString();
    EXPECT_EQ(headers(browser->list()).back(),
              QStringLiteral("All Fonts (%1)").arg(browser->filteredFamilies().size()));
    QTest::keyClicks(browser->searchField(), "zzz");
    EXPECT_EQ(headers(browser->list()), QStringList{"All Fonts (0)"});
    QTest::mouseClick(browser->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(browser->searchField()->text().isEmpty());
    EXPECT_EQ(headers(browser->list()).size(), 2);
    browser->window()->close();
    // The keyboard: Down previews the first row, Return chooses it, from the search field.
    inspector->openFontBrowser();
    browser = inspector->fontBrowser();
    QTest::keyClicks(browser->searchField(), "sans mono");
    QTest::keyClick(browser->searchField(), Qt::Key_Down);
    EXPECT_EQ(stored(a.id).fontFamily, "DejaVu Sans Mono");
    QTest::keyClick(browser->searchField(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(inspector->fontBrowser(), nullptr);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Edit Text"});
    EXPECT_EQ(recents().front(), "DejaVu Sans Mono");
    // Corrupt stored data reads as no recents.
    env.defaults.set(kRecentFontFamiliesKey, QStringLiteral("{broken"));
    inspector->openFontBrowser();
    EXPECT_TRUE(inspector->fontBrowser()->recentFamilies().isEmpty());
}

TEST_F(TextPopovers, PresetBrowserChipsSearchAndTiles) {
    TextOverlay a = textAt("keep me", 3, 4);
    a.opacity = 0.7;
    a.positionX = 0.2;
    a.rotation = 10;
    a.shadowOffsetX = 5;
    a.entranceAnimation = TextAnimation::slideUp;
    a.keyframes[QStringLiteral("scale")] = {PropertyKeyframe(0, 2, EasingMode::linear)};
    show(a);
    QTest::mouseClick(inspector->controls().presets, Qt::LeftButton);
    TextPresetBrowserView* browser = inspector->presetBrowser();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->selectedCategory(), TextPresetCategory::titles);
    EXPECT_TRUE(browser->chips()[0]->isSelected());
    const auto titles = TextStylePresetRegistry::shared().presets(TextPresetCategory::titles);
    ASSERT_EQ(browser->tiles().size(), titles.size());

    // The search stays when the chip changes and filters the new category.
    const TextStylePreset target =
        TextStylePresetRegistry::shared().presets(TextPresetCategory::lowerThirds).front();
    QTest::keyClicks(browser->searchField(), target.name.toLower());
    EXPECT_TRUE(browser->emptyLabel()->isVisibleTo(browser)); // not among the titles
    QTest::mouseClick(browser->chips()[1], Qt::LeftButton);
    EXPECT_EQ(browser->searchField()->text(), target.name.toLower());
    ASSERT_FALSE(browser->tiles().empty());
    EXPECT_FALSE(browser->emptyLabel()->isVisibleTo(browser));
    TextPresetTile* tile = browser->tiles().front();
    EXPECT_EQ(tile->preset(), target);
    EXPECT_EQ(tile->fillColor() == CutovaColors::surface(),
              target.backgroundColor == TextBackgroundStyle::none);

    // A tile copies the 24 style fields in one step and closes the panel; the rest stays.
    const TextOverlay before = stored(a.id);
    QTest::mouseClick(tile, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(inspector->presetBrowser(), nullptr);
    TextOverlay expected = before;
    target.apply(expected);
    EXPECT_EQ(stored(a.id), expected);
    EXPECT_EQ(stored(a.id).fontSize, target.fontSize);
    EXPECT_EQ(stored(a.id).text, "keep me");
    EXPECT_EQ(stored(a.id).opacity, 0.7);
    EXPECT_EQ(stored(a.id).shadowOffsetX, 5);
    EXPECT_EQ(stored(a.id).keyframes, before.keyframes);
    EXPECT_EQ(actionNames(), std::vector<QString>{"Edit Text"});
    app().undoLastEdit();
    EXPECT_EQ(stored(a.id), before);

    // "Done" closes with nothing changed.
    QTest::mouseClick(inspector->controls().presets, Qt::LeftButton);
    QTest::mouseClick(inspector->presetBrowser()->doneButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(inspector->presetBrowser(), nullptr);
    EXPECT_EQ(stored(a.id), before);
    EXPECT_EQ(steps(), 0u);
}

} // namespace
