// A preview build of a large timeline once its media is probed: 300 clips on three files (a
// transition track of one-second clips, a track of clips with effects, a 60 s speed ramp and an
// audio track), which must take well under the 0.2 s rebuild debounce (target: 30 ms); and the
// compositor's instruction layout of 2,000 segments and 500 transitions (target: 5 ms).
//
//   bench_composition_build_bench                       runs the benchmark
//   bench_composition_build_bench project.cutova.json   prints that project's composition: each
//                                                       track's edits and the build's entries
#include "composition/CompositionService.h"
#include "state/ProjectDocument.h"

#include "support/MediaBenchSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace cutova;

// 120 s of small test pattern with a tone: enough media for every clip and the 60 s ramp.
QString benchFile(const char* name, const char* pattern) {
    // At 30 frames per second, a group of 30 puts a keyframe at least once a second, which bounds
    // how far a seek into the file has to decode.
    return bench::cachedBenchMedia(
        QString::fromLatin1(name),
        {"-f",       "lavfi",
         "-i",       QStringLiteral("%1=size=320x180:rate=30:duration=120").arg(QLatin1String(pattern)),
         "-f",       "lavfi",
         "-i",       "sine=frequency=440:sample_rate=48000:duration=120",
         "-ac",      "2",
         "-c:v",     "libx264",
         "-preset",  "ultrafast",
         "-g",       "30",
         "-pix_fmt", "yuv420p",
         "-c:a",     "aac"});
}

// The fixed 120 s matches what benchFile generates; a file of another length would be described
// wrongly. The display name is the part after the last slash.
MediaReference reference(const QString& path, MediaType type) {
    return MediaReference(QUrl::fromLocalFile(path), path.section(QLatin1Char('/'), -1), 120, type);
}

// start is on the timeline, while mediaStart and mediaDuration are in the source. All are in
// seconds.
Clip clipAt(const MediaReference& media, double start, double mediaStart, double mediaDuration) {
    Clip clip(media, start);
    clip.mediaStart = mediaStart;
    clip.mediaDuration = mediaDuration;
    return clip;
}

// Adds up to the 300 clips: 100 with transitions, 100 with effects, 99 sounds and one ramp. The
// source ranges all stay inside the 120 s files, which must hold if the formulas below are
// changed.
Timeline benchTimeline() {
    const MediaReference a = reference(benchFile("compose-a-120s.mp4", "testsrc2"), MediaType::video);
    const MediaReference b = reference(benchFile("compose-b-120s.mp4", "smptebars"), MediaType::video);
    const MediaReference c = reference(benchFile("compose-c-120s.mp4", "rgbtestsrc"), MediaType::audio);
    Timeline timeline;
    Track transitions(QStringLiteral("Video 1"), TrackType::video);
    Track effects(QStringLiteral("Video 2"), TrackType::video);
    Track sounds(QStringLiteral("Audio 1"), TrackType::audio);
    for (int i = 0; i < 100; ++i) {
        // Source ranges begin at least one second into the file and end by 51 s, so there is spare
        // media on both sides of a cut for the half-second dissolve. The first clip has nothing
        // before it to dissolve from.
        Clip cut = clipAt(a, i, 1 + (i % 50), 1);
        if (i > 0) cut.inTransition = Transition(TransitionType::crossDissolve, 0.5);
        transitions.clips.push_back(cut);
        // The multiplier 7 scatters the source positions, so neighbouring clips do not read on
        // from each other. The latest range is 99 to 99.8 s.
        Clip styled = clipAt(b, i, (i * 7) % 100, 0.8);
        styled.effects = {Effect(EffectType::sepia), Effect(EffectType::vignette)};
        // At double speed 0.8 s of media fills 0.4 s, otherwise 0.8 s. With a clip starting every
        // second, the track therefore has gaps of 0.6 or 0.2 s that the build must handle too.
        styled.speed = i % 3 == 0 ? 2.0 : 1.0;
        effects.clips.push_back(styled);
        if (i < 99) sounds.clips.push_back(clipAt(c, i, i % 60, 1));
    }
    Clip ramp = clipAt(a, 0, 0, 60);
    // The keyframes sit at both ends of the clip's 60 s of media. Speed rises from 1 to 3, so the
    // clip takes up less than 60 s of the timeline.
    ramp.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear),
                           SpeedKeyframe(60, 3, EasingMode::easeInOut)};
    Track ramped(QStringLiteral("Video 3"), TrackType::video);
    ramped.clips.push_back(ramp);
    timeline.videoTracks = {transitions, effects, ramped};
    timeline.audioTracks = {sounds};
    return timeline;
}

