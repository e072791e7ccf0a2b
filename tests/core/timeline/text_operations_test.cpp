// Text overlays, keyframes, trims and splits as values: the worked figures of each operation.
#include "model/Timeline.h"
#include "timeline/KeyframeInterpolation.h"
#include "timeline/TextKeyframes.h"
#include "timeline/TextOverlayEdits.h"
#include "timeline/TextOverlayOperations.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <utility>
#include <vector>

namespace cutova {
namespace {

using Keys = std::vector<std::pair<double, double>>; // (time, value)

// Every key gets the same easing, linear unless a test asks otherwise. The order given is kept, so
// a list written out of time order stays that way, as one case of the linear reading needs.
std::vector<PropertyKeyframe> keysOf(const Keys& keys, EasingMode easing = EasingMode::linear) {
    std::vector<PropertyKeyframe> out;
    for (const auto& [time, value] : keys)
        out.emplace_back(time, value, easing);
    return out;
}

// Drops the ids and the easing, so a comparison through this sees times and values alone; tests
// that care about the other two check them directly.
Keys pairsOf(const std::vector<PropertyKeyframe>& keys) {
    Keys out;
    for (const auto& key : keys)
        out.emplace_back(key.time, key.value);
    return out;
}

// A wrong count ends this helper, not the test that called it, and keeps the loop from reading
// past a shorter list. The 1e-9 leaves room for rounding in times and values that were computed.
void expectKeys(const std::vector<PropertyKeyframe>& actual, const Keys& expected) {
    const Keys pairs = pairsOf(actual);
    ASSERT_EQ(pairs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(pairs[i].first, expected[i].first, 1e-9) << "key " << i;
        EXPECT_NEAR(pairs[i].second, expected[i].second, 1e-9) << "key " << i;
    }
}

// Sets fields of every sort (font, colour, box, animation, lock, words, keyframes, label) so that
// comparing a whole copy with its source has something to catch when a field is not carried over.
// The start of 2 differs from the 5 the derived copy is given.
TextOverlay styledCaption() {
    TextOverlay source(QStringLiteral("Hello there"), 2, 3);
    source.fontFamily = QStringLiteral("Avenir");
    source.fontSize = 40;
    source.fontWeight = FontWeight::bold;
    source.isItalic = true;
    source.isUnderline = true;
    source.textTransform = TextTransform::uppercase;
    source.letterSpacing = 3;
    source.lineHeightMultiple = 1.4;
    source.colorRed = 0.2;
    source.positionY = 0.8;
    source.opacity = 0.7;
    source.backgroundColor = TextBackgroundStyle::solid;
    source.bgColorRed = 0.5;
    source.hasStroke = true;
    source.strokeWidth = 5;
    source.hasShadow = false;
    source.entranceAnimation = TextAnimation::fade;
    source.exitDuration = 0.6;
    source.textBoxWidth = 0.5;
    source.scale = 1.5;
    source.rotation = 10;
    source.isLocked = true;
    source.isHidden = true;
    source.keyframes[QStringLiteral("scale")] = keysOf({{0, 1}});
    source.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("Hello"), 0, 1, 0.9f)};
    source.captionHighlightStyle = CaptionHighlightStyle::karaoke;
    source.captionHighlightColor = CaptionHighlightColor{1, 0, 0};
    source.color = TimelineColor::teal;
    return source;
}

// A red box stays red, and the underline, case, spacing, line height, box width, lock, hiding,
// words and label all carry over: only the id and the times are the copy's own.
TEST(TextOverlayValues, ADerivedOverlayLooksExactlyLikeItsSource) {
    const TextOverlay source = styledCaption();
    const TextOverlay copy = derivedTextOverlay(source, 5, 3, false);
    EXPECT_NE(copy.id, source.id);
    // Starting from the source and changing only what may differ puts every other compared field
    // under test, without a check for each. The keyframes are cleared because the last argument,
    // false, leaves them out; with true they come along.
    TextOverlay expected = source;
    expected.id = copy.id;
    expected.timelineStart = 5;
    expected.duration = 3;
    expected.keyframes.clear();
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(copy.bgColorRed, 0.5);
    EXPECT_EQ(derivedTextOverlay(source, 5, 3, true).keyframes, source.keyframes);
}

