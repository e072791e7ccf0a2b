#include "VisionFixtures.h"

#include "analysis/AutoReframeService.h"
#include "rendering/EffectFilterMapper.h"
#include "support/MediaFixtures.h"
#include "support/SyntheticFace.h"
#include "support/WaitFor.h"
#include "vision/SubjectDetection.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace cutova {
namespace {

using Keypoints = AutoReframeService::Keypoints;

TEST(AutoReframeSampling, TimesFollowTheIntervalAndKeepTheEnd) {
    const struct {
        double duration;
        std::vector<double> times;
    } cases[] = {
        {1.8, {0, 0.5, 1.0, 1.5, 1.79}},
        {2.0, {0, 0.5, 1.0, 1.5}},
        {0.3, {0, 0.29}},
        {0.2, {0}}, // shorter than half the interval: one sample
        {0, {}},
    };
    for (const auto& c : cases) {
        const auto times = AutoReframeService::sampleTimes(c.duration, 0.5);
        ASSERT_EQ(times.size(), c.times.size()) << c.duration;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.times[i], 1e-9) << c.duration << " #" << i;
    }
    EXPECT_TRUE(AutoReframeService::sampleTimes(3, 0).empty()); // no endless loop
    EXPECT_EQ(AutoReframeService::sampleTimes(1.0, 0.1).size(), 10u); // no drift past the end
}

// Answers each stage from a script and counts the calls, to see the order the stages run in.
class ScriptedDetector final : public SubjectDetector {
  public:
    std::vector<NormalizedBox> faceBoxes, peopleBoxes, salientBoxes;
    std::vector<char> calls;
    std::vector<NormalizedBox> faces(const QImage&) override { return calls.push_back('f'), faceBoxes; }
    std::vector<NormalizedBox> people(const QImage&) override { return calls.push_back('p'), peopleBoxes; }
    std::vector<NormalizedBox> salientObjects(const QImage&) override {
        return calls.push_back('s'), salientBoxes;
    }
};

NormalizedBox box(double midX, double midY, double side) {
    return {midX - side / 2, midY - side / 2, side, side};
}

TEST(AutoReframeDetection, StagesRunInOrderAndTheFirstFindingDecides) {
    QImage frame(32, 18, QImage::Format_ARGB32);
    frame.fill(Qt::black);
    const struct {
        const char* what;
        std::vector<NormalizedBox> faces, people, salient;
        double x, y, confidence;
        std::vector<char> calls;
    } cases[] = {
        // Faces weighted by area: 0.01 at (0.2, 0.2) and 0.03 at (0.6, 0.6) meet at 0.5.
        {"two faces", {box(0.2, 0.2, 0.1), box(0.6, 0.6, std::sqrt(0.03))}, {box(0.9, 0.9, 0.5)}, {}, 0.5, 0.5, 1.0, {'f'}},
        {"one face", {box(0.3, 0.7, 0.1)}, {}, {}, 0.3, 0.7, 0.5, {'f'}},
        {"a face of no area falls through", {{0.4, 0.4, 0, 0.2}}, {box(0.25, 0.5, 0.2)}, {}, 0.25, 0.5, 0.6, {'f', 'p'}},
        {"the larger person", {}, {box(0.2, 0.5, 0.1), box(0.7, 0.4, 0.3)}, {}, 0.7, 0.4, 0.6, {'f', 'p'}},
        {"equal people: the first", {}, {box(0.2, 0.5, 0.3), box(0.7, 0.4, 0.3)}, {}, 0.2, 0.5, 0.6, {'f', 'p'}},
        {"the largest salient region", {}, {}, {box(0.1, 0.1, 0.05), box(0.8, 0.3, 0.2)}, 0.8, 0.3, 0.4, {'f', 'p', 's'}},
        {"nothing: the centre", {}, {}, {}, 0.5, 0.5, 0.1, {'f', 'p', 's'}},
    };
    for (const auto& c : cases) {
        ScriptedDetector detector;
        detector.faceBoxes = c.faces;
        detector.peopleBoxes = c.people;
        detector.salientBoxes = c.salient;
        const SubjectKeypoint k = AutoReframeService::detectSubject(detector, frame, 1.5);
        EXPECT_NEAR(k.focusX, c.x, 1e-9) << c.what;
        EXPECT_NEAR(k.focusY, c.y, 1e-9) << c.what;
        EXPECT_DOUBLE_EQ(k.confidence, c.confidence) << c.what;
        EXPECT_DOUBLE_EQ(k.mediaTime, 1.5) << c.what;
        EXPECT_EQ(detector.calls, c.calls) << c.what;
    }
}

// Two alike subjects: the one nearer the subject of the sample before is kept, so the framing does
// not swing between them; a much larger one still wins, and nothing found before changes nothing.
TEST(AutoReframeDetection, AlikeSubjectsKeepToTheOneBefore) {
    QImage frame(32, 18, QImage::Format_ARGB32);
    frame.fill(Qt::black);
    SubjectKeypoint before{0.5, 0.75, 0.4, 0.4, 0.05, 0.05, 0.75, 0.4, 0.05, 0.05};
    SubjectKeypoint nothing{0.5, 0.5, 0.5, 0.1};
    const struct {
        const char* what;
        std::vector<NormalizedBox> people, salient;
        const SubjectKeypoint* before;
        double x;
    } cases[] = {
        {"equal people: the one nearer", {box(0.2, 0.5, 0.3), box(0.7, 0.4, 0.3)}, {}, &before, 0.7},
        {"a slightly larger region far away", {}, {box(0.2, 0.5, 0.21), box(0.8, 0.4, 0.2)}, &before, 0.8},
        {"a much larger region far away", {}, {box(0.2, 0.5, 0.3), box(0.8, 0.4, 0.2)}, &before, 0.2},
        {"nothing found before", {}, {box(0.2, 0.5, 0.21), box(0.8, 0.4, 0.2)}, &nothing, 0.2},
    };
    for (const auto& c : cases) {
        ScriptedDetector detector;
        detector.peopleBoxes = c.people;
        detector.salientBoxes = c.salient;
        const SubjectKeypoint k = AutoReframeService::detectSubject(detector, frame, 1.0, c.before);
        EXPECT_NEAR(k.focusX, c.x, 1e-9) << c.what;
        EXPECT_NEAR(k.primaryX, c.x, 1e-9) << c.what;
    }
    // Faces are all kept; the one taken as the largest is the nearer of two alike.
    ScriptedDetector detector;
    detector.faceBoxes = {box(0.2, 0.5, 0.11), box(0.8, 0.4, 0.1)};
    const SubjectKeypoint k = AutoReframeService::detectSubject(detector, frame, 1.0, &before);
    EXPECT_NEAR(k.primaryX, 0.8, 1e-9);
    EXPECT_NEAR(k.primaryHalfWidth, 0.05, 1e-9);
    EXPECT_GT(k.halfWidth, 0.3); // reaching over both
}

// An unconfirmed find stands for the face held at the sample before only when that face is not
// found confirmed: a face that walked on from a texture it passed leaves the texture behind, and
// the texture is not taken beside it; a face found unconfirmed where it stood is still that face.
TEST(AutoReframeDetection, AnUnconfirmedFindStandsInOnlyForAFaceNotFoundAgain) {
    QImage frame(32, 18, QImage::Format_ARGB32);
    frame.fill(Qt::black);
    // The face held before: 0.067 wide at 0.68.
    const SubjectKeypoint before{1.0, 0.68, 0.5, 0.5, 0.0335, 0.04, 0.68, 0.5, 0.0335, 0.04};
    auto unconfirmed = [](NormalizedBox b) {
        b.confirmed = false;
        return b;
    };
    const struct {
        const char* what;
        std::vector<NormalizedBox> faces;
        double primaryX;
        bool spanned;
    } cases[] = {
        {"the face walked on, a texture where it stood",
         {box(0.58, 0.5, 0.069), unconfirmed(box(0.695, 0.5, 0.047))},
         0.58,
         false},
        {"the face less clearly seen where it stood", {unconfirmed(box(0.69, 0.5, 0.06))}, 0.69, false},
        {"a second face found too", {box(0.58, 0.5, 0.069), box(0.3, 0.5, 0.05)}, 0.58, true},
    };
    for (const auto& c : cases) {
        ScriptedDetector detector;
        detector.faceBoxes = c.faces;
        const SubjectKeypoint k = AutoReframeService::detectSubject(detector, frame, 1.5, &before);
        EXPECT_GE(k.confidence, 0.5) << c.what;
        EXPECT_NEAR(k.primaryX, c.primaryX, 1e-9) << c.what;
        EXPECT_EQ(k.spanned, c.spanned) << c.what;
    }
}