void BM_PreviewBuild(benchmark::State& state) {
    // The timeline, and with it any generating of media files, is made before the loop and so is
    // not timed.
    const Timeline timeline = benchTimeline();
    // Warm probes: a build probes each file once, before laying clips.
    const BuildMedia media =
        BuildMedia::probe(BuildMedia::mediaURLs(timeline.videoTracks, timeline.audioTracks));
    // One service serves all iterations, so its construction is not timed either.
    CompositionService service;
    const ProjectSettings settings;
    size_t segments = 0;
    for (auto _ : state) {
        auto build = service.buildPreview(timeline, settings, nullptr, media, service.rebuildGeneration);
        segments = build.composition.video.clipSegments.size();
        benchmark::DoNotOptimize(build.item);
    }
    state.counters["clip segments"] = double(segments);
}
BENCHMARK(BM_PreviewBuild)->Unit(benchmark::kMillisecond);

// The compositor's instructions for 2,000 clip segments on A/B tracks of one transition track
// (four-second clips overlapping by one second every fourth cut: 500 transitions) and 100
// effect entries and text overlays shared by every instruction (target: under 5 ms).
void BM_InstructionLayout(benchmark::State& state) {
    VideoTrackBuildResult video;
    video.allVideoTrackIDs = {1, 2};
    for (int i = 0; i < 2000; ++i) {
        // A clip with i % 4 == 0 ends half a second late and the next starts half a second early.
        // So clip 0 covers 0 to 4.5, clip 1 covers 3.5 to 8, and clips 2 and 3 keep their plain
        // ranges, 8 to 12 and 12 to 16.
        const double start = i * 4.0 - (i % 4 == 1 ? 0.5 : 0.0);
        const double length = 4.0 + (i % 4 == 0 ? 0.5 : 0.0) + (i % 4 == 1 ? 0.5 : 0.0);
        // Tracks alternate between 1 and 2, so two overlapping clips never share a track.
        video.clipSegments.push_back({TimeRange::fromSeconds(start, length), 1 + i % 2, BlendMode::normal, 0,
                                      QTransform(), QSizeF(1920, 1080)});
        if (i % 4 == 1) {
            TransitionTimeRangeEntry entry;
            // Must equal the overlap made above: for i = 1 it is 3.5 to 4.5, centred on the cut at
            // 4 s.
            entry.timeRange = TimeRange::fromSeconds(i * 4.0 - 0.5, 1.0);
            // i is odd here, so A is track 1 with the outgoing clip and B is track 2 with the
            // incoming one.
            entry.trackAID = 1 + (i - 1) % 2;
            entry.trackBID = 1 + i % 2;
            entry.duration = 1;
            video.transitionEntries.push_back(entry);
        }
    }
    auto lists = std::make_shared<InstructionSharedLists>();
    for (int i = 0; i < 100; ++i) {
        // One four-second effect every 80 s spreads the 100 entries over the whole 8000 s.
        lists->effectEntries.push_back({TimeRange::fromSeconds(i * 80.0, 4), {Effect(EffectType::sepia)}});
        lists->textOverlays.emplace_back();
    }
    // 2000 clips of four seconds. The last runs from 7996 to 8000 s, so the duration ends exactly
    // with it.
    const MediaTime duration = MediaTime::fromSeconds(8000);
    size_t count = 0;
    for (auto _ : state) {
        const auto instructions = layoutInstructions(duration, video, lists, QSizeF(1920, 1080), {}, true);
        count = instructions.size();
        benchmark::DoNotOptimize(instructions.data());
    }
    state.counters["instructions"] = double(count);
    state.counters["transitions"] = double(video.transitionEntries.size());
}
BENCHMARK(BM_InstructionLayout)->Unit(benchmark::kMillisecond);

