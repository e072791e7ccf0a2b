// The colour tab's match section over a real engine, app state and generated movies: picking the
// reference with real clicks, a match that writes one "Match Color" step from the frames (and
// nothing on a second match, the clip now showing like its reference), the clip's own colour
// effects and the adjustment layers over it judged as it is drawn, the notes (a tint is blamed
// on the clip only when the match did not make it; what a look the match cannot undo leaves is
// said in words), a match that outlives its section, and a reference without pictures
// said in words with nothing written.
#include "core/timeline/TimelineTestSupport.h"
#include "design/PlainButton.h"
#include "inspector/ClipColorTab.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace cutova;
using namespace cutova::testing;

namespace {

MediaReference fixtureMedia(const QString& path, MediaType type) {
    const QUrl url = QUrl::fromLocalFile(path);
    return type == MediaType::audio ? MediaReference(url, url.fileName(), 1, type)
                                    : MediaReference(url, url.fileName(), 1, type, 320, 180);
}

class ColorMatchSection : public EngineTest {
  protected:
    // The inspected clip plays a dark grey movie (or one of `targetColour`, carrying
    // `targetEffects`); the reference is on a second track.
    void openClips(const MediaReference& referenceMedia,
                   const QString& targetColour = QStringLiteral("404040"),
                   std::vector<Effect> targetEffects = {}, std::vector<AdjustmentTrack> adjustments = {}) {
        Clip target(fixtureMedia(test::solidColorMovie(targetColour), MediaType::video), 0);
        target.mediaDuration = 1;
        target.effects = std::move(targetEffects);
        Clip reference(referenceMedia, 2);
        reference.mediaDuration = 1;
        targetID = target.id;
        referenceID = reference.id;
        Track second = referenceMedia.mediaType == MediaType::audio ? trackOf("A1", TrackType::audio, {reference})
                                                                   : trackOf("V2", TrackType::video, {reference});
        Project project = referenceMedia.mediaType == MediaType::audio
                              ? projectWith({trackOf("V1", TrackType::video, {target})}, {second})
                              : projectWith({trackOf("V1", TrackType::video, {target}), second});
        project.timeline.adjustmentTracks = std::move(adjustments);
        open(project);
        app().selectClip(targetID);
    }
    std::unique_ptr<ClipColorTab> makeTab() {
        auto tab = std::make_unique<ClipColorTab>(app(), engine(), targetID);
        tab->resize(300, 900);
        tab->show();
        QApplication::processEvents();
        return tab;
    }
    // "Select Reference", then the reference clip clicked on the timeline.
    void pickReference(ColorMatchSectionView* section) {
        QTest::mouseClick(section->selectButton(), Qt::LeftButton);
        ASSERT_TRUE(app().colorMatchSelectingReference.get());
        EXPECT_EQ(section->selectButton()->buttonStyle().title, "Click a clip...");
        app().selectClip(referenceID);
        QApplication::processEvents();
        EXPECT_FALSE(app().colorMatchSelectingReference.get());
        EXPECT_EQ(section->selectButton()->buttonStyle().title, "Select Reference");
        EXPECT_EQ(app().colorMatchReferenceClipID.get(), referenceID);
        EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{targetID}); // the pick selected nothing
    }
    double parameter(EffectType type, const char* name) {
        for (const Effect& effect : currentClip(targetID).effects)
            if (effect.type == type) return effect.parameters.at(QString::fromLatin1(name));
        ADD_FAILURE() << "no effect for " << name;
        return 0;
    }
    Uuid targetID, referenceID;
};