// Two faces confirmed at every sample, and beside them a texture the face stage finds at every
// sample (a letter of a page of text) and the other detectors confirm at a few: at those it is
// no face, and the samples keep the two faces' span; confirmed at half the samples that find it,
// it is a face like any other.
TEST(AutoReframeDetection, AFaceBesideOthersIsConfirmedAsOftenAsAFaceAlone) {
    const QString clip = test::visionFixture(
        QStringLiteral("plain-grey-6s.mp4"),
        {"-f", "lavfi", "-i", "color=c=gray:s=320x180:r=30:d=6", "-c:v", "libx264", "-g", "30"});
    ASSERT_FALSE(clip.isEmpty());
    // Answers every look with the two faces and the texture, confirming the texture at the looks
    // counted in `confirmedAt`.
    class Detector final : public SubjectDetector {
      public:
        std::vector<int> confirmedAt;
        int looks = 0;
        std::vector<NormalizedBox> faces(const QImage&) override {
            NormalizedBox texture = box(0.1, 0.85, 0.03);
            texture.confirmed =
                std::find(confirmedAt.begin(), confirmedAt.end(), looks++) != confirmedAt.end();
            return {box(0.35, 0.5, 0.08), box(0.6, 0.5, 0.08), texture};
        }
        std::vector<NormalizedBox> people(const QImage&) override { return {}; }
        std::vector<NormalizedBox> salientObjects(const QImage&) override { return {}; }
    };
    const struct {
        const char* what;
        std::vector<int> confirmedAt;
        bool aFace;
    } cases[] = {
        {"confirmed at two samples of twelve", {1, 8}, false},
        {"confirmed at three samples of twelve, one after another", {4, 5, 6}, false},
        {"confirmed at every other sample", {0, 2, 4, 6, 8, 10}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Detector detector;
        detector.confirmedAt = c.confirmedAt;
        const auto keypoints = AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(clip), 0.5, detector);
        ASSERT_TRUE(keypoints);
        ASSERT_EQ(keypoints.value().size(), 12u);
        for (size_t i = 0; i < keypoints.value().size(); ++i) {
            const SubjectKeypoint& k = keypoints.value()[i];
            const bool held = c.aFace && std::find(c.confirmedAt.begin(), c.confirmedAt.end(), int(i)) !=
                                             c.confirmedAt.end();
            EXPECT_NEAR(k.focusX, held ? 0.453 : 0.475, 0.01) << i;
            EXPECT_NEAR(k.halfWidth, held ? 0.2775 : 0.165, 1e-6) << i;
        }
    }
}

// Saliency finds lights (lamps, windows), and after a cut nothing says where the subject stood:
// lights, two side by side taken as one region too, give way to any other region, and are taken
// only when nothing else stands out. A face that goes on from the one held before stays the one
// held, beside a larger face that comes and goes.
TEST(AutoReframeDetection, LightsGiveWayAndTheFaceHeldBeforeStaysHeld) {
    QImage frame(320, 180, QImage::Format_ARGB32);
    frame.fill(QColor(0x70, 0x78, 0x80));
    QPainter painter(&frame);
    // Two white lights with grey between them around (0.25, 0.5), an orange box at (0.75, 0.5).
    painter.fillRect(QRect(56, 66, 20, 20), Qt::white);
    painter.fillRect(QRect(84, 94, 20, 20), Qt::white);
    painter.fillRect(QRect(230, 80, 20, 20), QColor(0xff, 0x80, 0x00));
    painter.end();
    const NormalizedBox lights{56.0 / 320, 1 - 114.0 / 180, 48.0 / 320, 48.0 / 180};
    const NormalizedBox orange = box(0.75, 0.5, 20.0 / 180);
    const struct {
        const char* what;
        std::vector<NormalizedBox> salient;
        double x;
    } cases[] = {
        {"lights beside a smaller box", {lights, orange}, 0.75},
        {"one light beside a smaller box", {{56.0 / 320, 1 - 86.0 / 180, 20.0 / 320, 20.0 / 180}, orange}, 0.75},
        {"lights alone", {lights}, lights.midX()},
    };
    for (const auto& c : cases) {
        ScriptedDetector detector;
        detector.salientBoxes = c.salient;
        EXPECT_NEAR(AutoReframeService::detectSubject(detector, frame, 1.0).focusX, c.x, 1e-9) << c.what;
    }

    const SubjectKeypoint before{0.5, 0.3, 0.5, 0.5, 0.025, 0.025, 0.3, 0.5, 0.025, 0.025};
    ScriptedDetector detector;
    detector.faceBoxes = {box(0.8, 0.5, 0.15), box(0.32, 0.5, 0.05)};
    const SubjectKeypoint k = AutoReframeService::detectSubject(detector, frame, 1.0, &before);
    EXPECT_NEAR(k.primaryX, 0.32, 1e-9);
    EXPECT_DOUBLE_EQ(k.confidence, 1.0);
    // Without a face before, the largest.
    EXPECT_NEAR(AutoReframeService::detectSubject(detector, frame, 1.0).primaryX, 0.8, 1e-9);

    // Two faces of different sizes span 0.385 to 0.63: their area-weighted centre leans to the
    // larger, but they fit a 9:16 frame side by side and are framed together.
    detector.faceBoxes = {box(0.40, 0.5, 0.03), box(0.58, 0.5, 0.1)};
    SubjectKeypoint pair = AutoReframeService::detectSubject(detector, frame, 0);
    EXPECT_NEAR(pair.spanX, (0.385 + 0.63) / 2, 1e-9);
    EXPECT_NEAR(pair.halfWidth, (0.63 - 0.385) / 2, 1e-9);
    Keypoints still;
    for (int i = 0; i <= 6; ++i) {
        pair.mediaTime = i * 0.5;
        still.push_back(pair);
    }
    const ReframeResult r = AutoReframeService::makeReframeResult(still, 16.0 / 9.0, 9.0 / 16.0);
    for (double t = 0; t < 3; t += 0.1) {
        const double offset = EffectFilterMapper::keyframedValue(r.positionKeyframes, t);
        for (const auto& [x, half] : {std::pair{0.40, 0.015}, std::pair{0.58, 0.05}})
            EXPECT_LE(std::abs(r.fillScale * (x - 0.5) + offset) + r.fillScale * half, 0.5) << t << " " << x;
    }
}

TEST(AutoReframeSmoothing, SmallMovesHoldMiddleMovesEaseJumpsFollow) {
    const Keypoints one = {{0, 0.2, 0.3, 0.5}};
    EXPECT_EQ(AutoReframeService::smoothKeypoints(one), one);
    const Keypoints path = {
        {0.0, 0.50, 0.50, 0.5},
        {0.5, 0.54, 0.50, 0.6}, // 0.04: held at 0.5
        {1.0, 0.60, 0.50, 0.4}, // 0.1: eased to 0.7 × 0.5 + 0.3 × 0.6 = 0.53
        {1.5, 0.53, 0.44, 0.1}, // 0.06 down only: both axes eased, x stays 0.53
        {2.0, 0.10, 0.90, 1.0}, // a jump of more than 0.4: followed at once
    };
    const auto smoothed = AutoReframeService::smoothKeypoints(path);
    const double expected[][2] = {{0.5, 0.5}, {0.5, 0.5}, {0.53, 0.5}, {0.53, 0.482}, {0.1, 0.9}};
    ASSERT_EQ(smoothed.size(), path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        EXPECT_NEAR(smoothed[i].focusX, expected[i][0], 1e-9) << i;
        EXPECT_NEAR(smoothed[i].focusY, expected[i][1], 1e-9) << i;
        EXPECT_EQ(smoothed[i].mediaTime, path[i].mediaTime);
        EXPECT_EQ(smoothed[i].confidence, path[i].confidence);
    }
}

TEST(AutoReframeResult, WideIntoTallFillsAndPansHorizontally) {
    // A subject moving from the left edge to the right edge of a 16:9 clip on a 9:16 canvas.
    const Keypoints path = {{0.5, 0.0, 0.5, 1}, {1.0, 0.3, 0.5, 1}, {1.5, 1.0, 0.5, 1}};
    const ReframeResult r = AutoReframeService::makeReframeResult(path, 16.0 / 9.0, 9.0 / 16.0);
    EXPECT_NEAR(r.fillScale, 3.16, 0.005);
    const double range = (r.fillScale - 1) / 2;
    EXPECT_NEAR(range, 1.08, 0.005);
    // Keyframes: a time-0 one (the first sample is at 0.5 s), then the samples, with more between
    // them where the eased path would leave the subject.
    auto at = [&](double time) {
        for (const auto& k : r.positionKeyframes)
            if (k.time == time) return k.value;
        ADD_FAILURE() << "no keyframe at " << time;
        return 0.0;
    };
    ASSERT_GE(r.positionKeyframes.size(), 4u);
    EXPECT_EQ(r.positionKeyframes[0].time, 0);
    EXPECT_EQ(r.positionKeyframes[0].value, 0);
    EXPECT_NEAR(at(0.5), range, 1e-9); // left edge: the positive limit
    // Eased to 0.7 × 0 + 0.3 × 0.3 = 0.09, which would centre a subject that is already at 0.3
    // and on its way to 1.0 (0.7 further) off the frame: the offset is held where the subject
    // stands 0.02 plus the easing's lead, 0.2 × fill × 0.7, inside the frame's right edge.
    EXPECT_NEAR(at(1.0), r.fillScale * (0.5 - 0.3) + (0.5 - 0.02 - 0.2 * r.fillScale * 0.7), 1e-9);
    EXPECT_NEAR(at(1.5), -range, 1e-9); // a jump to the right edge
    // A subject standing still is centred: fill × (0.5 − focus), not range × (1 − 2 × focus).
    const ReframeResult still = AutoReframeService::makeReframeResult({{0, 0.4, 0.5, 1}, {0.5, 0.4, 0.5, 1}}, 16.0 / 9.0,
                                                                      9.0 / 16.0);
    ASSERT_EQ(still.positionKeyframes.size(), 1u);
    EXPECT_NEAR(still.positionKeyframes[0].value, still.fillScale * 0.1, 1e-9);
    // No vertical slack: one keyframe at the first sample, after the time-0 one, all 0.
    ASSERT_EQ(r.positionYKeyframes.size(), 2u);
    for (const auto& k : r.positionYKeyframes)
        EXPECT_EQ(k.value, 0);
    for (const auto* list : {&r.positionKeyframes, &r.positionYKeyframes})
        for (const auto& k : *list)
            EXPECT_EQ(k.easing, EasingMode::easeInOut);
    EXPECT_NE(r.positionKeyframes[0].id, r.positionKeyframes[1].id);
}