// Prints seconds to four decimals as a half-open range: the end is the first moment outside it, so
// touching ranges show the same number.
QString describe(const TimeRange& r) {
    return QStringLiteral("[%1, %2)").arg(r.start.seconds(), 0, 'f', 4).arg(r.end().seconds(), 0, 'f', 4);
}

// Follows the same probe and build steps as BM_PreviewBuild, once, then prints the tracks as laid
// out, followed by the entry lists. An unreadable project goes to stderr and returns 1.
int printProject(const QString& path) {
    auto document = readProjectDocument(path);
    if (!document) {
        std::fprintf(stderr, "%s\n", qPrintable(document.error().message));
        return 1;
    }
    const Timeline& timeline = document.value().project.timeline;
    const BuildMedia media =
        BuildMedia::probe(BuildMedia::mediaURLs(timeline.videoTracks, timeline.audioTracks));
    CompositionService service;
    const auto build = service.buildPreview(timeline, document.value().project.settings, nullptr, media,
                                            service.rebuildGeneration);
    // Refers into build, which must stay alive until the last line is printed.
    const PreviewComposition& c = build.composition;
    std::printf("duration %.4f s, render %gx%g\n", c.composition->duration().seconds(), c.renderSize.width(),
                c.renderSize.height());
    for (const CompositionTrack* track : c.composition->allTracks()) {
        std::printf("track %d (%s)\n", track->trackID(), qPrintable(trackMediaTypeName(track->mediaType())));
        for (const CompositionSegment& s : track->segments()) {
            // Empty segments are gaps, printed with their target range only. The source pointer is
            // followed only in the other branch.
            if (s.isEmpty())
                std::printf("  %s empty\n", qPrintable(describe(s.target)));
            else
                std::printf("  %s plays %s of %s (%.4gx)\n", qPrintable(describe(s.target)),
                            qPrintable(describe(s.sourceRange)), qPrintable(s.source->source->path),
                            s.rate());
        }
    }
    // describe returns a temporary string, and qPrintable's pointer is valid only to the end of
    // the statement. It therefore has to be used inside the printf call, not stored first.
    for (const ClipSegmentEntry& s : c.video.clipSegments)
        std::printf("segment %s track %d order %lld\n", qPrintable(describe(s.timeRange)), s.trackID,
                    static_cast<long long>(s.trackOrder));
    for (const TransitionTimeRangeEntry& t : c.video.transitionEntries)
        std::printf("transition %s %d -> %d\n", qPrintable(describe(t.timeRange)), t.trackAID, t.trackBID);
    for (const TimeRangeEffectEntry& e : c.video.effectEntries)
        std::printf("effects %s track %d: %zu\n", qPrintable(describe(e.timeRange)), e.trackID,
                    e.effects.size());
    for (const ImageClipEntry& e : c.video.imageClipEntries)
        std::printf("image %s track %d %s\n", qPrintable(describe(e.timeRange)), e.trackID,
                    qPrintable(e.imageURL.toLocalFile()));
    for (const AudioTrackVolumeEntry& e : c.volumeEntries)
        std::printf("volume track %d: %zu clips%s\n", e.compositionTrack, e.clips.size(),
                    e.isTrackAudioMuted ? " (muted)" : "");
    for (const AudioCrossfadeEntry& e : c.video.crossfadeEntries)
        std::printf("crossfade %s %d -> %d\n", qPrintable(describe(e.timeRange)), e.trackA, e.trackB);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Only a single argument without a leading dash counts as a project path. Anything else, such
    // as --benchmark_filter=Layout, goes on to the benchmark library.
    if (argc == 2 && !QString::fromLocal8Bit(argv[1]).startsWith(QLatin1Char('-')))
        return printProject(QString::fromLocal8Bit(argv[1]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
