// The sidebar's effects panel and the LUT browser over a real engine and app state: the search
// table, favourites through the stored defaults (corrupt data included), tile clicks with 0, 1
// and 2 clips selected, drag payloads, zoom-derived sizes, every tile symbol drawn, and LUT
// import, listing, apply and delete against a real LUT library folder.
#include "core/timeline/TimelineTestSupport.h"
#include "design/AlertSheet.h"
#include "design/IconRegistry.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "foundation/UserDefaults.h"
#include "rendering/LUTService.h"
#include "sidebar/LUTBrowserView.h"
#include "sidebar/SidebarEffectsPanel.h"

#include "app/SheetPresenter.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace cutova;
using namespace cutova::testing;

namespace {

// Exercises the effects panel and the LUT browser by clicking and typing in their widgets, then
// reads the outcome from the engine's project, the recorded action names and the stored defaults.
// Search, symbols, favourites and sizes are checked first without an engine. EffectsPanelTest then
// opens a project with two video clips, and LUTBrowserTest adds a temporary LUT library to it. The
// tests process events after a change and fetch tiles from the panel again, since the tiles listed
// depend on the category, the search text and the favourites.
QStringList presetNames(const std::vector<EffectPreset>& presets) {
    QStringList names;
    for (const auto& preset : presets) names << preset.name;
    return names;
}

QStringList typeNames(const std::vector<EffectType>& types) {
    QStringList names;
    for (EffectType type : types) names << displayName(type);
    return names;
}

// Presets are searched within the chosen category, effect types regardless of it: "shake" finds
// the same four types under Trending, Shake and Cinematic, but presets only under Shake.
TEST(EffectsPanelSearch, MatchesNamesLowerCasedAsTyped) {
    using C = EffectBrowserCategory;
    struct Case {
        C category;
        QString text;
        QString presets; // joined by "|"
        QString types;
    };
    // The text is matched untrimmed. A single space therefore finds "Film Grain" and "Retro TV",
    // whose names contain one, and leaves out "Glitch" and "VHS". Without a search text the
    // category's presets are all listed and no types are.
    const Case cases[] = {
        {C::trending, "", "Glitch|VHS|Film Grain|Retro TV", ""},
        {C::trending, "GLITCH", "Glitch", ""},
        {C::trending, "shake", "", "Shake X|Shake Y|Shake Zoom|Shake Rotation"},
        {C::shake, "shake", "Basic Shake|Horizontal Shake|Vertical Shake|Zoom Shake|Rotational Shake|Intense Shake|Bounce Shake",
         "Shake X|Shake Y|Shake Zoom|Shake Rotation"},
        {C::cinematic, "shake", "", "Shake X|Shake Y|Shake Zoom|Shake Rotation"},
        {C::trending, "lut", "", ""},
        {C::trending, "echo", "", ""},
        {C::trending, "mask", "", "Shape Mask"},
        {C::trending, " ", "Film Grain|Retro TV",
         "Gaussian Blur|Chromatic Aberration|Edge Detection|Motion Blur|Zoom Blur|Color Invert|Shake X|Shake Y|"
         "Shake Zoom|Shake Rotation|Shape Mask|Chroma Key|Background Removal|Color Wheels|RGB Curves|HSL Correction"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(presetNames(SidebarEffectsPanel::filteredPresets(c.category, c.text)).join('|'), c.presets)
            << c.text.toStdString();
        EXPECT_EQ(typeNames(SidebarEffectsPanel::matchingEffectTypes(c.text)).join('|'), c.types)
            << c.text.toStdString();
    }
    // The group lists 9 colour, 3 grading, 33 filter and 4 transform types.
    EXPECT_EQ(SidebarEffectsPanel::individualEffects(EffectCategory::colorAdjustment).size(), 9u);
    // With the colour adjustments this makes 9 + 3 + 33 + 4 = 49, the number of tiles the opened
    // group must show in the panel test below.
    EXPECT_EQ(SidebarEffectsPanel::individualEffects(EffectCategory::colorGrading).size(), 3u);
    EXPECT_EQ(SidebarEffectsPanel::individualEffects(EffectCategory::filter).size(), 33u);
    EXPECT_EQ(SidebarEffectsPanel::individualEffects(EffectCategory::transform).size(), 4u);
}

TEST(EffectsPanelSymbols, EveryPresetAndEffectTileHasItsGlyph) {
    ASSERT_TRUE(IconRegistry::iconFont(16).has_value());
    for (const EffectPreset& preset : EffectPresetRegistry::shared().presets())
        EXPECT_TRUE(IconRegistry::glyph(preset.iconName).has_value()) << preset.iconName.toStdString();
    // Walks the enum's own entries instead of a list kept here, so a newly added effect type
    // without a glyph fails without any change to this test.
    for (const auto& entry : enumEntries(EffectType{}))
        EXPECT_TRUE(IconRegistry::glyph(iconName(entry.value)).has_value()) << entry.raw;
}

TEST(EffectsPanelFavorites, StoreRoundTripAndCorruptData) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath("d.ini"));
    EXPECT_TRUE(storedFavoritePresetIDs(defaults).empty());
    toggleFavoritePreset(defaults, "glitch");
    toggleFavoritePreset(defaults, "vhs");
    EXPECT_EQ(storedFavoritePresetIDs(defaults), (std::set<QString>{"glitch", "vhs"}));
    EXPECT_EQ(decodeFavoritePresetIDs(*defaults.string("favoritePresetIDs")), (std::set<QString>{"glitch", "vhs"}));
    toggleFavoritePreset(defaults, "glitch");
    // The favourites are stored as a JSON array of strings. Toggling "glitch" a second time takes
    // it out and leaves the other id.
    EXPECT_EQ(*defaults.string("favoritePresetIDs"), "[\"vhs\"]");
    // One wrong element spoils the whole list: ["a",3] decodes to no favourites, not to "a". An
    // object, a bare string and a list of numbers are refused in the same way.
    for (const char* corrupt : {"not json", "{\"a\":1}", "[1,2]", "[\"a\",3]", "\"glitch\"", ""}) {
        EXPECT_TRUE(decodeFavoritePresetIDs(QString::fromLatin1(corrupt)).empty()) << corrupt;
        defaults.set("favoritePresetIDs", QString::fromLatin1(corrupt));
        // The corrupt text was just written over the previous round's result, so this toggle adds
        // "dreamy" each time. Without that overwrite every second round would remove it again.
        toggleFavoritePreset(defaults, "dreamy");
        EXPECT_EQ(storedFavoritePresetIDs(defaults), std::set<QString>{"dreamy"}) << corrupt;
    }
}