TEST(TextOverlayValues, ReceivingTracksAndCaptionTracks) {
    Timeline timeline;
    // A new timeline has no text track, so asking for one makes it.
    EXPECT_EQ(receivingTextTrack(timeline).name, "Text 1");
    timeline.textTracks[0].isLocked = true;
    timeline.addTextTrack().isHidden = true;
    EXPECT_EQ(&receivingTextTrack(timeline), &timeline.textTracks[1]); // hidden is fine
    timeline.textTracks[1].isLocked = true;
    // With both tracks locked neither can receive text, so a third is made and named after its
    // place.
    EXPECT_EQ(receivingTextTrack(timeline).name, "Text 3");

    Timeline captions;
    // The name is matched with its case: this unlocked track is passed over, and the rightly named
    // one below is passed over for its lock. A third track is therefore made, and the second call
    // finds that one again instead of making another.
    captions.addTextTrack().name = QStringLiteral("captions");
    captions.addTextTrack().name = QStringLiteral("Captions");
    captions.textTracks[1].isLocked = true;
    TextTrack& chosen = captionTrack(captions);
    EXPECT_EQ(captions.textTracks.size(), 3u);
    EXPECT_EQ(&chosen, &captions.textTracks[2]);
    EXPECT_EQ(chosen.name, "Captions");
    EXPECT_EQ(&captionTrack(captions), &captions.textTracks[2]);
}

TEST(TextOverlayValues, PastingKeepsOffsetsFromTheEarliestEntry) {
    Timeline timeline;
    timeline.addTextTrack().isLocked = true;
    timeline.addTextTrack();
    // The earliest entry, at 4 s, lands on the paste time of 10 s, so both move by 6 s: 6 becomes
    // 12 and 4 becomes 10. The clipboard is out of time order on purpose, since the pasted
    // overlays keep its order and are not sorted.
    const std::vector<TextOverlay> clipboard{TextOverlay(QStringLiteral("b"), 6, 1),
                                             TextOverlay(QStringLiteral("a"), 4, 2)};
    const auto ids = pasteTextOverlays(timeline, clipboard, 10);
    ASSERT_EQ(ids.size(), 2u);
    // The first track is locked, so the paste goes to the second.
    const auto& overlays = timeline.textTracks[1].overlays;
    ASSERT_EQ(overlays.size(), 2u);
    EXPECT_EQ(overlays[0].timelineStart, 12);
    EXPECT_EQ(overlays[1].timelineStart, 10);
    EXPECT_EQ(overlays[1].duration, 2);
    EXPECT_NE(overlays[0].id, clipboard[0].id);
}

TEST(TextOverlayValues, DragDistancesConvertAtTheClampedZoom) {
    // At zoom 1 a second is 100 units wide, so the time is distance / (100 x zoom). Zoom 0.05 is
    // raised to 0.1, giving 10 / 10 = 1 s where the unclamped zoom would give 2 s.
    EXPECT_DOUBLE_EQ(textDragSeconds(10, 0.05), 1);
    EXPECT_DOUBLE_EQ(textDragSeconds(10, 2), 0.05);
    EXPECT_DOUBLE_EQ(textDragSeconds(-100, 1), -1);
}

