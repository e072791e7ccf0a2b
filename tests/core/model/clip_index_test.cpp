// A track's clip list keeps an index of its clips and the stretches changed since it was made:
// after any change the lookups it answers from them equal reading every clip.
#include "model/ClipIndex.h"
#include "model/ClipList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

using namespace cutova;

namespace {

Clip clipIndexTestClip(double start, double length) {
    Clip clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/v/a.mp4")), QStringLiteral("a.mp4"), 100,
                             MediaType::video, 1920, 1080),
              start);
    clip.mediaDuration = length;
    return clip;
}

// 200 clips of 4 s with 1 s between them; clip 150 ends latest.
std::vector<Clip> clipIndexTestClips() {
    std::vector<Clip> clips;
    for (int i = 0; i < 200; ++i)
        clips.push_back(clipIndexTestClip(i * 5.0, 4));
    clips[150].mediaDuration = 2000;
    return clips;
}

struct ClipListEdit {
    const char* name;
    std::function<void(ClipList&)> change;
    bool keepsIndex;
};

const std::vector<ClipListEdit> clipListEdits = {
    {"nothing", [](ClipList&) {}, true},
    {"move a clip in place", [](ClipList& c) { c[20].timelineStart = 3000; }, true},
    {"shorten the clip ending latest", [](ClipList& c) { c[150].mediaDuration = 1; }, true},
    {"lengthen a clip past every other", [](ClipList& c) { c[3].mediaDuration = 5000; }, true},
    {"insert at the front and in the middle",
     [](ClipList& c) {
         c.insert(c.cbegin(), clipIndexTestClip(7, 1));
         c.insert(c.cbegin() + 100, clipIndexTestClip(2500, 10));
     },
     true},
    {"append and drop the last", [](ClipList& c) {
         c.push_back(clipIndexTestClip(9000, 1));
         c.emplace_back(clipIndexTestClip(9100, 1));
         c.pop_back();
     },
     true},
    {"erase a stretch and a clip", [](ClipList& c) {
         c.erase(c.cbegin() + 10, c.cbegin() + 14);
         c.erase(c.cbegin() + 148); // the clip that ended latest, now 4 earlier
     },
     true},
    {"erase clips matching", [](ClipList& c) { c.eraseIf([](const Clip& clip) { return clip.timelineStart == 500; }); },
     true},
    {"give clips the id of another", [](ClipList& c) {
         c[60].id = std::as_const(c)[5].id;
         c[190].id = std::as_const(c)[5].id;
     },
     true},
    {"resize", [](ClipList& c) { c.resize(120); }, false}, // drops far more than a small share
    {"change more stretches than are kept apart",
     [](ClipList& c) {
         for (std::size_t i = 30; i < 200; i += 30)
             c[i].timelineStart += 1;
     },
     false},
    {"write through iterators", [](ClipList& c) { std::reverse(c.begin(), c.end()); }, false},
    {"assign other clips", [](ClipList& c) { c = clipIndexTestClips(); }, false},
    {"clear", [](ClipList& c) { c.clear(); }, false},
};

} // namespace

TEST(ClipIndex, LookupsAfterEachKindOfChangeEqualReadingEveryClip) {
    for (const ClipListEdit& edit : clipListEdits) {
        SCOPED_TRACE(edit.name);
        ClipList clips = clipIndexTestClips();
        clips.makeIndex();
        ASSERT_NE(clips.index(), nullptr);
        edit.change(clips);
        EXPECT_EQ(clips.index() != nullptr, edit.keepsIndex);
        // The same clips in a list that never had an index, read in full.
        const ClipList plain = clips.items();
        ASSERT_EQ(plain.index(), nullptr);
        EXPECT_EQ(clips.latestEnd(), plain.latestEnd());
        for (const Clip& clip : clips.items())
            EXPECT_EQ(clips.positionsOf(clip.id), plain.positionsOf(clip.id));
        EXPECT_TRUE(clips.positionsOf(clipIndexTestClip(0, 1).id).empty());
        // A copy shares the index and answers the same.
        const ClipList copy = clips;
        EXPECT_EQ(copy.index(), clips.index());
        EXPECT_EQ(copy.latestEnd(), plain.latestEnd());
    }
}

TEST(ClipIndex, ChangesPiledUpOnOneIndexStillAnswerAsReadingEveryClip) {
    // Every edit of the table in turn on one list, reindexed only when it dropped its index.
    ClipList clips = clipIndexTestClips();
    clips.makeIndex();
    for (int round = 0; round < 2; ++round) {
        for (const ClipListEdit& edit : clipListEdits) {
            SCOPED_TRACE(edit.name);
            if (clips.size() < 200) clips = clipIndexTestClips();
            edit.change(clips);
            const ClipList plain = clips.items();
            EXPECT_EQ(clips.latestEnd(), plain.latestEnd());
            for (const Clip& clip : clips.items())
                EXPECT_EQ(clips.positionsOf(clip.id), plain.positionsOf(clip.id));
            clips.makeIndex();
        }
    }
}

TEST(ClipIndex, ClipsWhoseSpanIsNotANumberAreNotIndexed) {
    ClipList clips = clipIndexTestClips();
    clips[7].timelineStart = std::nan("");
    clips.makeIndex();
    EXPECT_EQ(clips.index(), nullptr);
    EXPECT_EQ(clips.positionsOf(std::as_const(clips)[7].id), std::vector<std::size_t>{7});

    // Made before, an index leaves a changed clip's end that is not a number to a full reading.
    ClipList indexed = clipIndexTestClips();
    indexed.makeIndex();
    indexed[9].mediaDuration = std::nan("");
    ASSERT_NE(indexed.index(), nullptr);
    const ClipList plain = indexed.items();
    const double end = indexed.latestEnd(), plainEnd = plain.latestEnd();
    EXPECT_TRUE(end == plainEnd || (std::isnan(end) && std::isnan(plainEnd)));
}