TEST(EffectsPanelZoomSizes, ColumnsAndTilesFollowTheZoom) {
    struct Case {
        double zoom, presetColumn, effectColumn, nameSize, starSize, presetFrame, effectFrame;
    };
    // Sizes grow in proportion to the zoom, but the two font sizes have a floor. At 0.7 the name
    // would be 9 × 0.7 = 6.3 and is held at 8, and the star would be 8 × 0.7 = 5.6 and is held at
    // 6. The columns have no such floor: 80 × 0.7 = 56.
    for (const Case& c : {Case{0.7, 56, 49, 8, 6, 25.2, 14}, Case{1.0, 80, 70, 9, 8, 36, 20},
                          Case{1.6, 128, 112, 9 * 1.6, 8 * 1.6, 57.6, 32}}) {
        EXPECT_DOUBLE_EQ(SidebarEffectsPanel::presetColumnMinWidth(c.zoom), c.presetColumn);
        EXPECT_DOUBLE_EQ(SidebarEffectsPanel::effectColumnMinWidth(c.zoom), c.effectColumn);
        EXPECT_DOUBLE_EQ(EffectsPanelTile::nameSize(c.zoom), c.nameSize);
        EXPECT_DOUBLE_EQ(EffectPresetTile::starSize(c.zoom), c.starSize);
        EffectPresetTile preset(EffectPresetRegistry::shared().presets().front(), c.zoom, false, {}, {}, {}, nullptr);
        // Only the width is set, so the tile keeps the height it chose for this zoom.
        preset.resize(100, preset.height());
        EXPECT_NEAR(preset.symbolFrame().width(), c.presetFrame, 1e-9);
        EffectTypeTile effect(EffectType::sepia, c.zoom, {}, {}, nullptr);
        EXPECT_NEAR(effect.symbolFrameHeight(), c.effectFrame, 1e-9);
    }
    // Columns as fit at the minimum width with 6 between them.
    EXPECT_EQ(TileGrid::columnsFor(300, 80), 3);
    // Three columns need 3 × 80 + 2 × 6 = 252, so 252 is the narrowest width that holds three and
    // 251 drops to two. A width of 40 is less than one column and still gives 1.
    EXPECT_EQ(TileGrid::columnsFor(252, 80), 3);
    EXPECT_EQ(TileGrid::columnsFor(251, 80), 2);
    EXPECT_EQ(TileGrid::columnsFor(40, 80), 1);
}