TEST(TextOverlayValues, Trims) {
    // The distance dragged is in seconds, positive to the right for either edge; the expected keys
    // are in the trimmed overlay's own time.
    struct Case {
        const char* name;
        bool leading;
        double seconds;
        double start, duration;
        Keys opacity;
    };
    // The overlay runs from 2 to 5 s. A leading trim holds the end at 5, so the start stops at 4.9
    // on the right and 0 on the left; going left by 2 s adds 2 s to each key's time. A trailing
    // trim moves no key: it drops those past the new end, keeps one exactly on it, and adds none
    // there.
    const Case cases[] = {
        // The value the eased curve had reached at the new start is kept there: 0.2 + 0.1 x 0.5³.
        {"leading 1 s", true, 1, 3, 2, {{0, 0.2125}, {0.5, 0.3}, {1, 0.5}}},
        {"leading far right leaves 0.1 s and the last value", true, 10, 4.9, 0.1, {{0, 0.5}}},
        {"leading far left stops at 0", true, -10, 0, 5, {{2.5, 0.2}, {3.5, 0.3}, {4, 0.5}}},
        {"trailing to 1.5 s keeps the key at 1.5", false, -1.5, 2, 1.5, {{0.5, 0.2}, {1.5, 0.3}}},
        {"trailing far left leaves 0.1 s", false, -10, 2, 0.1, {}},
        {"trailing right has no limit", false, 100, 2, 103, {{0.5, 0.2}, {1.5, 0.3}, {2, 0.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextOverlay overlay(QStringLiteral("t"), 2, 3);
        overlay.keyframes[QStringLiteral("opacity")] =
            keysOf({{0.5, 0.2}, {1.5, 0.3}, {2, 0.5}}, EasingMode::easeIn);
        // A property with an empty list must still have its entry after the trim. The opacity list
        // emptied by the far left trailing trim keeps its entry too, or at() below would throw.
        overlay.keyframes[QStringLiteral("scale")] = {};
        if (c.leading)
            trimTextLeading(overlay, c.seconds);
        else
            trimTextTrailing(overlay, c.seconds);
        EXPECT_NEAR(overlay.timelineStart, c.start, 1e-9);
        EXPECT_NEAR(overlay.duration, c.duration, 1e-9);
        expectKeys(overlay.keyframes.at(QStringLiteral("opacity")), c.opacity);
        EXPECT_TRUE(overlay.keyframes.contains(QStringLiteral("scale")));
    }
}

TEST(TextOverlayValues, ALeadingTrimRemakesTheKeyframesItKeeps) {
    // Keys at 0.5 s and 2 s of a 3 s overlay trimmed by 1 s leave one at 1 s, new and linear.
    TextOverlay overlay(QStringLiteral("t"), 2, 3);
    // Kept apart from the overlay so that the ids can be compared after the trim has replaced the
    // list.
    const auto original = keysOf({{0.5, 0.2}, {2, 0.5}}, EasingMode::easeOut);
    overlay.keyframes[QStringLiteral("opacity")] = original;
    trimTextLeading(overlay, 1);
    const auto& kept = overlay.keyframes.at(QStringLiteral("opacity"));
    // A keyframe at the new start holds the value the curve had there: 0.2 + 0.3 x (1 - (2/3)³).
    expectKeys(kept, {{0, 0.2 + 0.3 * 19 / 27}, {1, 0.5}});
    EXPECT_NE(kept[1].id, original[1].id);
    // The easing is not carried over: from the new start the value runs straight from about 0.411
    // to 0.5 where the source followed the eased curve.
    EXPECT_EQ(kept[0].easing, EasingMode::linear);
    EXPECT_EQ(kept[1].easing, EasingMode::linear);
}

TEST(TextOverlayValues, ALeadingTrimKeepsTheWordsOnTheSpeech) {
    // Words spoken at timeline 2.0, 2.5 and 3.0 s; the caption starts at 2 s.
    TextOverlay caption(QStringLiteral("one two three"), 2, 1.5);
    caption.wordTimings = std::vector<WordTiming>{WordTiming(QStringLiteral("one"), 0, 0.5, 1),
                                                  WordTiming(QStringLiteral("two"), 0.5, 0.5, 1),
                                                  WordTiming(QStringLiteral("three"), 1.0, 0.5, 1)};
    // The start moves to 2.6 s and each word moves back by 0.6 s, to -0.6, -0.1 and 0.4. "one" now
    // ends before the caption begins, yet it stays in the list with a negative start.
    trimTextLeading(caption, 0.6);
    ASSERT_EQ(caption.wordTimings->size(), 3u);
    // At timeline 2.7 s "two" is spoken; in the trimmed caption's time that is 2.7 - start.
    const double t = 2.7 - caption.timelineStart;
    const auto& words = *caption.wordTimings;
    // The end of a word is left out, so where one word ends as the next begins only the later one
    // matches. Here t is 0.1, inside "two", which runs from -0.1 to 0.4.
    const auto spoken = std::find_if(words.begin(), words.end(), [&](const WordTiming& w) {
        return w.startTime <= t && t < w.startTime + w.duration;
    });
    ASSERT_NE(spoken, words.end());
    EXPECT_EQ(spoken->word, "two");
    EXPECT_NEAR(words[0].startTime, -0.6, 1e-9);
}

TEST(TextOverlayValues, Splits) {
    TextOverlay overlay = styledCaption();
    // With the start at 0, timeline time and the overlay's own time are the same, so the split
    // times below can be read against the keys directly.
    overlay.timelineStart = 0;
    overlay.duration = 3;
    // Three situations at the cut: keys on both sides, a key on one side only, and a list that was
    // empty from the start.
    overlay.keyframes = {{QStringLiteral("scale"), keysOf({{0, 1}, {2, 2}})},
                         {QStringLiteral("rotation"), keysOf({{0.5, 30}})},
                         {QStringLiteral("opacity"), {}}};
    // Each of these would leave a part of 0.1 s, which is too short for a split even though a trim
    // may go down to that length.
    EXPECT_FALSE(splitTextOverlay(overlay, 0.1));
    EXPECT_FALSE(splitTextOverlay(overlay, 2.9));
    const auto parts = splitTextOverlay(overlay, 1);
    ASSERT_TRUE(parts);
    const auto& [first, second] = *parts;
    EXPECT_EQ(first.id, overlay.id);
    EXPECT_EQ(first.duration, 1);
    // The first part keeps all the words at their old times, including those past its new end;
    // only the second part's words are shifted.
    EXPECT_EQ(first.wordTimings, overlay.wordTimings);
    EXPECT_TRUE(first.isUnderline);
    EXPECT_EQ(second.timelineStart, 1);
    EXPECT_EQ(second.duration, 2);
    EXPECT_TRUE(second.isUnderline);
    EXPECT_EQ(second.textTransform, overlay.textTransform);
    EXPECT_EQ(second.letterSpacing, overlay.letterSpacing);
    EXPECT_EQ(second.lineHeightMultiple, overlay.lineHeightMultiple);
    EXPECT_EQ(second.bgColorRed, overlay.bgColorRed);
    EXPECT_EQ(second.textBoxWidth, overlay.textBoxWidth);
    // The word spoken at 0 s of the source is at -1 s of the second part.
    ASSERT_TRUE(second.wordTimings);
    EXPECT_EQ(second.wordTimings->at(0).startTime, -1);
    // The text is not divided at the cut: both parts show the whole of it.
    EXPECT_EQ(second.text, overlay.text);
    // Halfway from 1 to 2 the scale is 1.5. That value closes the first part and opens the second,
    // so the curve runs on unbroken across the cut; the key at 2 s becomes 1 s in the second part.
    expectKeys(first.keyframes.at(QStringLiteral("scale")), {{0, 1}, {1, 1.5}});
    expectKeys(second.keyframes.at(QStringLiteral("scale")), {{0, 1.5}, {1, 2}});
    // A lone key before the cut gets no partner at the cut. The second part has the rotation entry
    // with nothing in it, whereas the opacity list that began empty has no entry there at all.
    expectKeys(first.keyframes.at(QStringLiteral("rotation")), {{0.5, 30}});
    expectKeys(second.keyframes.at(QStringLiteral("rotation")), {});
    EXPECT_TRUE(first.keyframes.contains(QStringLiteral("opacity")));
    EXPECT_FALSE(second.keyframes.contains(QStringLiteral("opacity")));
}

TEST(TextKeyframeValues, ToggleSetMoveDelete) {
    TextOverlay overlay(QStringLiteral("t"), 0, 4);
    overlay.opacity = 0.8;
    const QString opacity = QStringLiteral("opacity");
    overlay.keyframes[opacity] = keysOf({{1, 0.2}, {3, 0.6}});

    // The new key takes 0.8, the overlay's opacity field, and not the roughly 0.21 that the curve
    // between its neighbours gives at that time.
    EXPECT_TRUE(toggleTextKeyframe(overlay, opacity, 1.06)); // 0.06 s away: a new one
    expectKeys(overlay.keyframes[opacity], {{1, 0.2}, {1.06, 0.8}, {3, 0.6}});
    // The key at 1.06 is nearer, only 0.02 s away, but the first key within reach in list order is
    // the one removed.
    EXPECT_FALSE(toggleTextKeyframe(overlay, opacity, 1.04)); // 0.04 s: the first goes
    expectKeys(overlay.keyframes[opacity], {{1.06, 0.8}, {3, 0.6}});

    const Uuid before = overlay.keyframes[opacity][1].id;
    // 3.01 is within reach of the key at 3, so that key is replaced: the time stays 3, the value
    // and the id are new. An id held from before the call no longer finds it.
    setTextPropertyAt(overlay, opacity, 3.01, 0.1);
    expectKeys(overlay.keyframes[opacity], {{1.06, 0.8}, {3, 0.1}});
    EXPECT_NE(overlay.keyframes[opacity][1].id, before);

    setTextPropertyAt(overlay, QStringLiteral("scale"), 1, 2); // not keyframed: the field
    EXPECT_EQ(overlay.scale, 2);
    EXPECT_FALSE(overlay.keyframes.contains(QStringLiteral("scale")));

    const Uuid moving = overlay.keyframes[opacity][0].id;
    // Times are held within the overlay, 0 to 4 s, so -1 becomes 0 and, further down, 9 becomes 4.
    // Without a value the key keeps the one it has.
    EXPECT_TRUE(moveTextKeyframe(overlay, opacity, moving, -1, std::nullopt));
    expectKeys(overlay.keyframes[opacity], {{0, 0.8}, {3, 0.1}});
    EXPECT_TRUE(moveTextKeyframe(overlay, opacity, overlay.keyframes[opacity][1].id, 9, 0.5));
    expectKeys(overlay.keyframes[opacity], {{0, 0.8}, {4, 0.5}});
    EXPECT_FALSE(moveTextKeyframe(overlay, opacity, makeUuid(), 1, std::nullopt));

    deleteTextKeyframe(overlay, opacity, overlay.keyframes[opacity][0].id);
    // Deleting the last key removes the property's entry as well, so the reading falls back to the
    // opacity field, still 0.8 because setting a keyframed property left it alone.
    deleteTextKeyframe(overlay, opacity, overlay.keyframes[opacity][0].id);
    EXPECT_FALSE(overlay.keyframes.contains(opacity));
    EXPECT_DOUBLE_EQ(textPropertyValueAt(overlay, opacity, 2), 0.8);
}

TEST(TextKeyframeValues, LinearReadingAgainstTheEasedOne) {
    const auto keys = keysOf({{0, 0}, {2, 10}}, EasingMode::easeIn);
    // The easing is ignored here, giving half of 10. The eased reading of the same keys gives 10 x
    // 0.5³ = 1.25.
    EXPECT_DOUBLE_EQ(linearKeyframeValue(keys, 1), 5);
    EXPECT_DOUBLE_EQ(interpolatedValue(keys, 1), 1.25);
    struct Case {
        Keys keys;
        double time;
        double value;
    };
    // No keys read as 0, and times outside the keys hold the nearest end's value. Two keys at one
    // time give the first. The list is not sorted first: in the last case 2 s gives 4, the value
    // of the key listed first, where sorted keys would give 3.
    const Case cases[] = {
        {{}, 1, 0},
        {{{1, 7}}, 9, 7},
        {{{1, 2}, {3, 4}}, 0, 2},
        {{{1, 2}, {3, 4}}, 5, 4},
        {{{1, 2}, {1, 4}}, 1, 2},
        {{{3, 4}, {1, 2}}, 2, 4},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(linearKeyframeValue(keysOf(c.keys), c.time), c.value);
    TextOverlay overlay;
    EXPECT_EQ(storedTextPropertyValue(overlay, QStringLiteral("colorRed")), 0);
    setStoredTextPropertyValue(overlay, QStringLiteral("rotation"), 45);
    EXPECT_EQ(overlay.rotation, 45);
}

TEST(TextOverlayEdits, RefusalsSayWhy) {
    Project project(QStringLiteral("Edit"), ProjectSettings{});
    project.timeline = Timeline();
    // All three run from 1 to 4 s, the range the split times below are chosen against.
    TextOverlay free(QStringLiteral("free"), 1, 3), own(QStringLiteral("own"), 1, 3),
        onLocked(QStringLiteral("on"), 1, 3);
    own.isLocked = true;
    project.timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {free, own}),
                                   TextTrack(QStringLiteral("Text 2"), {onLocked}),
                                   TextTrack(QStringLiteral("Text 3"), {})};
    // The third overlay carries no lock itself; the lock on its track is enough to refuse edits to
    // it.
    project.timeline.textTracks[1].isLocked = true;
    const Uuid first = project.timeline.textTracks[0].id, locked = project.timeline.textTracks[1].id;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Reduces the results of the different edits to one comparable type: the refusal, or nothing
    // when the edit went through.
    const auto refusal = [](const auto& result) {
        return result ? std::nullopt : std::optional(result.error());
    };
    struct Case {
        const char* name;
        // Held as a function so that the edit runs inside the loop, under the trace with its name.
        std::function<std::optional<EditRefusal>()> edit;
        std::optional<EditRefusal> expected;
    };
    // The edits return a changed project and leave this one alone, so the cases don't depend on
    // each other: after the accepted move, the splits still count on a start of 1 s. A negative
    // time is accepted where NaN is refused. A locked destination is trackLocked, a locked source
    // textOverlayLocked.
    const Case cases[] = {
        {"nudge unknown", [&] { return refusal(nudgeText(project, makeUuid(), true)); },
         EditRefusal::textOverlayNotFound},
        {"nudge own lock", [&] { return refusal(nudgeText(project, own.id, true)); },
         EditRefusal::textOverlayLocked},
        {"move on locked track", [&] { return refusal(moveText(project, onLocked.id, 2)); },
         EditRefusal::textOverlayLocked},
        {"move to NaN", [&] { return refusal(moveText(project, free.id, nan)); }, EditRefusal::invalidTime},
        {"move", [&] { return refusal(moveText(project, free.id, -2)); }, std::nullopt},
        {"trim at NaN zoom", [&] { return refusal(trimTextLeading(project, free.id, 1, nan)); },
         EditRefusal::invalidTime},
        {"trim", [&] { return refusal(trimTextTrailing(project, free.id, 1, 1)); }, std::nullopt},
        {"split near the start", [&] { return refusal(splitText(project, free.id, 1.05)); },
         EditRefusal::nothingToDo},
        {"split near the end", [&] { return refusal(splitText(project, free.id, 3.95)); },
         EditRefusal::nothingToDo},
        {"split locked", [&] { return refusal(splitText(project, own.id, 2)); },
         EditRefusal::textOverlayLocked},
        {"split", [&] { return refusal(splitText(project, free.id, 2)); }, std::nullopt},
        {"to a missing track", [&] { return refusal(moveTextToTrack(project, free.id, makeUuid(), 1)); },
         EditRefusal::trackNotFound},
        {"to a locked track", [&] { return refusal(moveTextToTrack(project, free.id, locked, 1)); },
         EditRefusal::trackLocked},
        {"to its own track", [&] { return refusal(moveTextToTrack(project, free.id, first, 1)); },
         EditRefusal::sameTrack},
        {"off a locked track", [&] { return refusal(moveTextToTrack(project, onLocked.id, first, 1)); },
         EditRefusal::textOverlayLocked},
        {"to a new track at NaN", [&] { return refusal(moveTextToNewTrack(project, free.id, nan)); },
         EditRefusal::invalidTime},
        {"to a new track", [&] { return refusal(moveTextToNewTrack(project, free.id, 1)); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.edit(), c.expected);
    }

    // The moved overlay keeps everything but its start, which is raised to 0.
    const auto moved = moveTextToTrack(project, free.id, project.timeline.textTracks[2].id, -0.4);
    ASSERT_TRUE(moved);
    // The id is part of the comparison, so a move keeps it, unlike a paste or a derived copy.
    TextOverlay expected = free;
    expected.timelineStart = 0;
    EXPECT_EQ(moved->timeline.textTracks[2].overlays, std::vector<TextOverlay>{expected});
    EXPECT_EQ(moved->timeline.textTracks[0].overlays, std::vector<TextOverlay>{own});
}

} // namespace
} // namespace cutova