TEST(AutoReframeResult, TallIntoWideEqualAspectsThinningAndNothing) {
    // 9:16 onto 16:9: vertical slack. The position effect moves the picture down for a positive
    // offset: a subject at the bottom raises the picture (the negative limit), one at the top
    // lowers it (the positive limit).
    const ReframeResult tall = AutoReframeService::makeReframeResult({{0, 0.5, 0.0, 1}}, 9.0 / 16.0, 16.0 / 9.0);
    EXPECT_NEAR(tall.fillScale, 3.1605, 1e-3);
    ASSERT_EQ(tall.positionYKeyframes.size(), 1u); // its first keyframe is at 0: nothing inserted
    EXPECT_NEAR(tall.positionYKeyframes[0].value, -(tall.fillScale - 1) / 2, 1e-9);
    const ReframeResult top = AutoReframeService::makeReframeResult({{0, 0.5, 1.0, 1}}, 9.0 / 16.0, 16.0 / 9.0);
    ASSERT_EQ(top.positionYKeyframes.size(), 1u);
    EXPECT_NEAR(top.positionYKeyframes[0].value, (top.fillScale - 1) / 2, 1e-9);
    // Equal aspects: fill 1, offsets 0, one keyframe per list behind the time-0 one.
    const ReframeResult same =
        AutoReframeService::makeReframeResult({{0.5, 0.1, 0.1, 1}, {1.0, 0.9, 0.9, 1}}, 1.5, 1.5);
    EXPECT_EQ(same.fillScale, 1);
    ASSERT_EQ(same.positionKeyframes.size(), 2u);
    EXPECT_EQ(same.positionKeyframes[0].time, 0);
    EXPECT_EQ(same.positionKeyframes[1].time, 0.5);
    EXPECT_EQ(same.positionKeyframes[1].value, 0);
    // Changes of 0.02 or less make no keyframe: fill 1.1, range 0.05; a move of 0.01 is held
    // (offset 0), then the jump to 0 is one of 0.05.
    const ReframeResult thin =
        AutoReframeService::makeReframeResult({{0, 0.5, 0.5, 1}, {0.5, 0.49, 0.5, 1}, {1.0, 0.0, 0.5, 1}}, 1.1, 1.0);
    ASSERT_EQ(thin.positionKeyframes.size(), 2u);
    EXPECT_EQ(thin.positionKeyframes[1].time, 1.0);
    // No keypoints: nothing to do.
    const ReframeResult none = AutoReframeService::makeReframeResult({}, 16.0 / 9.0, 9.0 / 16.0);
    EXPECT_EQ(none.fillScale, 1);
    EXPECT_TRUE(none.positionKeyframes.empty());
    EXPECT_TRUE(none.positionYKeyframes.empty());
}

// Paths of a subject sampled every 0.5 s as the analysis sees it (the box found at each sample),
// and the share of moments, every 1/240 s as any frame rate and clip placement may ask, at which
// the keyframes, evaluated as the renderer evaluates them, hold the subject's true box wholly
// inside a frame of another shape filled by the clip.
struct TruePath {
    const char* name;
    double seconds;
    std::function<double(double)> x;  // centre, 0…1 of the clip's width; NaN while away
    double half;                      // the box's reach
    std::function<double(double)> other = {}; // a second box, NaN when there is none
    double otherHalf = 0;
    // The share of moments held: all of them, but for a turn between samples, which the framing
    // may meet a moment late.
    double least = 1.0;
};

double heldShare(const TruePath& path, double sourceAspect, double targetAspect) {
    Keypoints keypoints;
    for (const double t : AutoReframeService::sampleTimes(path.seconds, 0.5)) {
        double x = path.x(t), half = path.half;
        const double o = path.other ? path.other(t) : NAN;
        // The stages see only what is in the picture: a box leaving it is cut off at the edge.
        if (!std::isnan(x)) {
            const double low = std::max(x - half, 0.0), high = std::min(x + half, 1.0);
            x = low < high ? (low + high) / 2 : NAN;
            half = (high - low) / 2;
        }
        SubjectKeypoint k{t, 0.5, 0.5, 0.1};
        if (!std::isnan(x) && !std::isnan(o)) {
            // Two faces: weighted by area, reaching over both; the larger on its own.
            const double a = half * half, b = path.otherHalf * path.otherHalf;
            k = {t, (x * a + o * b) / (a + b), 0.5, 1.0};
            k.halfWidth = std::max(k.focusX - std::min(x - half, o - path.otherHalf),
                                   std::max(x + half, o + path.otherHalf) - k.focusX);
            k.halfHeight = 0.1;
            k.primaryX = x;
            k.primaryHalfWidth = half;
            k.primaryHalfHeight = 0.1;
        } else if (!std::isnan(x)) {
            k = {t, x, 0.5, 0.4, half, 0.1, x, 0.5, half, 0.1};
        }
        // A tall clip in a wide frame: the same path, up the picture (0 at the bottom).
        if (sourceAspect < targetAspect) {
            std::swap(k.focusX, k.focusY);
            std::swap(k.halfWidth, k.halfHeight);
            std::swap(k.primaryX, k.primaryY);
            std::swap(k.primaryHalfWidth, k.primaryHalfHeight);
        }
        keypoints.push_back(k);
    }
    const ReframeResult r = AutoReframeService::makeReframeResult(keypoints, sourceAspect, targetAspect);
    const auto& offsets = sourceAspect < targetAspect ? r.positionYKeyframes : r.positionKeyframes;
    int counted = 0, held = 0;
    for (double t = 0; t < path.seconds; t += 1.0 / 240) {
        const double x = path.x(t);
        if (std::isnan(x) || x - path.half < 0 || x + path.half > 1) continue;
        ++counted;
        // Vertically the path runs up the clip while the offset moves the picture down.
        const double along = sourceAspect < targetAspect ? 1 - x : x;
        const double centre = r.fillScale * (along - 0.5) + EffectFilterMapper::keyframedValue(offsets, t);
        if (std::abs(centre) + r.fillScale * path.half <= 0.5 + 1e-9) ++held;
    }
    return counted ? double(held) / counted : 1.0;
}

TEST(AutoReframeResult, TheEasedPathHoldsTheSubjectAtEveryMoment) {
    auto ramp = [](double t, double t0, double t1, double a, double b) {
        return a + (b - a) * std::clamp((t - t0) / (t1 - t0), 0.0, 1.0);
    };
    // A triangle between `low` and `high`, `period` long, shifted by `phase` of a period.
    auto zigzag = [](double low, double high, double period, double phase) {
        return [=](double t) {
            const double u = std::fmod(t / period + phase, 1.0);
            return low + (high - low) * (u < 0.5 ? 2 * u : 2 - 2 * u);
        };
    };
    const TruePath paths[] = {
        // Walks to 3 % from the left edge in 2.2 s, stands there for 3 s, then crosses in 4 s.
        {"to the edge, stand, cross", 10.5,
         [&](double t) { return t < 5.2 ? ramp(t, 0, 2.2, 0.45, 0.075) : ramp(t, 5.2, 9.2, 0.075, 0.925); },
         0.045},
        {"to the right edge, stand", 6.3, [&](double t) { return ramp(t, 0.3, 2.6, 0.6, 0.93); }, 0.04},
        {"zig-zag, 2 s", 8, zigzag(0.3, 0.7, 2.0, 0.125), 0.04, {}, 0, 0.99},
        {"zig-zag, 2.2 s", 8.8, zigzag(0.25, 0.75, 2.2, 0.3), 0.04, {}, 0, 0.99},
        {"zig-zag, 3 s, wide", 9, zigzag(0.1, 0.9, 3.0, 0.4), 0.04, {}, 0, 0.99},
        // Leaves through the right edge and comes back 1.4 s later.
        {"leave and return", 8,
         [&](double t) {
             if (t < 3) return ramp(t, 0, 3, 0.5, 1.1);
             if (t < 4.4) return double(NAN);
             return ramp(t, 4.4, 6.4, 1.1, 0.7);
         },
         0.04},
        // Leaves through the left edge fast, and comes back through the right.
        {"leave fast and return", 7,
         [&](double t) {
             if (t < 2.2) return ramp(t, 0, 2.2, 0.7, -0.1);
             if (t < 3.6) return double(NAN);
             return ramp(t, 3.6, 5.6, 1.08, 0.64);
         },
         0.05},
        // Comes in fast through the left edge, and leaves through the right.
        {"come in fast, leave", 6,
         [&](double t) {
             if (t < 0.8) return double(NAN);
             return ramp(t, 0.8, 4.3, -0.1, 1.1);
         },
         0.05},
        // Two faces too far apart to share the frame: the larger is held.
        {"two faces apart", 6, [&](double t) { return ramp(t, 0, 6, 0.2, 0.3); }, 0.05,
         [](double) { return 0.8; }, 0.03},
    };
    // Onto 9:16, square and 4:5 frames; a 4:3 clip onto 9:16; a 9:16 clip onto 16:9, upwards.
    const double shapes[][2] = {{16.0 / 9.0, 9.0 / 16.0}, {16.0 / 9.0, 1.0}, {16.0 / 9.0, 0.8}, {4.0 / 3.0, 9.0 / 16.0},
                                {9.0 / 16.0, 16.0 / 9.0}};
    for (const auto& shape : shapes)
        for (const TruePath& path : paths)
            EXPECT_GE(heldShare(path, shape[0], shape[1]), path.least)
                << path.name << ", " << shape[0] << " onto " << shape[1];
}