// Opens a project whose single video track holds two clips. The tests keep the clips' ids rather
// than the clips, because edits change the project's copies and currentClip looks those up by id.
class EffectsPanelTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Clip a = clipSpan(0, 5), b = clipSpan(5, 10);
        // One effect of the transform kind and one that is not, so a test can tell what applying a
        // preset keeps from what it replaces.
        a.effects = {Effect(EffectType::opacity), Effect(EffectType::sepia)};
        clipA = a.id;
        clipB = b.id;
        open(projectWith({trackOf("V1", TrackType::video, {a, b})}));
        engine();
    }
    // The panel reads and writes the environment's defaults, so a favourite or zoom stored through
    // one panel is there for the next one made in the same test. The panel is shown and events are
    // processed so that its tiles are laid out before they are clicked.
    std::unique_ptr<SidebarEffectsPanel> makePanel() {
        auto panel = std::make_unique<SidebarEffectsPanel>(app(), engine(), &env.defaults, &env.panels);
        panel->resize(300, 700);
        panel->show();
        QApplication::processEvents();
        return panel;
    }
    // A favourite is listed twice, so nth picks among tiles with the same id. It is counted down
    // only on an id match: with nth 1 the first match lowers it to 0 and the second is returned.
    // With too few matches the result is null.
    static EffectPresetTile* presetTile(SidebarEffectsPanel& panel, const QString& id, int nth = 0) {
        for (EffectPresetTile* tile : panel.presetTiles())
            if (tile->preset().id == id && nth-- == 0) return tile;
        return nullptr;
    }
    std::vector<EffectType> typesOf(const Uuid& clip) {
        std::vector<EffectType> types;
        for (const Effect& e : currentClip(clip).effects) types.push_back(e.type);
        return types;
    }
    Uuid clipA, clipB;
};

