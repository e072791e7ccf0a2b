// Shared fixtures of the sync tests: a base track of three labelled clips and a base text track
// of three overlays, each with its own clock, for tests that edit copies of them.
#pragma once

#include "core/timeline/TimelineBuilders.h"
#include "model/TextTrack.h"
#include "model/TrackMergeEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace cutova {

inline void PrintTo(MergeKind kind, std::ostream* os) {
    *os << (kind == MergeKind::noConflict   ? "noConflict"
            : kind == MergeKind::autoMerged ? "autoMerged"
                                            : "conflict");
}

} // namespace cutova

namespace cutova::testing {

// Clips A (0...2 s), B (2...5 s), C (5...6 s), labelled with their letter.
inline Track baseTrack() {
    Track track = builders::track({builders::clipAt(0, 2), builders::clipAt(2, 3), builders::clipAt(5, 1)});
    const char* labels[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < track.clips.size(); ++i)
        track.clips[i].label = QString::fromLatin1(labels[i]);
    track.name = QStringLiteral("Video 1");
    track.vectorClock = {{QStringLiteral("L"), 1}, {QStringLiteral("R"), 1}};
    return track;
}

inline TextTrack baseTextTrack() {
    TextTrack track(QStringLiteral("Text 1"),
                    {TextOverlay(QStringLiteral("one"), 0, 2), TextOverlay(QStringLiteral("two"), 2, 2),
                     TextOverlay(QStringLiteral("three"), 4, 2)});
    track.vectorClock = {{QStringLiteral("L"), 1}, {QStringLiteral("R"), 1}};
    return track;
}

inline std::vector<QString> labelsOf(const Track& track) {
    std::vector<QString> out;
    for (const Clip& clip : track.clips)
        out.push_back(clip.label.value_or(QStringLiteral("?")));
    return out;
}

inline std::vector<QString> textsOf(const TextTrack& track) {
    std::vector<QString> out;
    for (const TextOverlay& overlay : track.overlays)
        out.push_back(overlay.text);
    return out;
}

// One edge case of a merge: the edits of each side, the expected outcome and further checks.
template <class T> struct MergeCase {
    using Edit = std::function<void(T&)>;
    using Check = std::function<void(const MergeOutcome<T>&, const T& base, const T& local, const T& remote)>;
    MergeCase(const char* name, Edit local, Edit remote, MergeKind kind, const char* description = "",
              Check check = Check(), bool withBase = true)
        : name(name), local(std::move(local)), remote(std::move(remote)), kind(kind),
          description(description), check(std::move(check)), withBase(withBase) {}

    const char* name;
    Edit local;
    Edit remote;
    MergeKind kind;
    const char* description;
    Check check;
    bool withBase;
};

// Runs each case on copies of `base`; a conflict must hand both versions back unchanged.
template <class T, class Merge>
void runMergeCases(const T& base, const std::vector<MergeCase<T>>& cases, Merge merge) {
    for (const MergeCase<T>& c : cases) {
        SCOPED_TRACE(c.name);
        T local = base, remote = base;
        c.local(local);
        c.remote(remote);
        const auto result = merge(c.withBase ? std::optional(base) : std::nullopt, local, remote);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.description, QString::fromLatin1(c.description));
        if (result.isConflict()) {
            EXPECT_EQ(result.local, local);
            EXPECT_EQ(result.remote, remote);
        }
        if (c.check) c.check(result, base, local, remote);
    }
}

} // namespace cutova::testing