TEST_F(ColorMatchSection, PickingAndMatchingWritesOneStepFromTheFrames) {
    openClips(fixtureMedia(test::solidColorMovie(QStringLiteral("808080")), MediaType::video));
    auto tab = makeTab();
    ColorMatchSectionView* section = tab->colorMatch();
    EXPECT_FALSE(section->matchButton()->isVisible());
    pickReference(section);
    ASSERT_TRUE(section->matchButton()->isVisible());
    EXPECT_EQ(section->referenceName()->text(), "solid-808080-png.mov");

    QTest::mouseClick(section->matchButton(), Qt::LeftButton);
    EXPECT_TRUE(section->isMatching());
    EXPECT_TRUE(section->progress()->isVisible());
    EXPECT_FALSE(section->matchButton()->isEnabled());
    EXPECT_FALSE(section->selectButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !section->isMatching(); }));
    EXPECT_FALSE(section->progress()->isVisible());
    EXPECT_FALSE(section->errorLine()->isVisible());
    // Twice the luma: about one stop, nothing else to change.
    EXPECT_EQ(actionNames(), std::vector<QString>{"Match Color"});
    EXPECT_EQ(currentClip(targetID).effects.size(), 5u);
    const double ev = parameter(EffectType::exposure, "ev");
    EXPECT_NEAR(ev, 1, 0.05);
    EXPECT_NEAR(0x40 / 255.0 * std::exp2(ev) + parameter(EffectType::brightness, "intensity"), 0x80 / 255.0, 0.005);
    EXPECT_NEAR(parameter(EffectType::contrast, "intensity"), 1, 1e-9);
    EXPECT_NEAR(parameter(EffectType::saturation, "intensity"), 1, 0.05);
    EXPECT_NEAR(parameter(EffectType::temperature, "neutral"), 6500, 100);

    // The clip is judged as it shows, its match drawn: a second match finds nothing to gain and
    // leaves it as it is.
    QTest::mouseClick(section->matchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !section->isMatching(); }));
    EXPECT_EQ(actionNames().size(), 1u);
    EXPECT_EQ(currentClip(targetID).effects.size(), 5u);
    EXPECT_EQ(parameter(EffectType::exposure, "ev"), ev);
    EXPECT_EQ(section->noteLine()->text(), "No setting brings this clip closer to the reference, so nothing was changed.");

    // Clearing the reference hides the row and the button.
    QTest::mouseClick(section->clearButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(section->referenceRow()->isVisible());
    EXPECT_FALSE(section->matchButton()->isVisible());
}