// Follows one panel through opening the group, searching, switching category and leaving the
// search, so each step relies on the state the previous one left.
TEST_F(EffectsPanelTest, NewPanelSearchLayoutAndKeys) {
    auto panel = makePanel();
    EXPECT_TRUE(panel->categoryChips().front()->isSelected());
    EXPECT_EQ(panel->presetTiles().size(), 4u); // the Trending presets, no favourites
    EXPECT_TRUE(panel->effectTiles().empty());  // the group starts collapsed
    EXPECT_EQ(panel->titles(), QStringList{"Color Grading"});
    EXPECT_TRUE(panel->hintLabel()->isVisible()); // no clip selected
    EXPECT_FALSE(panel->clearButton()->isVisible());

    QTest::mouseClick(panel->customEffectsToggle(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(panel->effectTiles().size(), 49u);
    // Every grid is as tall as its rows: no two tiles overlap.
    QApplication::processEvents();
    for (TileGrid* grid : panel->grids()) {
        const auto& tiles = grid->tiles();
        // A grid's height follows from how its tiles wrap at the current width, so it is compared
        // with the height for exactly that width.
        EXPECT_GE(grid->height(), grid->heightForWidth(grid->width()));
        for (size_t i = 0; i < tiles.size(); ++i)
            for (size_t j = i + 1; j < tiles.size(); ++j)
                EXPECT_FALSE(tiles[i]->geometry().intersects(tiles[j]->geometry())) << i << " " << j;
    }
    // "Color Grading" stands here twice: once as a category inside the opened group, and last as
    // the heading that was already there while the group was collapsed.
    EXPECT_EQ(panel->titles(), (QStringList{"Color", "Color Grading", "Filters", "Transform", "Color Grading"}));

    // The focus is set explicitly so that the later check that Return gives it up means something;
    // sending keys to the field would not need it.
    panel->searchField()->setFocus();
    QTest::keyClicks(panel->searchField(), "shake");
    EXPECT_TRUE(panel->clearButton()->isVisible());
    // The category is still Trending, where no preset name contains "shake", so only the effect
    // types are left and the presets heading is gone too.
    EXPECT_TRUE(panel->presetTiles().empty());
    EXPECT_EQ(panel->effectTiles().size(), 4u);
    EXPECT_EQ(panel->titles(), QStringList{"Individual Effects"});
    QTest::mouseClick(panel->categoryChips()[1], Qt::LeftButton); // Shake: the search stays
    EXPECT_EQ(panel->searchText(), "shake");
    EXPECT_EQ(panel->presetTiles().size(), 7u);
    EXPECT_EQ(panel->titles(), (QStringList{"Presets", "Individual Effects"}));

    QTest::keyClick(panel->searchField(), Qt::Key_Return); // keeps the text
    EXPECT_EQ(panel->searchText(), "shake");
    EXPECT_FALSE(panel->searchField()->hasFocus());
    // Return took the focus away, so it is given back before Escape is tried.
    panel->searchField()->setFocus();
    QTest::keyClick(panel->searchField(), Qt::Key_Escape); // empties it
    EXPECT_EQ(panel->searchText(), "");
    // Seven of Shake's eight presets contain the searched word, so the step from 7 to 8 shows that
    // the filter is really off.
    EXPECT_EQ(panel->presetTiles().size(), 8u); // all of Shake's presets, browsing again

    // Nothing matches among Shake's presets or the effect types, which brings up the label.
    QTest::keyClicks(panel->searchField(), "echo");
    ASSERT_NE(panel->emptyLabel(), nullptr);
    EXPECT_EQ(panel->emptyLabel()->text(), "No effects found");
}

TEST_F(EffectsPanelTest, TileClicksWithNoneOneAndTwoClipsSelected) {
    auto panel = makePanel();
    QTest::mouseClick(panel->customEffectsToggle(), Qt::LeftButton);
    QApplication::processEvents();
    const Project before = current();
    // Looks the tiles up on every call instead of keeping pointers to them from one call to the
    // next.
    const auto clickTiles = [&] {
        QTest::mouseClick(presetTile(*panel, "glitch"), Qt::LeftButton);
        for (EffectTypeTile* tile : panel->effectTiles())
            if (tile->type() == EffectType::vignette) QTest::mouseClick(tile, Qt::LeftButton);
    };
    clickTiles(); // nothing selected
    app().selectedClipIDs = UuidSet{clipA, clipB};
    clickTiles(); // two selected
    // The whole project is compared with the copy taken before, so any change would show, not just
    // one to the effects. Neither an empty selection nor two clips may leave an action behind.
    EXPECT_TRUE(current() == before);
    EXPECT_TRUE(actionNames().empty());

    app().selectedClipIDs = UuidSet{clipA};
    QApplication::processEvents();
    EXPECT_FALSE(panel->hintLabel()->isVisible());
    QTest::mouseClick(presetTile(*panel, "glitch"), Qt::LeftButton);
    std::vector<EffectType> types = typesOf(clipA);
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types.front(), EffectType::opacity); // the transform kinds stay, sepia is replaced
    EXPECT_EQ(std::count(types.begin(), types.end(), EffectType::sepia), 0);
    // Each effect a preset adds carries that preset's id, while the opacity that was there before
    // is left out of the check.
    for (const Effect& e : currentClip(clipA).effects)
        if (e.type != EffectType::opacity) { EXPECT_EQ(e.presetID, std::optional<QString>("glitch")); }
    for (EffectTypeTile* tile : panel->effectTiles())
        if (tile->type() == EffectType::vignette) {
            // A second click adds a second vignette; an effect already on the clip does not block
            // another of the same type.
            QTest::mouseClick(tile, Qt::LeftButton);
            QTest::mouseClick(tile, Qt::LeftButton);
        }
    types = typesOf(clipA);
    EXPECT_EQ(std::count(types.begin(), types.end(), EffectType::vignette), 2);
    // Applying the preset counts as one action however many effects it brings, and each effect
    // click counts as one of its own.
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Apply Effect Preset", "Add Effect", "Add Effect"}));
}

TEST_F(EffectsPanelTest, StarsToggleFavouritesWithoutApplying) {
    auto panel = makePanel();
    // With exactly one clip selected a click on the tile itself would apply the preset. Only then
    // does the empty action list below show that the star keeps the click to itself.
    app().selectedClipIDs = UuidSet{clipA};
    EffectPresetTile* vhs = presetTile(*panel, "vhs");
    ASSERT_NE(vhs, nullptr);
    EXPECT_FALSE(vhs->isFavorite());
    QTest::mouseClick(vhs->starButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(actionNames().empty()); // the star does not apply
    EXPECT_EQ(storedFavoritePresetIDs(env.defaults), std::set<QString>{"vhs"});
    ASSERT_EQ(panel->favoritePresets().size(), 1u);
    // The four Trending presets plus the favourite's extra entry at the top make five.
    EXPECT_EQ(panel->presetTiles().size(), 5u); // listed first, and again in its category
    EXPECT_EQ(panel->presetTiles().front()->preset().id, "vhs");
    EXPECT_TRUE(panel->presetTiles().front()->isFavorite());
    EXPECT_EQ(panel->presetTiles().front()->starButton()->buttonStyle().symbol, "star.fill");
    // Favourites stay first whatever category is shown.
    QTest::mouseClick(panel->categoryChips()[2], Qt::LeftButton);
    EXPECT_EQ(panel->presetTiles().front()->preset().id, "vhs");
    // The front tile is fetched from the panel again rather than through vhs, which was found
    // before the list changed.
    QTest::mouseClick(panel->presetTiles().front()->starButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(panel->favoritePresets().empty());
    // Removing the last favourite stores an empty list and does not drop the key.
    EXPECT_EQ(*env.defaults.string("favoritePresetIDs"), "[]");
}

TEST_F(EffectsPanelTest, DragPayloadsAndZoom) {
    // The caller owns the returned data, so it is held in a unique_ptr. The word before the colon
    // tells a preset from an effect type, and what follows is its id or raw name.
    std::unique_ptr<QMimeData> preset(SidebarEffectsPanel::dragPayload(*EffectPresetRegistry::shared().preset("glitch")));
    EXPECT_EQ(preset->text(), "preset:glitch");
    std::unique_ptr<QMimeData> effect(SidebarEffectsPanel::dragPayload(EffectType::gaussianBlur));
    EXPECT_EQ(effect->text(), "effect:gaussianBlur");

    // A damaged stored zoom is clamped when read; the slider stores what it sets.
    for (const auto& [stored, used] : std::vector<std::pair<double, double>>{{0, 0.7}, {-3, 0.7}, {9, 1.6}, {1.2, 1.2}}) {
        // The range is 0.7 to 1.6: 0 and -3 are raised to 0.7, 9 is lowered to 1.6 and 1.2 passes
        // unchanged. The column width follows the clamped value, for example 80 × 0.7 = 56.
        env.defaults.set("effectsPanelZoom", stored);
        auto panel = makePanel();
        EXPECT_DOUBLE_EQ(panel->zoomLevel(), used) << stored;
        EXPECT_DOUBLE_EQ(panel->grids().front()->minColumnWidth(), 80 * used) << stored;
    }
    auto panel = makePanel();
    // The slider counts in thousandths, so 1600 means 1.6. This panel started from the 1.2 the
    // loop stored last, so the value really changes.
    panel->zoomSlider()->setValue(1600);
    EXPECT_DOUBLE_EQ(env.defaults.doubleValue("effectsPanelZoom"), 1.6);
    EXPECT_DOUBLE_EQ(panel->presetTiles().front()->zoom(), 1.6);
    QApplication::processEvents();
    // At 1.6 the minimum column width is 80 × 1.6 = 128. The expected count is worked out from the
    // grid's actual width, which the layout decides.
    EXPECT_EQ(panel->grids().front()->columnCount(), TileGrid::columnsFor(panel->grids().front()->width(), 128));
}

// ---- LUT browser

QString writeCube(const QString& folder, const QString& name, bool valid = true) {
    QFile file(QDir(folder).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    if (valid) {
        file.write("TITLE \"t\"\nLUT_3D_SIZE 2\n");
        // A table of size 2 needs 2 × 2 × 2 = 8 rows, with red changing fastest. Each row holds g,
        // b, r, so the entry for pure red reads 0 0 1 and the table is not an identity.
        for (int b = 0; b < 2; ++b)
            for (int g = 0; g < 2; ++g)
                for (int r = 0; r < 2; ++r) file.write(QStringLiteral("%1 %2 %3\n").arg(g).arg(b).arg(r).toLatin1());
    } else {
        file.write("this is not a cube\n");
    }
    // The file is closed when the local object goes out of scope on return, so the caller finds it
    // complete.
    return file.fileName();
}

class LUTBrowserTest : public EffectsPanelTest {
  protected:
    // Two separate folders, so a file turns up in the library only by being imported. library must
    // stay declared before luts, which is built from its path.
    QTemporaryDir library, sources;
    LUTService luts{library.path()};
};

TEST_F(LUTBrowserTest, ImportListsAndReportsEachFailureWithItsReason) {
    LUTBrowserView browser(engine(), clipA, luts, &env.panels);
    EXPECT_TRUE(browser.lutFiles().empty());
    // The browser is never shown, so isVisible would be false for every child. isVisibleTo asks
    // whether the child would be seen if the browser were.
    EXPECT_TRUE(browser.emptyState()->isVisibleTo(&browser));

    const QString bad = writeCube(sources.path(), "broken.cube", false);
    const QString good = writeCube(sources.path(), "Warm.cube");
    const QString other = writeCube(sources.path(), "other.cube", false);
    // The valid file stands between two broken ones: a failure must not stop the files after it,
    // and the reasons are listed one per line in the order the files were given.
    browser.importFiles({QUrl::fromLocalFile(bad), QUrl::fromLocalFile(good), QUrl::fromLocalFile(other)});
    QTRY_VERIFY(!browser.isImporting());
    EXPECT_EQ(browser.lutFiles(), std::vector<QString>{"Warm.cube"});
    EXPECT_EQ(browser.importError(), "Failed to import broken.cube: " + LUTService::kNotALUT + "\n" +
                                         "Failed to import other.cube: " + LUTService::kNotALUT);
    EXPECT_TRUE(browser.errorLabel()->isVisibleTo(&browser));

    // Through the open panel; case-insensitive listing in plain order; ".cube" taken out of names.
    for (const char* name : {"a.cube", "look.CUBE", "x.cube.cube", "B.cube"}) writeCube(sources.path(), name);
    for (const char* name : {"a.cube", "look.CUBE", "x.cube.cube", "B.cube"}) {
        // The answer is replaced before each click, so every round imports a single file, and the
        // wait below lets it finish before the next one starts.
        env.panels.answers = {QUrl::fromLocalFile(QDir(sources.path()).filePath(QString::fromLatin1(name)))};
        QTest::mouseClick(browser.importButton(), Qt::LeftButton);
        QTRY_VERIFY(!browser.isImporting());
    }
    EXPECT_EQ(env.panels.requests.back().title, "Import LUT File");
    EXPECT_TRUE(env.panels.requests.back().allowsMultipleSelection);
    EXPECT_TRUE(browser.importError().isEmpty()); // cleared by the next import
    EXPECT_EQ(browser.lutFiles(), (std::vector<QString>{"B.cube", "Warm.cube", "a.cube", "look.CUBE", "x.cube.cube"}));
    QStringList shown;
    for (QWidget* row : browser.rows()) shown << row->findChild<QLabel*>("lutName")->text();
    // Only the exact text ".cube" is removed, wherever it occurs. "x.cube.cube" is shown as "x",
    // while "look.CUBE" is accepted into the list but keeps its ending.
    EXPECT_EQ(shown, (QStringList{"B", "Warm", "a", "look.CUBE", "x"}));

    // ".." is never a library name.
    browser.importFiles({QUrl::fromLocalFile(sources.path() + "/..")});
    QTRY_VERIFY(!browser.isImporting());
    // The last part of this path is "..", which is refused by name, and the five files already
    // listed stay as they are.
    EXPECT_EQ(browser.importError(), "Failed to import ..: " + LUTService::kInvalidName);
    EXPECT_EQ(browser.lutFiles().size(), 5u);
}

TEST_F(LUTBrowserTest, ApplyTwiceAnyTrackAndDeleteAsksFirst) {
    writeCube(sources.path(), "Warm.cube");
    ASSERT_TRUE(luts.importLUT(QUrl::fromLocalFile(QDir(sources.path()).filePath("Warm.cube"))).ok());
    LUTBrowserView browser(engine(), clipA, luts, &env.panels);
    ASSERT_EQ(browser.rows().size(), 1u);
    auto* apply = browser.rows()[0]->findChild<PlainButton*>("applyLUT");
    QTest::mouseClick(apply, Qt::LeftButton);
    QTest::mouseClick(apply, Qt::LeftButton);
    // The trailing underscore keeps this list from hiding the fixture's luts service, which is
    // used again further down.
    std::vector<const Effect*> luts_;
    for (const Effect& e : currentClip(clipA).effects)
        if (e.type == EffectType::lutFilter) luts_.push_back(&e);
    ASSERT_EQ(luts_.size(), 2u);
    EXPECT_EQ(luts_[0]->lutFileName, std::optional<QString>("Warm.cube"));
    EXPECT_DOUBLE_EQ(luts_[0]->parameters.at("intensity"), 1);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Change Effect", "Change Effect"}));

    // A clip that is gone records nothing; a clip on an audio track is found.
    LUTBrowserView gone(engine(), makeUuid(), luts, &env.panels);
    // The id belongs to no clip, so applying changes nothing and the count stays at the two
    // actions recorded before.
    gone.apply("Warm.cube");
    EXPECT_EQ(actionNames().size(), 2u);
    Clip audio = clipSpan(0, 4, 1, MediaType::audio);
    // The audio track is added to a copy of the current project, so clip A and its LUT effects are
    // still there after reopening.
    Project project = current();
    project.timeline.audioTracks.push_back(trackOf("A1", TrackType::audio, {audio}));
    open(project);
    LUTBrowserView onAudio(engine(), audio.id, luts, &env.panels);
    onAudio.apply("Warm.cube");
    EXPECT_EQ(currentClip(audio.id).effects.size(), 1u);

    // Deleting asks; Cancel, Escape and Return keep the file, a click on Delete deletes it and
    // leaves the effects.
    const auto ask = [&] {
        QTest::mouseClick(browser.rows()[0]->findChild<PlainButton*>("deleteLUT"), Qt::LeftButton);
        AlertSheet* alert = browser.pendingConfirmation();
        if (alert) { EXPECT_EQ(alert->button(0)->text(), "Delete"); }
        return alert;
    };
    AlertSheet* alert = ask();
    ASSERT_NE(alert, nullptr);
    QTest::mouseClick(alert->button(alert->cancelIndex()), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(browser.pendingConfirmation(), nullptr);
    // Return is tried as well as Escape because the key must not set off Delete, even though
    // Delete is the first button.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        alert = ask();
        ASSERT_NE(alert, nullptr);
        QTest::keyClick(alert, key);
        QApplication::processEvents();
        EXPECT_EQ(luts.listLUTs().size(), 1u) << key;
        // The question may take a moment to close, and the next round must not begin while the old
        // one is pending, hence the wait of up to 2 seconds.
        ASSERT_TRUE(cutova::testing::waitFor([&] { return browser.pendingConfirmation() == nullptr; }, 2000));
    }
    alert = ask();
    ASSERT_NE(alert, nullptr);
    // Taken just before the click, so the difference of 1 belongs to the deletion alone.
    const std::size_t built = builds();
    QTest::mouseClick(alert->button(0), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(luts.listLUTs().empty());
    EXPECT_EQ(builds(), built + 1); // the preview draws without the deleted file at once
    EXPECT_TRUE(browser.lutFiles().empty());
    // The effect still names the file although it is gone from the library.
    EXPECT_EQ(currentClip(audio.id).effects.front().lutFileName, std::optional<QString>("Warm.cube"));
}

// The sheet needs exactly one selected clip to open. It takes that clip's id at that moment and
// does not follow the selection afterwards.
TEST_F(LUTBrowserTest, SheetOpensForOneClipAndKeepsItWhenTheSelectionClears) {
    auto panel = makePanel();
    QTest::mouseClick(panel->lutButton(), Qt::LeftButton); // no clip
    EXPECT_EQ(panel->lutSheet()->sheet(), nullptr);
    app().selectedClipIDs = UuidSet{clipA, clipB};
    QTest::mouseClick(panel->lutButton(), Qt::LeftButton); // two clips
    EXPECT_EQ(panel->lutSheet()->sheet(), nullptr);
    app().selectedClipIDs = UuidSet{clipB};
    QTest::mouseClick(panel->lutButton(), Qt::LeftButton);
    // The cast gives null both when no sheet is open and when the open one is of another type, so
    // the assertion covers both.
    auto* sheet = qobject_cast<LUTBrowserView*>(panel->lutSheet()->sheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->clipID(), clipB);
    app().selectedClipIDs = UuidSet{};
    QApplication::processEvents();
    ASSERT_EQ(panel->lutSheet()->sheet(), sheet);
    EXPECT_EQ(sheet->clipID(), clipB); // still the clip it was opened for
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(panel->lutSheet()->sheet(), nullptr);
    // A panel rebuilt (another sidebar tab) while its sheet is open takes the sheet with it.
    app().selectedClipIDs = UuidSet{clipA};
    panel->browseLUTs();
    // A QPointer turns null when its dialog is destroyed, so it can still be checked after the
    // panel is gone, where a plain pointer would dangle.
    QPointer<QDialog> open = panel->lutSheet()->sheet();
    ASSERT_FALSE(open.isNull());
    panel.reset();
    QApplication::processEvents();
    EXPECT_TRUE(open.isNull());
}

} // namespace