// The face stage misses a face now and then: a weaker stage answers with something else, or one
// face of a pair is found alone. The framing holds the faces where they were (and went) all the
// same: on a 9:16 frame of a 16:9 clip, every moment holds each face's box.
TEST(AutoReframeResult, FacesTheFaceStageMissesForAFewSamplesStayHeld) {
    constexpr double half = 0.025;
    auto face = [](double t, double x) { return SubjectKeypoint{t, x, 0.5, 0.5, half, 0.05, x, 0.5, half, 0.05}; };
    auto region = [](double t, double x) { return SubjectKeypoint{t, x, 0.5, 0.4, 0.04, 0.05, x, 0.5, 0.04, 0.05}; };
    auto pair = [](double t, double a, double b) {
        SubjectKeypoint k{t, (a + b) / 2, 0.5, 1.0, (b - a) / 2 + half, 0.05, a, 0.5, half, 0.05};
        return k;
    };
    auto walk = [](double t) { return 0.3 + 0.05 * t; };
    // Walks left fast enough for the framing to lag it, and stands from 5.13 s.
    std::function<double(double)> stroll = [](double t) { return 0.9 - 0.15 * std::min(t, 5.13); };
    const struct {
        const char* name;
        std::function<SubjectKeypoint(double)> sample;
        std::vector<std::function<double(double)>> faces; // where the faces truly are
        double cut = 0; // a hard cut, looked at on both sides as the analysis does
        bool lastPictureShowsTheFace = false;
    } cases[] = {
        {"a bright region for two samples",
         [&](double t) { return t == 2.5 || t == 3.0 ? region(t, 0.85) : face(t, walk(t)); },
         {walk}},
        {"nothing for a sample, then a region",
         [&](double t) {
             if (t == 2.0) return SubjectKeypoint{t, 0.5, 0.5, 0.1};
             return t == 2.5 ? region(t, 0.1) : face(t, walk(t));
         },
         {walk}},
        {"nothing for three samples after a cut, then the face elsewhere",
         [&](double t) {
             if (t >= 2.6 && t < 3.9) return SubjectKeypoint{t, 0.5, 0.5, 0.1};
             return face(t, t < 2.6 ? 0.2 : 0.8);
         },
         {[](double t) { return t < 2.6 ? 0.2 : 0.8; }},
         2.6},
        {"one face of two for three samples",
         [&](double t) { return t >= 2.0 && t <= 3.0 ? face(t, 0.42) : pair(t, 0.42, 0.58); },
         {[](double) { return 0.42; }, [](double) { return 0.58; }}},
        // The other face is kept where it was last seen, and the one found alone where it went,
        // a little past the span they had together.
        {"a second face for two samples, then the first walks on alone to the end",
         [&](double t) {
             return t == 4.5 || t == 5.0 ? pair(t, stroll(t), stroll(t) + 0.13) : face(t, stroll(t));
         },
         {stroll},
         0,
         true},
    };
    for (const auto& c : cases) {
        Keypoints keypoints;
        std::vector<double> times = AutoReframeService::sampleTimes(6, 0.5);
        if (c.cut > 0) times.insert(std::upper_bound(times.begin(), times.end(), c.cut), {c.cut - 1.0 / 30, c.cut});
        for (const double t : times) keypoints.push_back(c.sample(t));
        // The clip's last picture, looked at after the last sample, shows a bright region alone
        // (or the face).
        keypoints.back().later.push_back(c.lastPictureShowsTheFace ? face(5.98, c.faces.front()(5.98))
                                                                   : region(5.98, 0.1));
        const ReframeResult r = AutoReframeService::makeReframeResult(keypoints, 16.0 / 9.0, 9.0 / 16.0);
        int counted = 0, held = 0;
        for (double t = 0; t < 6; t += 1.0 / 240, ++counted) {
            const double offset = EffectFilterMapper::keyframedValue(r.positionKeyframes, t);
            held += std::all_of(c.faces.begin(), c.faces.end(), [&](const auto& x) {
                return std::abs(r.fillScale * (x(t) - 0.5) + offset) + r.fillScale * half <= 0.5 + 1e-9;
            });
        }
        EXPECT_GE(double(held) / counted, 0.99) << c.name;
    }
}

// The real detector on generated video: the only thing on screen is a bright box, so the focus is
// where the box is.
TEST(AutoReframePipeline, FocusFollowsAMovingBox) {
    const QString clip = test::movingBoxClip();
    ASSERT_FALSE(clip.isEmpty());
    auto detector = makeOpenCVSubjectDetector();
    const auto keypoints = AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(clip), 0.5, *detector);
    ASSERT_TRUE(keypoints) << keypoints.error().message.toStdString();
    ASSERT_EQ(keypoints.value().size(), 4u); // 0, 0.5, 1.0, 1.5 (2.0 s exactly)
    for (const SubjectKeypoint& k : keypoints.value()) {
        EXPECT_NEAR(k.focusX, (40 + 120 * k.mediaTime) / 320, 0.05) << k.mediaTime;
        EXPECT_NEAR(k.focusY, 0.5, 0.05) << k.mediaTime;
        EXPECT_DOUBLE_EQ(k.confidence, 0.4);
    }
}

// What stands out is measured as large as it is, wherever the saliency map's blob falls on it, and
// lights beside a subject are left out of its region: orange boxes on dark blue-grey and grey
// pictures (640 x 360), alone, in pairs and next to white lights.
TEST(AutoReframePipeline, SalientRegionsAreMeasuredAtTheirOwnSize) {
    struct Box {
        QRect place;
        QColor colour;
    };
    const QColor orange(0xff, 0x80, 0x00), white(Qt::white);
    const struct Case {
        const char* name;
        QColor ground;
        std::vector<Box> boxes;
        std::vector<QRect> expected; // the regions that must be reported
    } cases[] = {
        {"two boxes",
         QColor(0x18, 0x24, 0x30),
         {{{72, 204, 58, 58}, orange}, {{458, 78, 56, 56}, orange}},
         {{72, 204, 58, 58}, {458, 78, 56, 56}}},
        {"boxes high and low",
         QColor(0x18, 0x24, 0x30),
         {{{40, 20, 50, 50}, orange}, {{520, 280, 60, 60}, orange}},
         {{40, 20, 50, 50}, {520, 280, 60, 60}}},
        {"a box beside lights",
         QColor(0x70, 0x78, 0x80),
         {{{275, 88, 40, 40}, white}, {{352, 176, 40, 40}, white}, {{398, 238, 48, 48}, orange}},
         {{398, 238, 48, 48}}},
        {"a box across from two lights",
         QColor(0x70, 0x78, 0x80),
         {{{476, 123, 48, 48}, white}, {{452, 247, 48, 48}, white}, {{86, 136, 50, 50}, orange}},
         {{86, 136, 50, 50}}},
    };
    auto detector = makeOpenCVSubjectDetector();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(640, 360, QImage::Format_ARGB32);
        picture.fill(c.ground);
        {
            QPainter painter(&picture);
            for (const Box& b : c.boxes)
                painter.fillRect(b.place, b.colour);
        }
        // As a decoder hands it out: colour at half resolution, smeared over the edges.
        QByteArray coded;
        QBuffer buffer(&coded);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "JPG", 80));
        picture = QImage::fromData(coded, "JPG").convertToFormat(QImage::Format_ARGB32);
        const auto regions = detector->salientObjects(picture);
        for (const QRect& want : c.expected) {
            const bool measured = std::any_of(regions.begin(), regions.end(), [&](const NormalizedBox& r) {
                const QRectF got(r.x * 640, (1 - r.y - r.height) * 360, r.width * 640, r.height * 360);
                // The map is a quarter of the picture wide: a few pixels either way.
                return std::abs(got.left() - want.left()) <= 6 &&
                       std::abs(got.right() - want.right() - 1) <= 6 &&
                       std::abs(got.top() - want.top()) <= 6 &&
                       std::abs(got.bottom() - want.bottom() - 1) <= 6;
            });
            EXPECT_TRUE(measured) << want.x() << "," << want.y() << " " << want.width() << "x"
                                  << want.height();
        }
        for (const NormalizedBox& r : regions)
            EXPECT_LE(r.area() * 640 * 360, 1.5 * 60 * 60)
                << "a region larger than any box: " << r.x * 640 << "," << (1 - r.y - r.height) * 360;
    }
}