TEST_F(ColorMatchSection, AClipAlreadyLikeItsReferenceIsLeftAndToldSo) {
    // The same dark grey on both sides: no setting brings it closer, so no step is written and
    // the note says why.
    openClips(fixtureMedia(test::solidColorMovie(QStringLiteral("404040")), MediaType::video));
    app().colorMatchReferenceClipID = referenceID;
    auto tab = makeTab();
    ColorMatchSectionView* section = tab->colorMatch();
    EXPECT_FALSE(section->noteLine()->isVisible());
    QTest::mouseClick(section->matchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !section->isMatching(); }));
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(currentClip(targetID).effects.empty());
    EXPECT_FALSE(section->errorLine()->isVisible());
    ASSERT_TRUE(section->noteLine()->isVisible());
    EXPECT_EQ(section->noteLine()->text(), "No setting brings this clip closer to the reference, so nothing was changed.");

    // The notes of a tint left on either side, and none when the match did all it could.
    ColorMatchService::Outcome green;
    green.tintLeft = -4;
    EXPECT_TRUE(ColorMatchSectionView::noteFor(green).startsWith("A green tint is left"));
    ColorMatchService::Outcome magenta;
    magenta.tintLeft = 3;
    EXPECT_TRUE(ColorMatchSectionView::noteFor(magenta).startsWith("A magenta tint is left"));
    ColorMatchService::Outcome done;
    done.tintLeft = 1;
    EXPECT_TRUE(ColorMatchSectionView::noteFor(done).isEmpty());
    // A tint the match itself deepened or turned is not blamed on the clip.
    ColorMatchService::Outcome deepened;
    deepened.tintLeft = -4;
    deepened.tintAdded = 2;
    EXPECT_TRUE(ColorMatchSectionView::noteFor(deepened).isEmpty());
    ColorMatchService::Outcome kept;
    kept.tintLeft = -4;
    kept.tintAdded = 0.3;
    EXPECT_TRUE(ColorMatchSectionView::noteFor(kept).startsWith("A green tint is left"));

    // What adjustment layers leave, in words, the largest first; none when it is not seen.
    ColorMatchService::Outcome under;
    under.sameScene = true;
    under.layersOverClip = 1;
    under.differenceAfter = 9;
    under.lightnessLeft = -4;
    under.chromaLeft = -9;
    under.tintShiftLeft = 1;
    EXPECT_EQ(
        ColorMatchSectionView::noteFor(under),
        "It still looks paler and darker than the reference: the adjustment layer above it changes the "
        "picture more than this clip's own exposure, brightness, contrast, saturation and temperature can "
        "undo.");
    under.isCloser = false;
    EXPECT_TRUE(ColorMatchSectionView::noteFor(under).startsWith(
        "No setting brings this clip closer to the reference, so nothing was changed. It still looks paler "
        "and darker"));
    ColorMatchService::Outcome overReference = under;
    overReference.isCloser = true;
    overReference.layersOverClip = 0;
    overReference.layersOverReference = 2;
    overReference.chromaLeft = 6;
    overReference.lightnessLeft = 0;
    EXPECT_EQ(
        ColorMatchSectionView::noteFor(overReference),
        "It still looks more colorful than the reference: this clip's own exposure, brightness, contrast, "
        "saturation and temperature cannot reach the look of the adjustment layers above the reference.");
    ColorMatchService::Outcome ownLook = overReference;
    ownLook.layersOverReference = 0;
    ownLook.clipKeepsOwnLook = true;
    ownLook.chromaLeft = 0;
    ownLook.warmthLeft = 5;
    EXPECT_EQ(ColorMatchSectionView::noteFor(ownLook),
              "It still looks warmer than the reference: its other effects change the picture more than its "
              "exposure, brightness, contrast, saturation and temperature can undo.");
    // Nothing is told of what is not clearly seen, nor of frames of different scenes.
    ColorMatchService::Outcome otherScene = under;
    otherScene.sameScene = false;
    EXPECT_EQ(ColorMatchSectionView::noteFor(otherScene),
              "No setting brings this clip closer to the reference, so nothing was changed.");
    under.differenceAfter = 2;
    EXPECT_EQ(ColorMatchSectionView::noteFor(under),
              "No setting brings this clip closer to the reference, so nothing was changed.");
}

// Two clips of one file, the inspected one paled or darkened by an effect of its own: the match
// judges the clip as it shows, writes into that effect and gives the reference's look back, every
// value at no change.
TEST_F(ColorMatchSection, AClipsOwnColourEffectsAreMatchedAsItShows) {
    const struct {
        EffectType type;
        const char* parameter;
        double own, neutral;
    } cases[] = {{EffectType::saturation, "intensity", 0.5, 1}, {EffectType::exposure, "ev", -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameter);
        const QString colour = QStringLiteral("a06030");
        openClips(fixtureMedia(test::solidColorMovie(colour), MediaType::video), colour,
                  {Effect(c.type, {{QString::fromLatin1(c.parameter), c.own}})});
        app().colorMatchReferenceClipID = referenceID;
        auto tab = makeTab();
        ColorMatchSectionView* section = tab->colorMatch();
        QTest::mouseClick(section->matchButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !section->isMatching(); }));
        EXPECT_FALSE(section->noteLine()->isVisible()) << section->noteLine()->text().toStdString();
        EXPECT_EQ(actionNames(), std::vector<QString>{"Match Color"});
        ASSERT_EQ(currentClip(targetID).effects.size(), 5u);
        EXPECT_EQ(currentClip(targetID).effects.front().type, c.type); // written into, not stacked on
        EXPECT_NEAR(parameter(c.type, c.parameter), c.neutral, 0.06);
        EXPECT_NEAR(parameter(EffectType::exposure, "ev"), 0, 0.06);
        EXPECT_NEAR(parameter(EffectType::brightness, "intensity"), 0, 0.02);
        EXPECT_NEAR(parameter(EffectType::saturation, "intensity"), 1, 0.06);
        EXPECT_NEAR(parameter(EffectType::temperature, "neutral"), 6500, 150);
    }
}