// A portrait phone recording is stored on its side: the subject is looked for as it is shown,
// so the box that moves across the stored picture moves down the displayed one.
TEST(AutoReframePipeline, ARotatedClipIsAnalysedAsDisplayed) {
    const QString clip = test::movingBoxClip(true);
    ASSERT_FALSE(clip.isEmpty());
    auto detector = makeOpenCVSubjectDetector();
    const auto keypoints = AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(clip), 0.5, *detector);
    ASSERT_TRUE(keypoints);
    ASSERT_EQ(keypoints.value().size(), 4u);
    for (const SubjectKeypoint& k : keypoints.value()) {
        EXPECT_NEAR(k.focusX, 0.5, 0.05) << k.mediaTime;
        EXPECT_NEAR(k.focusY, 1 - (40 + 120 * k.mediaTime) / 320, 0.05) << k.mediaTime;
    }
    // On a 16:9 canvas the portrait clip pans vertically: it starts moved down (a positive offset)
    // to show the box near its top and rises as the box goes down.
    const auto result = AutoReframeService::makeReframeResult(keypoints.value(), 180.0 / 320.0, 16.0 / 9.0);
    // A keyframe at each sample, and more between them where the ease would cut the box.
    ASSERT_GE(result.positionYKeyframes.size(), 4u);
    for (const SubjectKeypoint& k : keypoints.value())
        EXPECT_TRUE(std::any_of(result.positionYKeyframes.begin(), result.positionYKeyframes.end(),
                                [&](const PropertyKeyframe& key) { return key.time == k.mediaTime; }))
            << k.mediaTime;
    EXPECT_GT(result.positionYKeyframes.front().value, 0.5);
    for (size_t i = 1; i < result.positionYKeyframes.size(); ++i)
        EXPECT_LE(result.positionYKeyframes[i].value, result.positionYKeyframes[i - 1].value) << i;
    EXPECT_LT(result.positionYKeyframes.back().value, result.positionYKeyframes.front().value);
    for (const auto& k : result.positionKeyframes)
        EXPECT_EQ(k.value, 0);
}

// A clip and the real detector's keypoints of it, none when the clip could not be made.
struct Analysed {
    QString clip;
    std::optional<Result<Keypoints>> keypoints;
};

// The clips `make(i)` makes for each i below `count`, each analysed by a detector of its own, a
// few side by side (test::inParallel).
template <class Make>
std::vector<Analysed> analysedInParallel(size_t count, const Make& make) {
    return test::inParallel(count, [&](size_t i) {
        Analysed a{make(i), std::nullopt};
        if (!a.clip.isEmpty()) {
            auto detector = makeOpenCVSubjectDetector();
            a.keypoints = AutoReframeService::sampleKeypoints(QUrl::fromLocalFile(a.clip), 0.5, *detector);
        }
        return a;
    });
}

// The 9:16 reframe of a 16:9 clip from the real detector's keypoints; none when the analysis
// failed.
std::optional<ReframeResult> tallReframeOf(const Analysed& analysed) {
    if (!analysed.keypoints || !*analysed.keypoints) return std::nullopt;
    return AutoReframeService::makeReframeResult(analysed.keypoints->value(), 16.0 / 9.0, 9.0 / 16.0);
}
std::optional<ReframeResult> tallReframeOf(const QString& source) {
    return tallReframeOf(analysedInParallel(1, [&](size_t) { return source; }).front());
}

// Whether the tall frame of `r` at `t` holds the whole of a subject whose middle is at `x` and
// which reaches `half` either side of it (shares of the 16:9 clip's width).
bool tallFrameHolds(const ReframeResult& r, double t, double x, double half) {
    constexpr double fill = (16.0 / 9.0) / (9.0 / 16.0);
    return std::abs(fill * (x - 0.5) + EffectFilterMapper::keyframedValue(r.positionKeyframes, t)) +
               fill * half <=
           0.5;
}

// The pictures of the first 4 s (30 a second) of a 960 px wide scene cut at `cut` that show a
// subject, `subjects[0]` before the cut and `subjects[1]` from `shownFrom` on, and how many of
// them the tall frame of `r` holds whole.
struct FramesHeld {
    int held = 0, counted = 0;
};
FramesHeld tallFramesHeld(const ReframeResult& r, const std::vector<test::SceneSubject>& subjects, double cut,
                          double shownFrom) {
    FramesHeld frames;
    for (int i = 0; i < 120; ++i) {
        const double t = i / 30.0;
        if (t >= cut && t < shownFrom) continue; // no subject in the picture
        const test::SceneSubject& s = t < cut ? subjects[0] : subjects[1];
        ++frames.counted;
        frames.held += tallFrameHolds(r, t, s.path.at(t, 1) / 960, s.outerWidth() / 2 / 960);
    }
    return frames;
}

// A hard cut between two runs of one automaton (alike all over, so only the place where the face
// stood tells the cut) one to four pictures after a sample: the face jumps to the other side and
// the tall frame follows it within a picture, wherever the cut falls after the sample.
TEST(AutoReframeCuts, ACutJustAfterASampleBetweenAlikePicturesIsFollowed) {
    using S = test::SceneSubject;
    const QSize clip(960, 540);
    // The sample at 2 s is the picture shown from 1.967 s or 2.0 s: the first picture of the new
    // run is the first to the fourth after it.
    const double cuts[] = {1.983, 2.017, 2.05, 2.083};
    auto subjectsCutAt = [](double cut) {
        return std::vector<S>{test::sceneSubject(S::drawnFace, 72, {{0, 760, 250}, {cut, 720, 250}}, 0, cut),
                              test::sceneSubject(S::drawnFace, 72, {{cut, 190, 330}, {4, 230, 330}}, cut)};
    };
    const auto analysed = analysedInParallel(std::size(cuts), [&](size_t i) {
        const double cut = cuts[i];
        const QString ground =
            QStringLiteral("cellauto=s=960x540:rule=110:random_fill_ratio=0.5:seed=7:r=30[a];"
                           "cellauto=s=960x540:rule=110:random_fill_ratio=0.5:seed=11:r=30[b];"
                           "[a][b]overlay=enable='gte(t\\,%1)'[g]")
                .arg(cut, 0, 'f', 3);
        return test::reframeSceneClip(QStringLiteral("alike-automata-cut-%1").arg(cut, 0, 'f', 3), clip.width(),
                                      clip.height(), 4, ground, subjectsCutAt(cut));
    });
    for (size_t i = 0; i < std::size(cuts); ++i) {
        const double cut = cuts[i];
        SCOPED_TRACE(cut);
        const std::vector<S> subjects = subjectsCutAt(cut);
        ASSERT_FALSE(analysed[i].clip.isEmpty());
        const auto r = tallReframeOf(analysed[i]);
        ASSERT_TRUE(r);
        const FramesHeld frames = tallFramesHeld(*r, subjects, cut, cut);
        EXPECT_GE(frames.held, frames.counted - 1);
    }
}

// The first two pictures of a clip tell nothing of its motion yet. A clip that starts with one
// picture of another shot (cut a picture late) is framed on its subject from the second picture
// on; a fine regular pattern panning (a grating, a carpet), whose every picture differs from the
// one before as much as a cut, is no cut there or later: the samples are the interval's own, and
// every picture holds the face.
TEST(AutoReframeCuts, TheFirstPicturesTellACutFromAPatternPanning) {
    using S = test::SceneSubject;
    const QSize clip(960, 540);
    const struct {
        const char* name;
        QString ground;
        bool cut; // after the first picture
    } cases[] = {
        {"late-cut",
         QStringLiteral("mandelbrot=s=960x540:r=30[a];cellauto=s=960x540:rule=30:random_fill_ratio=0.5:"
                        "seed=5:r=30[b];[a][b]overlay=enable='gte(t\\,0.02)'[g]"),
         true},
        // A third of the period a picture; the period is the glance's spacing at this size.
        {"grating",
         QStringLiteral("nullsrc=s=960x540:r=30,geq=lum='128+100*sin(2*PI*(X+2.5*N)/7.5)':cb=128:cr=128[g]"),
         false},
        {"carpet", QStringLiteral("sierpinski=s=960x540:r=30:seed=5[g]"), false},
    };
    auto subjectsOf = [](double cut) {
        return std::vector<S>{test::sceneSubject(S::box, 48, {{0, 760, 250}, {1, 760, 250}}, 0, cut),
                              test::sceneSubject(S::drawnFace, 80, {{0, 190, 300}, {4, 330, 260}}, cut)};
    };
    const auto analysed = analysedInParallel(std::size(cases), [&](size_t i) {
        return test::reframeSceneClip(QStringLiteral("first-pictures-%1").arg(cases[i].name), clip.width(),
                                      clip.height(), 4, cases[i].ground, subjectsOf(cases[i].cut ? 0.02 : 0));
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const double cut = c.cut ? 0.02 : 0; // between the first two pictures
        const std::vector<S> subjects = subjectsOf(cut);
        ASSERT_FALSE(analysed[i].clip.isEmpty());
        const Result<Keypoints>& keypoints = *analysed[i].keypoints;
        ASSERT_TRUE(keypoints);
        if (!c.cut) {
            EXPECT_EQ(keypoints.value().size(), AutoReframeService::sampleTimes(4, 0.5).size());
        }
        const ReframeResult r =
            AutoReframeService::makeReframeResult(keypoints.value(), 16.0 / 9.0, 9.0 / 16.0);
        const FramesHeld frames = tallFramesHeld(r, subjects, cut, cut);
        EXPECT_GE(frames.held, frames.counted - (c.cut ? 1 : 0)) << frames.held << " of " << frames.counted;
    }
}

// A cut from a box onto a new picture whose face the first pictures after the cut do not show yet
// (too soft, or still coming in): the face stage first finds it at the sample after the cut, and
// the tall frame is on it from the cut on rather than easing across from what the cut's picture
// showed.
TEST(AutoReframeCuts, AFaceFoundJustAfterACutIsFramedFromTheCut) {
    using S = test::SceneSubject;
    const QSize clip(960, 540);
    constexpr double cut = 2.05; // between the samples at 2 s and 2.5 s
    const double hiddenFor[] = {0.067, 0.133, 0.2};
    auto subjectsOf = [&](double hidden) {
        return std::vector<S>{test::sceneSubject(S::box, 48, {{0, 700, 250}, {cut, 760, 250}}, 0, cut),
                              test::sceneSubject(S::drawnFace, 72, {{cut, 190, 330}, {4, 230, 330}}, cut + hidden)};
    };
    const QString ground =
        QStringLiteral("cellauto=s=960x540:rule=30:random_fill_ratio=0.5:seed=3:r=30[a];"
                       "mandelbrot=s=960x540:r=30[b];[a][b]overlay=enable='gte(t\\,%1)'[g]")
            .arg(cut, 0, 'f', 3);
    const auto analysed = analysedInParallel(std::size(hiddenFor), [&](size_t i) {
        return test::reframeSceneClip(QStringLiteral("face-after-cut-%1").arg(hiddenFor[i], 0, 'f', 3),
                                      clip.width(), clip.height(), 4, ground, subjectsOf(hiddenFor[i]));
    });
    for (size_t i = 0; i < std::size(hiddenFor); ++i) {
        const double hidden = hiddenFor[i];
        SCOPED_TRACE(hidden);
        const std::vector<S> subjects = subjectsOf(hidden);
        ASSERT_FALSE(analysed[i].clip.isEmpty());
        const auto r = tallReframeOf(analysed[i]);
        ASSERT_TRUE(r);
        const FramesHeld frames = tallFramesHeld(*r, subjects, cut, cut + hidden);
        EXPECT_GE(frames.held, frames.counted - 1) << frames.held << " of " << frames.counted;
    }
}

// Cuts between two busy grounds alike all over (two runs of an automaton, two fields of grain),
// from a box or a face to a face or a box elsewhere, across the width or a third of it: the whole
// picture changes no more at the cut than from picture to picture, nor does the salient region
// found around a box (it reaches onto the ground), but the points of it that stood still do; and
// a move of a third is more than a tall frame eases across between two samples without losing
// the subject.
struct AlikeGroundsCut {
    const char *name, *key;
    QString ground;
    test::SceneSubject::Kind before, after;
    int width;              // of the subject before the cut
    double from, speed, to; // px, px/s, px
    double cut;
    // The subjects either side of the cut, over 960 × 540, and the clip.
    std::vector<test::SceneSubject> subjects() const {
        return {test::sceneSubject(before, width, {{0, from, 250}, {cut, from + speed * cut, 250}}, 0, cut),
                test::sceneSubject(after, 72, {{cut, to, 330}, {4, to + 20, 330}}, cut)};
    }
    QString clip() const {
        return test::reframeSceneClip(QStringLiteral("cut-alike-grounds-%1").arg(key), 960, 540, 4,
                                      ground.arg(cut, 0, 'f', 3), subjects());
    }
    // Where the subject shown at `t` is, and its reach either side, as shares of the width.
    std::pair<double, double> subjectAt(double t) const {
        const auto all = subjects();
        const test::SceneSubject& s = t < cut ? all[0] : all[1];
        return {s.path.at(t, 1) / 960, s.outerWidth() / 2 / 960};
    }
};

std::vector<AlikeGroundsCut> alikeGroundsCuts() {
    using S = test::SceneSubject;
    auto twoOf = [](const char* a, const char* b) {
        return QStringLiteral("%1[a];%2[b];[a][b]overlay=enable='gte(t\\,%3)'[g]").arg(a, b);
    };
    const QString automata = twoOf("cellauto=s=960x540:rule=30:random_fill_ratio=0.5:seed=3:r=30",
                                   "cellauto=s=960x540:rule=30:random_fill_ratio=0.5:seed=9:r=30");
    const QString grain = twoOf("color=c=gray:s=960x540:r=30,noise=alls=90:allf=t",
                                "color=c=gray:s=960x540:r=30,noise=alls=90:allf=t,hflip");
    const QString fineGrain = twoOf("color=c=gray:s=960x540:r=30,noise=alls=60:allf=t",
                                    "color=c=0x707070:s=960x540:r=30,noise=alls=60:allf=t,vflip");
    return {
        {"automata, box to face across", "automata-face", automata, S::box, S::drawnFace, 52, 700, 29, 190,
         2.05},
        {"automata, box to box across", "automata-box", automata, S::box, S::box, 52, 200, 29, 760, 2.05},
        {"grain, box to face across", "grain-face", grain, S::box, S::drawnFace, 52, 250, 29, 750, 2.05},
        {"grain, box to box across", "grain-box", grain, S::box, S::box, 52, 700, 29, 150, 2.05},
        {"automata, face to face a third", "automata-faces-third", automata, S::drawnFace, S::drawnFace, 60,
         300, 10, 600, 2.12},
        {"automata, box to face a third", "automata-face-third", automata, S::box, S::drawnFace, 60, 600, 10,
         330, 2.1},
        {"grain, box to box a third", "grain-box-third", fineGrain, S::box, S::box, 60, 250, 10, 560, 1.6},
    };
}

// The tall frame follows each at the cut.
TEST(AutoReframeCuts, ACutBetweenAlikeBusyGroundsIsFollowed) {
    const auto cuts = alikeGroundsCuts();
    const auto analysed = analysedInParallel(cuts.size(), [&](size_t i) { return cuts[i].clip(); });
    for (size_t i = 0; i < cuts.size(); ++i) {
        const AlikeGroundsCut& c = cuts[i];
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(analysed[i].clip.isEmpty());
        const auto r = tallReframeOf(analysed[i]);
        ASSERT_TRUE(r);
        const FramesHeld frames = tallFramesHeld(*r, c.subjects(), c.cut, c.cut);
        EXPECT_GE(frames.held, 119) << frames.held << " of 120";
    }
}

// A cut between two samples, among the pictures the analysis leaves undecoded, found where the
// subject stood (the grounds alike all over): a subject moving changes its place a little from
// picture to picture, the cut far more. The framing switches at the cut, not at a picture before
// it, wherever the cut falls between the two samples.
TEST(AutoReframeCuts, ACutBetweenSamplesIsPlacedAtItsPicture) {
    using S = test::SceneSubject;
    // The ground goes on as it was: the pictures between are coded from those around them, and
    // only the subject's place tells the cut.
    const QString ground = QStringLiteral("testsrc2=s=960x540:r=30[g]");
    const double cuts[] = {2.15, 2.2167, 2.25, 2.2833, 2.3167, 2.35};
    auto cutAt = [&](double cut) {
        return AlikeGroundsCut{"", "", ground, S::drawnFace, S::drawnFace, 72, 760, -90, 200, cut};
    };
    const auto analysed = analysedInParallel(std::size(cuts), [&](size_t i) {
        return test::reframeSceneClip(QStringLiteral("cut-between-samples-%1").arg(cuts[i], 0, 'f', 4), 960, 540,
                                      4, ground, cutAt(cuts[i]).subjects());
    });
    for (size_t i = 0; i < std::size(cuts); ++i) {
        const double cut = cuts[i];
        SCOPED_TRACE(cut);
        const AlikeGroundsCut c = cutAt(cut);
        ASSERT_FALSE(analysed[i].clip.isEmpty());
        const auto r = tallReframeOf(analysed[i]);
        ASSERT_TRUE(r);
        const FramesHeld frames = tallFramesHeld(*r, c.subjects(), cut, cut);
        EXPECT_EQ(frames.held, frames.counted);
    }
}

// The same clips stored on their side, turned upright as shown (as a phone records): the place
// where the subject stood is watched in the picture as stored, and the wide frame of the upright
// clip follows each subject down or up at the cut.
TEST(AutoReframeCuts, ACutInAClipShownTurnedIsFollowed) {
    const auto all = alikeGroundsCuts();
    const AlikeGroundsCut cuts[] = {all[0], all[3], all[6]};
    const auto analysed = analysedInParallel(std::size(cuts), [&](size_t i) {
        const QString plain = cuts[i].clip();
        if (plain.isEmpty()) return QString();
        return test::visionFixture(QStringLiteral("cut-alike-grounds-%1-turned.mp4").arg(cuts[i].key),
                                   {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=270"});
    });
    for (size_t i = 0; i < std::size(cuts); ++i) {
        const AlikeGroundsCut& c = cuts[i];
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(analysed[i].clip.isEmpty());
        const Result<Keypoints>& keypoints = *analysed[i].keypoints;
        ASSERT_TRUE(keypoints);
        const ReframeResult r =
            AutoReframeService::makeReframeResult(keypoints.value(), 9.0 / 16.0, 16.0 / 9.0);
        // Turned a quarter clockwise, the stored picture's left edge is the top of the shown one.
        constexpr double fill = (16.0 / 9.0) / (9.0 / 16.0);
        int held = 0;
        for (int i = 0; i < 120; ++i) {
            const double t = i / 30.0;
            const auto [y, half] = c.subjectAt(t);
            held += std::abs(fill * (y - 0.5) + EffectFilterMapper::keyframedValue(r.positionYKeyframes, t)) +
                        fill * half <=
                    0.5;
        }
        EXPECT_GE(held, 119) << held << " of 120";
    }
}

// A soft face that jumps to the other side of a zooming fractal the cut leaves as it was: at the
// face's old place the cut changes the picture by about three times what the zoom changes it from
// picture to picture, and the tall frame still follows the face at the cut.
TEST(AutoReframeCuts, ACutThatChangesTheSubjectsPlaceLittleIsFollowed) {
    constexpr double cut = 2.0167, seconds = 4.4;
    const QString face = QDir::temp().filePath(QStringLiteral("cutova-soft-face-100.png"));
    ASSERT_TRUE(test::syntheticFace(100, 0.39).save(face));
    auto x = [&](double t) { return t < cut ? 396 - 46.2 * t : 1425 + 27.6 * (t - cut); };
    const QString graph =
        QStringLiteral(
            "mandelbrot=s=1920x1080:r=30,format=yuv420p[g];movie=%1,format=rgba,loop=loop=-1:size=1:start=0,"
            "settb=1/30,setpts=N[f];[g][f]overlay=x='if(lt(t\\,%2)\\,396-46.2*t\\,1425+27.6*(t-%2))-50':"
            "y='if(lt(t\\,%2)\\,512\\,773)-65',format=yuv420p[v]")
            .arg(face)
            .arg(cut, 0, 'f', 4);
    const QString source =
        test::visionFixture(QStringLiteral("soft-face-jumps-over-a-fractal.mp4"),
                            {"-filter_complex", graph, "-map", "[v]", "-t", QString::number(seconds), "-r",
                             "30", "-c:v", "libx264", "-crf", "16", "-g", "30"});
    ASSERT_FALSE(source.isEmpty());
    const auto r = tallReframeOf(source);
    ASSERT_TRUE(r);
    int held = 0, counted = 0;
    for (int i = 0; i < int(seconds * 30); ++i, ++counted) {
        const double t = i / 30.0;
        held += tallFrameHolds(*r, t, x(t) / 1920, 50.0 / 1920);
    }
    EXPECT_GE(held, counted - 1) << held << " of " << counted;
}

// Two boxes in view all along, the analysis taking the one and then the other: the framing swings
// from the first to the second at once, instead of easing across the gap between them through
// frames that hold neither.
TEST(AutoReframeResult, ASwitchToAnotherSubjectSwingsOverAtOnce) {
    Keypoints keypoints;
    for (int i = 0; i <= 12; ++i) {
        const double x = i < 6 ? 0.2 : 0.8;
        keypoints.push_back({i * 0.5, x, 0.5, 0.4, 0.04, 0.1, x, 0.5, 0.04, 0.1});
    }
    const ReframeResult r = AutoReframeService::makeReframeResult(keypoints, 16.0 / 9.0, 9.0 / 16.0);
    int held = 0, counted = 0;
    for (double t = 0; t < 6.5; t += 1.0 / 30, ++counted) {
        const double offset = EffectFilterMapper::keyframedValue(r.positionKeyframes, t);
        for (const double x : {0.2, 0.8})
            if (std::abs(r.fillScale * (x - 0.5) + offset) + r.fillScale * 0.04 <= 0.5) {
                ++held;
                break;
            }
    }
    EXPECT_GE(held, counted - 2) << held << " of " << counted;
}

// Faces of 80 px and more are found on busy, moving pictures in a 1080p clip, where the face
// copy used to shrink them below the cascade's window and even out the contrast over the whole
// picture, leaving the face flat beside the background.
TEST(AutoReframePipeline, FacesAreFoundOnBusyPictures) {
    const struct {
        int width;
        double contrast;
        const char* background;
        int x0, y0;
    } cases[] = {
        {80, 0.3, "cellauto=s=1920x1080:rule=110:random_fill_ratio=0.5:r=30:seed=5", 500, 400},
        {90, 0.25, "cellauto=s=1920x1080:rule=30:random_fill_ratio=0.5:r=30:seed=9", 900, 500},
        {80, 0.3, "testsrc2=s=1920x1080:r=30", 1200, 300},
        {110, 0.3, "mandelbrot=s=1920x1080:r=30", 300, 600},
        {80, 0.3, "life=s=960x540:mold=10:r=30:ratio=0.3:seed=3", 1100, 300},
    };
    const auto analysed = analysedInParallel(std::size(cases), [&](size_t i) {
        const auto& c = cases[i];
        return test::faceOnBusyClip(c.width, c.contrast, QString::fromLatin1(c.background), c.x0, c.y0);
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.background);
        ASSERT_FALSE(analysed[i].clip.isEmpty());
        const Result<Keypoints>& keypoints = *analysed[i].keypoints;
        ASSERT_TRUE(keypoints);
        ASSERT_EQ(keypoints.value().size(), 2u); // 0, 0.5 (1 s exactly)
        for (const SubjectKeypoint& k : keypoints.value()) {
            const double x = (c.x0 + 200 * k.mediaTime + c.width / 2.0) / 1920;
            const double y = 1 - (c.y0 + c.width * 0.65) / 1080;
            EXPECT_DOUBLE_EQ(k.confidence, 0.5) << k.mediaTime;
            EXPECT_NEAR(k.focusX, x, 0.02) << k.mediaTime;
            EXPECT_NEAR(k.focusY, y, 0.04) << k.mediaTime;
            EXPECT_NEAR(k.halfWidth * 1920 * 2, c.width, c.width * 0.3) << k.mediaTime;
        }
    }
}

// Real faces of 80 to 120 px (the astronaut's, faces of the LFW subset) in softer light, moving
// over busy pictures (cellular automata, test patterns, coins, a cat, grass, fine regular
// patterns panning) with grain and compression, in 1080p and 4K clips: the analysis' samples find
// the face (the largest face, or the faces' centre, on it) at 95 % of them at each size, and no
// cut is seen. A 4K picture is looked at 1280 wide, where such a face is 27 to 40 px and soft:
// the first cascade finds it fewer times over, the second detector at some sizes only, and a
// large texture beside the face that the first cascade alone takes for one must not pass for it.
TEST(AutoReframePipeline, RealFacesAreFoundOnBusyPictures) {
    const struct {
        test::FaceClip clip;
        int lfw; // the LFW face, or -1 for the astronaut's
    } cases[] = {
        {{"astronaut-coins-4k", 3840, 2160, 117, 0.8, "coins.png", 565, 1605, 179, -26, 3, 18}, -1},
        {{"astronaut-testsrc2-4k", 3840, 2160, 93, 0.8, "testsrc2=s=3840x2160:r=24", 1259, 988, -143, -8, 3,
          20},
         -1},
        {{"astronaut-cellauto-4k", 3840, 2160, 86, 0.8,
          "cellauto=s=3840x2160:rule=110:random_fill_ratio=0.5:r=24:seed=57", 2071, 1226, 193, 63, 2, 26},
         -1},
        {{"lfw26-cellauto-4k", 3840, 2160, 104, 0.8,
          "cellauto=s=3840x2160:rule=30:random_fill_ratio=0.4:r=24:seed=47", 2977, 482, 6, 63, 13, 20},
         26},
        {{"astronaut-gravel-1080", 1920, 1080, 105, 0.8, "gravel.png", 855, 212, -110, 42, 4, 23}, -1},
        {{"lfw53-rgbtestsrc-1080", 1920, 1080, 113, 0.8, "rgbtestsrc=s=1920x1080:r=24", 721, 659, 45, -38, 1,
          22},
         53},
        {{"lfw39-life-1080", 1920, 1080, 119, 0.8, "life=s=1920x1080:mold=10:r=24:ratio=0.3:seed=20", 969,
          618, 39, -18, 10, 24},
         39},
        {{"lfw33-chelsea-1080", 1920, 1080, 108, 0.8, "chelsea.png", 1580, 229, -34, 27, 6, 19}, 33},
        {{"lfw15-coins-1080", 1920, 1080, 82, 0.8, "coins.png", 829, 677, -4, -37, 7, 18}, 15},
        // Faces of 30 px in the copy of a 4K picture the face stage reads.
        {{"astronaut-grass-4k", 3840, 2160, 94, 0.6, "grass.png", 824, 876, -192, 48, 3, 28}, -1},
        {{"lfw82-brick-4k", 3840, 2160, 103, 0.6, "brick.png", 1124, 1108, -84, 46, 6, 25}, 82},
        {{"lfw44-coins-4k", 3840, 2160, 91, 0.6, "coins.png", 937, 794, 200, 79, 3, 26}, 44},
        // Fine regular patterns panning (a carpet, a grating), which must not pass for cuts.
        {{"lfw79-sierpinski-1080", 1920, 1080, 85, 0.8, "sierpinski=s=1920x1080:r=24:seed=6232", 362, 532, 16,
          -41, 2, 23},
         79},
        {{"astronaut-sierpinski-4k", 3840, 2160, 101, 0.8, "sierpinski=s=3840x2160:r=24:seed=6203", 2654,
          1554, -73, 37, 1, 26},
         -1},
        {{"astronaut-grating-1080", 1920, 1080, 100, 0.8,
          "nullsrc=s=1920x1080:r=24,geq=lum='128+100*sin(2*PI*(X+5*N)/15)':cb=128:cr=128", 700, 400, 40, -20,
          3, 22},
         -1},
    };
    auto faceOf = [](int lfw) { return lfw < 0 ? test::astronautFace() : test::lfwFace(lfw); };
    const auto analysed = analysedInParallel(std::size(cases), [&](size_t i) {
        return test::realFaceOnBusyClip(cases[i].clip, faceOf(cases[i].lfw));
    });
    int samples[2] = {}, found[2] = {}; // 1080p, 4K
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const test::FacePicture face = faceOf(c.lfw);
        ASSERT_FALSE(analysed[i].clip.isEmpty()) << c.clip.name.toStdString();
        const Result<Keypoints>& keypoints = *analysed[i].keypoints;
        ASSERT_TRUE(keypoints);
        ASSERT_EQ(keypoints.value().size(), 4u) << c.clip.name.toStdString(); // 0, 0.5, 1.0, 1.5
        const double k = c.clip.faceWidth / face.face.width();
        const double w = c.clip.width, h = c.clip.height;
        for (const SubjectKeypoint& kp : keypoints.value()) {
            const double t = kp.mediaTime;
            const double x = (c.clip.x0 + c.clip.vx * t + face.face.center().x() * k) / w;
            const double y = 1 - (c.clip.y0 + c.clip.vy * t + face.face.center().y() * k) / h;
            const double reach = 0.5 * c.clip.faceWidth / w;
            // Distances on the picture's own scale: normalised heights are longer than widths.
            auto near = [&](double px, double py) { return std::hypot(px - x, (py - y) * h / w) < reach; };
            const int size = c.clip.width > 2000;
            ++samples[size];
            if (kp.confidence >= 0.5 && kp.confidence <= 1.0 && (near(kp.primaryX, kp.primaryY) || near(kp.focusX, kp.focusY)))
                ++found[size];
            else
                std::printf("  %s at %.1f s: confidence %.2f, focus (%.3f, %.3f), the face at (%.3f, %.3f)\n",
                            qPrintable(c.clip.name), t, kp.confidence, kp.focusX, kp.focusY, x, y);
        }
    }
    for (const int size : {0, 1})
        EXPECT_GE(double(found[size]), 0.95 * samples[size])
            << (size ? "4K: " : "1080p: ") << found[size] << " of " << samples[size] << " samples";
}

// The face stage on photographs without a face (scikit-image's sample pictures: a coffee cup,
// coins, a cat, bricks, gravel, a page of text, a rocket…), each in colour and desaturated, at the
// two sizes the analysis reads 1080p and 4K frames at: at most one picture in twenty shows a
// confirmed face. A real face (the astronaut's) at 57 to 207 px is still found and confirmed.
TEST(AutoReframePipeline, PhotographsWithoutAFaceShowNone) {
    auto detector = makeOpenCVSubjectDetector();
    const QDir folder(test::samplePhotoFolder());
    auto framed = [](const QImage& photo, int width, bool grey) {
        QImage frame = photo.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_ARGB32)
                           .convertToFormat(QImage::Format_ARGB32)
                           .scaled(width, width * 9 / 16, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        return frame.copy((frame.width() - width) / 2, (frame.height() - width * 9 / 16) / 2, width, width * 9 / 16);
    };
    const QStringList names = test::photosWithoutFaces();
    std::vector<QImage> photos;
    for (const QString& name : names) {
        photos.emplace_back(folder.filePath(name));
        ASSERT_FALSE(photos.back().isNull()) << name.toStdString() << " (python3-skimage)";
    }
    // Each photograph at each width, in colour and grey: the confirmed faces. The photographs are
    // looked at in four groups side by side, each group by a detector of its own.
    const int widths[] = {960, 1280};
    constexpr size_t groups = 4;
    using Looks = std::vector<std::vector<NormalizedBox>>; // width, then grey, per photograph
    const std::vector<std::vector<Looks>> byGroup = test::inParallel(groups, [&](size_t group) {
        auto own = makeOpenCVSubjectDetector();
        std::vector<Looks> looks;
        for (size_t i = group; i < photos.size(); i += groups) {
            Looks& l = looks.emplace_back();
            for (const int width : widths)
                for (const bool grey : {false, true}) {
                    auto faces = own->faces(framed(photos[i], width, grey));
                    std::erase_if(faces, [](const NormalizedBox& face) { return !face.confirmed; });
                    l.push_back(std::move(faces));
                }
        }
        return looks;
    });
    int pictures = 0, withFace = 0;
    for (size_t i = 0; i < photos.size(); ++i) {
        const Looks& looks = byGroup[i % groups][i / groups];
        for (size_t look = 0; look < looks.size(); ++look) {
            const auto& faces = looks[look];
            const int width = widths[look / 2];
            const bool grey = look % 2;
            ++pictures;
            if (faces.empty()) continue;
            ++withFace;
            std::printf("  %s, %d px%s: %zu faces, the widest %.2f of the width\n", qPrintable(names[qsizetype(i)]),
                        width, grey ? ", grey" : "", faces.size(),
                        std::max_element(faces.begin(), faces.end(), [](const auto& a, const auto& b) {
                            return a.width < b.width;
                        })->width);
        }
    }
    EXPECT_LE(double(withFace), 0.05 * pictures) << withFace << " of " << pictures << " pictures";

    const QImage astronaut(folder.filePath(QStringLiteral("astronaut.png")));
    ASSERT_FALSE(astronaut.isNull());
    for (const double height : {270.0, 378.0, 540.0, 810.0, 1080.0}) {
        QImage frame(1920, 1080, QImage::Format_ARGB32);
        frame.fill(Qt::darkGray);
        QPainter painter(&frame);
        painter.drawImage(200, 0, astronaut.convertToFormat(QImage::Format_ARGB32).scaledToHeight(int(height), Qt::SmoothTransformation));
        painter.end();
        // The face sits at 0.44 of the picture's width and 0.225 of its height from the top.
        const double x = (200 + 0.44 * height) / 1920, y = 1 - 0.225 * height / 1080;
        auto faces = detector->faces(frame);
        std::erase_if(faces, [](const NormalizedBox& face) { return !face.confirmed; });
        EXPECT_EQ(faces.size(), 1u) << height;
        for (const NormalizedBox& face : faces) {
            EXPECT_NEAR(face.midX(), x, 0.03) << height;
            EXPECT_NEAR(face.midY(), y, 0.04) << height;
        }
    }
}

// Slow pans over photographs without a face, as the analysis samples them: no sample reports a
// face, so nothing but what stands out drives the framing. Gravel enlarged four to seven times
// over fools the other detectors at a sample or two, and the samples around take the texture in
// that place for the same face; a letter of a scanned page blown up seven times over looks like a
// face to all three detectors at a glance.
TEST(AutoReframePipeline, APanOverAPhotographWithoutAFaceFindsNone) {
    struct Case {
        const char* photo;
        bool grey;
        test::PhotoPan pan;
    } cases[] = {
        {"coffee.png", true, {}},
        {"chelsea.png", true, {}},
        {"coins.png", true, {}},
        {"gravel.png", true, {{3472, 2114}, {-18, 105}, false}},
        {"gravel.png", true, {{3818, 2324}, {46, -120}, false}},
        {"gravel.png", false, {{2506, 1526}, {-28, 19}, false}},
        {"page.png", false, {{2300, 1400}, {-154, -108}, false}},
        {"page.png", true, {{2300, 1400}, {-112, -78}, false}},
    };
    const auto analysed = analysedInParallel(std::size(cases), [&](size_t i) {
        return test::photoPanClip(QString::fromLatin1(cases[i].photo), cases[i].grey, 4, cases[i].pan);
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_FALSE(analysed[i].clip.isEmpty());
        const Result<Keypoints>& keypoints = *analysed[i].keypoints;
        ASSERT_TRUE(keypoints);
        ASSERT_GE(keypoints.value().size(), 8u);
        for (const SubjectKeypoint& k : keypoints.value())
            EXPECT_LT(k.confidence, 0.5)
                << c.photo << " over " << c.pan.cover.width() << " at " << k.mediaTime;
    }
}

TEST(AutoReframeService, CachesPerFileIdentityAndJoinsRunningAnalyses) {
    auto detector = std::make_shared<ScriptedDetector>();
    AutoReframeService service(detector);
    QObject context;
    // An audio-only file: no keypoints, and the empty answer is kept.
    const QUrl tone = QUrl::fromLocalFile(test::stereoTone());
    std::vector<Result<Keypoints>> answers;
    auto keep = [&](const Result<Keypoints>& a) { answers.push_back(a); };
    service.analyze(tone, 0.5, &context, keep);
    service.analyze(tone, 0.5, &context, keep); // joins the running one
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 2; }));
    service.analyze(tone, 0.5, &context, keep); // from the cache
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 3; }));
    for (const auto& a : answers) {
        ASSERT_TRUE(a);
        EXPECT_TRUE(a.value().empty());
    }
    EXPECT_EQ(service.cache().analysesStarted(), 1);

    // A file replaced under the same name is analysed again.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(QFile::copy(test::movingBoxClip(), path));
    const QUrl url = QUrl::fromLocalFile(path);
    answers.clear();
    service.analyze(url, 0.5, &context, keep);
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 1; }));
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0].value().size(), 4u);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(test::indexedClip(), path)); // 4 s: eight samples
    service.analyze(url, 0.5, &context, keep);
    ASSERT_TRUE(testing::waitFor([&] { return answers.size() == 2; }));
    ASSERT_TRUE(answers[1]);
    EXPECT_EQ(answers[1].value().size(), 8u);
    EXPECT_EQ(service.cache().analysesStarted(), 3);
}

// Only local files reach the decoder: a web address or a playlist naming other files is refused
// with a reason, and nothing is kept for it.
TEST(AutoReframeService, MediaOtherThanLocalFilesIsRefused) {
    auto detector = std::make_shared<ScriptedDetector>();
    QTemporaryDir dir;
    const QString playlist = dir.filePath(QStringLiteral("list.m3u8"));
    QFile file(playlist);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#EXTM3U\n#EXTINF:2,\nfile://" + test::movingBoxClip() + "\n").toUtf8());
    file.close();
    for (const QUrl& url : {QUrl(QStringLiteral("http://127.0.0.1:9/clip.mp4")), QUrl::fromLocalFile(playlist),
                            QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.mp4")))}) {
        const auto answer = AutoReframeService::sampleKeypoints(url, 0.5, *detector);
        ASSERT_FALSE(answer) << url.toString().toStdString();
        EXPECT_FALSE(answer.error().message.isEmpty());
    }
    EXPECT_TRUE(detector->calls.empty());
}

} // namespace
} // namespace cutova