// Two clips of one file, an adjustment layer over the inspected one: the match sees the clip as
// drawn under the layer and writes beneath it, into the clip's own effects; a layer whose look the
// clip's own settings cannot undo is said in words.
TEST_F(ColorMatchSection, AnAdjustmentLayerOverTheClipIsSeen) {
    // A colour the clip's own exposure can double without clipping beneath the layer.
    const QString colour = QStringLiteral("503020");
    auto layerOver = [](double start, double duration, Effect effect) {
        return std::vector<AdjustmentTrack>{AdjustmentTrack(
            QStringLiteral("Adjust"), {AdjustmentLayer(start, duration, {std::move(effect)})})};
    };
    {
        SCOPED_TRACE("a layer of -1 EV over the clip's middle");
        openClips(fixtureMedia(test::solidColorMovie(colour), MediaType::video), colour, {},
                  layerOver(0.25, 0.5, Effect(EffectType::exposure, {{QStringLiteral("ev"), -1}})));
        app().colorMatchReferenceClipID = referenceID;
        auto tab = makeTab();
        ColorMatchSectionView* section = tab->colorMatch();
        QTest::mouseClick(section->matchButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !section->isMatching(); }));
        EXPECT_FALSE(section->noteLine()->isVisible()) << section->noteLine()->text().toStdString();
        EXPECT_EQ(actionNames(), std::vector<QString>{"Match Color"});
        EXPECT_NEAR(parameter(EffectType::exposure, "ev"), 1, 0.08);
        EXPECT_NEAR(parameter(EffectType::saturation, "intensity"), 1, 0.08);
    }
    {
        SCOPED_TRACE("a layer that takes the colour out");
        openClips(fixtureMedia(test::solidColorMovie(colour), MediaType::video), colour, {},
                  layerOver(0, 1, Effect(EffectType::saturation, {{QStringLiteral("intensity"), 0}})));
        app().colorMatchReferenceClipID = referenceID;
        auto tab = makeTab();
        ColorMatchSectionView* section = tab->colorMatch();
        QTest::mouseClick(section->matchButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !section->isMatching(); }));
        ASSERT_TRUE(section->noteLine()->isVisible());
        const QString note = section->noteLine()->text();
        EXPECT_TRUE(note.contains("It still looks paler")) << note.toStdString();
        EXPECT_TRUE(note.contains("the adjustment layer above it")) << note.toStdString();
    }
}

TEST_F(ColorMatchSection, AMatchOutlivesItsSection) {
    openClips(fixtureMedia(test::solidColorMovie(QStringLiteral("a08050")), MediaType::video));
    app().colorMatchReferenceClipID = referenceID;
    auto tab = makeTab();
    QTest::mouseClick(tab->colorMatch()->matchButton(), Qt::LeftButton);
    tab.reset(); // the user inspects another clip
    ASSERT_TRUE(waitFor([&] { return !history().undoStack().empty(); }));
    EXPECT_EQ(actionNames(), std::vector<QString>{"Match Color"});
    // A warm reference against a grey clip: the grey is warmed.
    EXPECT_GT(parameter(EffectType::temperature, "neutral"), 8000);
}

TEST_F(ColorMatchSection, AReferenceWithoutPicturesIsSaidInWords) {
    openClips(fixtureMedia(test::stereoTone(), MediaType::audio));
    auto tab = makeTab();
    ColorMatchSectionView* section = tab->colorMatch();
    pickReference(section);
    QTest::mouseClick(section->matchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !section->isMatching(); }));
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(currentClip(targetID).effects.empty());
    ASSERT_TRUE(section->errorLine()->isVisible());
    EXPECT_TRUE(section->errorLine()->text().startsWith("Could not match: "));
    EXPECT_TRUE(section->errorLine()->text().contains("has no pictures")) << section->errorLine()->text().toStdString();
}

} // namespace
