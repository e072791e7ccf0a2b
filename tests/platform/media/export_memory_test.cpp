// The export's memory check: its estimate against the peaks real exports reached, for every codec
// and speed preset the sheets offer, at sizes from 720p to 8K and on 1 to 8 CPUs; an 8K H.265
// export that fits in the memory free runs, while one that does not is refused before it starts;
// and an export held to one CPU starts the threads of one CPU, as the estimate reckons.
#include "ExportSessionTestSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <thread>

#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace cutova {
namespace {

using Plan = detail::ExportMemoryPlan;

// Whole-process peaks of exports through the editor's own path, in MB (10^6 bytes), measured with
// `bench_export_memory_bench 1 W H QUALITY CODEC CPUS --ours`: a 1080p H.264 clip with a brightness
// effect (so every frame is drawn) exported at W×H and 30 fps, held to CPUS CPUs with taskset
// (x264, x265 and ProRes size their threads by them), 4 s for H.264, 2 s for H.265 and 1 s for
// ProRes: long enough to fill each encoder's look-ahead. Where runs of a row differed, or a longer
// export (8 or 10 s) peaked higher (x265 by up to 4%), the highest is kept. `threads` is the
// count of drawing threads the export used (ExportMemoryPlan::renderThreads of max(2, CPUs / 2)).
struct Peak {
    int w, h;
    ExportVideoCodec codec;
    const char* speed;
    int cpus;
    int threads;
    double measuredMB;
};

constexpr auto kH264 = ExportVideoCodec::h264;
constexpr auto kHevc = ExportVideoCodec::hevc;
constexpr auto kProRes422 = ExportVideoCodec::proRes422;
constexpr auto kProRes4444 = ExportVideoCodec::proRes4444;

const Peak kPeaks[] = {
    // H.264: High (medium), Low (veryfast), Medium (fast), Ultra (slow).
    {1280, 720, kH264, "medium", 1, 2, 368},
    {1280, 720, kH264, "medium", 2, 2, 413},
    {1280, 720, kH264, "medium", 4, 2, 463},
    {1280, 720, kH264, "medium", 8, 4, 627},
    {1920, 1080, kH264, "medium", 1, 2, 640},
    {1920, 1080, kH264, "medium", 2, 2, 736},
    {1920, 1080, kH264, "medium", 4, 2, 816},
    {1920, 1080, kH264, "medium", 8, 4, 1135},
    {3840, 2160, kH264, "medium", 1, 1, 1720},
    {3840, 2160, kH264, "medium", 2, 1, 2019},
    {3840, 2160, kH264, "medium", 4, 1, 2264},
    {3840, 2160, kH264, "medium", 8, 1, 2798},
    {5760, 3240, kH264, "medium", 8, 1, 5691},
    {1920, 1080, kH264, "veryfast", 1, 2, 429},
    {1920, 1080, kH264, "veryfast", 8, 4, 885},
    {3840, 2160, kH264, "veryfast", 8, 1, 1885},
    {7680, 4320, kH264, "veryfast", 8, 1, 6641},
    {8192, 8192, kH264, "veryfast", 2, 1, 7904},
    {1920, 1080, kH264, "fast", 8, 4, 1024},
    {3840, 2160, kH264, "fast", 4, 1, 1944},
    {2560, 1440, kH264, "medium", 4, 2, 1266},
    {3000, 2000, kH264, "medium", 2, 2, 1725},
    {2560, 1600, kH264, "medium", 8, 3, 1847},
    {1280, 720, kH264, "slow", 2, 2, 460},
    {1920, 1080, kH264, "slow", 8, 4, 1210},
    {3840, 2160, kH264, "slow", 8, 1, 3098},
    // H.265: Low, Medium and High (fast), Ultra (medium).
    {1280, 720, kHevc, "fast", 1, 2, 370},
    {1280, 720, kHevc, "fast", 2, 2, 388},
    {1280, 720, kHevc, "fast", 4, 2, 422},
    {1280, 720, kHevc, "fast", 8, 4, 557},
    {1280, 720, kHevc, "medium", 8, 4, 570},
    {1920, 1080, kHevc, "fast", 1, 2, 618},
    {1920, 1080, kHevc, "fast", 2, 2, 628},
    {1920, 1080, kHevc, "fast", 4, 2, 674},
    {1920, 1080, kHevc, "fast", 8, 4, 907},
    {1920, 1080, kHevc, "medium", 1, 2, 664},
    {1920, 1080, kHevc, "medium", 8, 4, 958},
    {3840, 2160, kHevc, "fast", 1, 1, 1545},
    {3840, 2160, kHevc, "fast", 2, 1, 1563},
    {3840, 2160, kHevc, "fast", 4, 1, 1683},
    {3840, 2160, kHevc, "fast", 8, 1, 1891},
    {3840, 2160, kHevc, "medium", 2, 1, 1775},
    {3840, 2160, kHevc, "medium", 8, 1, 2030},
    {2560, 1440, kHevc, "fast", 4, 2, 1047},
    {1080, 1920, kHevc, "fast", 8, 4, 822},
    {2560, 1440, kHevc, "fast", 8, 3, 1230},
    {1920, 1080, kHevc, "fast", 6, 3, 765},
    {7680, 4320, kHevc, "fast", 2, 1, 5290},
    {7680, 4320, kHevc, "fast", 4, 1, 5712},
    {7680, 4320, kHevc, "fast", 8, 1, 6131},
    {7680, 4320, kHevc, "medium", 8, 1, 6952},
    // ProRes, whose quality is fixed.
    {1280, 720, kProRes422, "", 1, 2, 209},
    {1280, 720, kProRes422, "", 2, 2, 232},
    {1280, 720, kProRes422, "", 4, 2, 260},
    {1280, 720, kProRes422, "", 8, 4, 382},
    {1920, 1080, kProRes422, "", 1, 2, 298},
    {1920, 1080, kProRes422, "", 2, 2, 334},
    {1920, 1080, kProRes422, "", 4, 2, 370},
    {1920, 1080, kProRes422, "", 8, 4, 592},
    {1440, 1440, kProRes422, "", 2, 2, 320},
    {1600, 900, kProRes422, "", 6, 3, 390},
    {2048, 1080, kProRes422, "", 8, 4, 610},
    {2560, 1440, kProRes422, "", 2, 2, 501},
    {2560, 1440, kProRes422, "", 4, 2, 552},
    {2560, 1440, kProRes422, "", 8, 3, 772},
    {5120, 2880, kProRes422, "", 8, 1, 949},
    {3840, 2160, kProRes422, "", 1, 1, 455},
    {3840, 2160, kProRes422, "", 2, 1, 543},
    {3840, 2160, kProRes422, "", 4, 1, 602},
    {3840, 2160, kProRes422, "", 8, 1, 641},
    {7680, 4320, kProRes422, "", 2, 1, 1296},
    {7680, 4320, kProRes422, "", 8, 1, 1427},
    {8192, 8192, kProRes422, "", 8, 1, 2865},
    {1280, 720, kProRes4444, "", 1, 2, 245},
    {1280, 720, kProRes4444, "", 2, 2, 293},
    {1280, 720, kProRes4444, "", 4, 2, 363},
    {1280, 720, kProRes4444, "", 8, 4, 579},
    {1920, 1080, kProRes4444, "", 1, 2, 375},
    {1920, 1080, kProRes4444, "", 2, 2, 463},
    {1920, 1080, kProRes4444, "", 8, 4, 1004},
    {2560, 1440, kProRes4444, "", 2, 2, 731},
    {1920, 1080, kProRes4444, "", 6, 3, 794},
    {2560, 1440, kProRes4444, "", 4, 2, 936},
    {2560, 1440, kProRes4444, "", 8, 3, 1497},
    {5120, 2880, kProRes4444, "", 4, 1, 2194},
    {3840, 2160, kProRes4444, "", 1, 1, 728},
    {3840, 2160, kProRes4444, "", 2, 1, 1024},
    {3840, 2160, kProRes4444, "", 4, 1, 1333},
    {3840, 2160, kProRes4444, "", 8, 1, 2010},
    {7680, 4320, kProRes4444, "", 8, 1, 6980},
};

TEST(ExportMemoryPlan, EveryCodecsEstimateIsAtOrAboveItsMeasuredPeakAndAtMostAQuarterAbove) {
    for (const Peak& p : kPeaks) {
        const QSize size(p.w, p.h);
        SCOPED_TRACE(QStringLiteral("%1x%2 %3 %4 on %5 CPUs")
                         .arg(p.w)
                         .arg(p.h)
                         .arg(exportVideoCodecName(p.codec), QString::fromLatin1(p.speed))
                         .arg(p.cpus)
                         .toStdString());
        const Plan::Encoder encoder{p.codec, QString::fromLatin1(p.speed), p.cpus};
        // The export drew with the threads the plan gives it, and the estimate is that export's.
        EXPECT_EQ(Plan::renderThreads(size, std::max(2, p.cpus / 2)), p.threads);
        const double estimate = Plan::peakBytes(size, encoder, p.threads) / 1e6;
        EXPECT_GE(estimate, p.measuredMB);
        EXPECT_LE(estimate, p.measuredMB * 1.25);
    }
}

// x265 runs as many frame threads as its pool's size calls for; its pool is the export's CPUs.
TEST(ExportMemoryPlan, X265sPicturesFollowItsFrameThreadsAndLookAhead) {
    struct Case {
        int cpus;
        int frameThreads;
    };
    for (const Case c : {Case{1, 1}, Case{3, 1}, Case{4, 2}, Case{7, 2}, Case{8, 3}, Case{16, 4}, Case{32, 6}})
        EXPECT_EQ(Plan::x265FrameThreads(4320, c.cpus), c.frameThreads) << c.cpus;
    EXPECT_EQ(Plan::x265FrameThreads(1080, 32), 5);
    const QSize uhd(3840, 2160);
    EXPECT_LT(Plan::encoderBytesPerPixel(uhd, {kHevc, QStringLiteral("fast"), 8}),
              Plan::encoderBytesPerPixel(uhd, {kHevc, QStringLiteral("medium"), 8}));
    EXPECT_LT(Plan::encoderBytesPerPixel(uhd, {kHevc, QStringLiteral("fast"), 2}),
              Plan::encoderBytesPerPixel(uhd, {kHevc, QStringLiteral("fast"), 8}));
    EXPECT_LT(Plan::peakBytes(uhd, {kProRes4444, {}, 2}, 1), Plan::peakBytes(uhd, {kProRes4444, {}, 8}, 1));
}

// With 7 GB free, an 8K H.265 export at the sheet's default quality (x265 fast), which peaks at
// 6.1 GB on 8 CPUs, is taken with one drawing thread; with less free than that peak it is refused.
TEST(ExportMemoryPlan, An8KHevcExportThatFitsIsTakenAndOneThatDoesNotIsRefused) {
    const QSize size(7680, 4320);
    const ExportSessionPreset* preset = findExportSessionPreset(ExportPresetName::hevcHighestQuality);
    ASSERT_TRUE(preset);
    ASSERT_EQ(preset->encoderSpeed, QStringLiteral("fast"));
    const double gb = double(int64_t(1) << 30);
    const int threads = Plan::renderThreads(size, 4);
    EXPECT_EQ(threads, 1);
    for (const int cpus : {1, 2, 4, 8}) {
        SCOPED_TRACE(cpus);
        const Plan::Encoder encoder{preset->videoCodec, preset->encoderSpeed, cpus};
        EXPECT_EQ(Plan::threadsFitting(size, encoder, threads, 7 * gb), std::optional(1));
        EXPECT_EQ(Plan::threadsFitting(size, encoder, threads, 7e9), std::optional(1));
    }
    EXPECT_EQ(Plan::threadsFitting(size, {kHevc, QStringLiteral("fast"), 8}, threads, 6131e6), std::nullopt);
    // At 1080p the threads come down one by one to what fits.
    const Plan::Encoder hd{kHevc, QStringLiteral("fast"), 8};
    const QSize fullHD(1920, 1080);
    EXPECT_EQ(Plan::threadsFitting(fullHD, hd, 4, Plan::peakBytes(fullHD, hd, 4)), std::optional(4));
    EXPECT_EQ(Plan::threadsFitting(fullHD, hd, 4, Plan::peakBytes(fullHD, hd, 4) - 1), std::optional(3));
    EXPECT_EQ(Plan::threadsFitting(fullHD, hd, 4, Plan::leastBytes(fullHD, hd)), std::optional(1));
    EXPECT_EQ(Plan::threadsFitting(fullHD, hd, 4, Plan::leastBytes(fullHD, hd) - 1), std::nullopt);
}

// Through the export path itself: a one-frame 8K H.265 export runs when the memory free covers its
// estimate and is refused, before any file is made, when it does not.
TEST(ExportMemoryPlan, AnExportAtTheFreeMemorysEdgeRunsOrIsRefusedBeforeItStarts) {
    const QSize size(7680, 4320);
    const ExportSessionPreset* preset = findExportSessionPreset(ExportPresetName::hevcHighestQuality);
    ASSERT_TRUE(preset);
    const double needs = Plan::leastBytes(size, Plan::encoderOf(*preset));
    struct Case {
        double available;
        bool runs;
    };
    for (const Case c : {Case{needs - 1e6, false}, Case{needs + 1e6, true}}) {
        SCOPED_TRACE(c.runs ? "fits" : "does not fit");
        QTemporaryDir folder;
        Movie m = toneMovie(1.0, size, MediaTime(1, 30));
        auto session = ExportSession::create(m.composition, ExportPresetName::hevcHighestQuality);
        ASSERT_TRUE(session);
        const QString path = folder.filePath(QStringLiteral("a.mp4"));
        session->setOutputURL(QUrl::fromLocalFile(path));
        session->setOutputFileType(MediaFileType::mpeg4);
        session->setVideoComposition(m.video);
        session->setTimeRange({MediaTime::zero(), MediaTime(1, 30)});
        Plan::setAvailableBytesForTesting(c.available);
        exportAndWait(*session, 240000);
        Plan::setAvailableBytesForTesting(std::nullopt);
        if (c.runs) {
            ASSERT_EQ(session->status(), ExportSession::Status::completed)
                << (session->error() ? session->error()->localizedDescription.toStdString() : std::string());
            const QJsonObject video = test::streamOfType(test::probeWithFfprobe(path), "video");
            EXPECT_EQ(video["codec_name"].toString(), QStringLiteral("hevc"));
            EXPECT_EQ(video["width"].toInt(), 7680);
            EXPECT_EQ(video["height"].toInt(), 4320);
        } else {
            EXPECT_EQ(session->status(), ExportSession::Status::failed);
            ASSERT_TRUE(session->error());
            EXPECT_TRUE(session->error()->localizedDescription.contains(QStringLiteral("not enough memory")))
                << session->error()->localizedDescription.toStdString();
            EXPECT_TRUE(test::entriesOf(folder.path()).isEmpty());
        }
    }
}

// The threads this process has now.
int threadCount() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// The most threads the process held while a 2 s export of the tone movie at 320×180 ran, over
// those it held before.
int threadsAddedByAnExport(const QString& preset) {
    QTemporaryDir folder;
    Movie m = toneMovie(2.0, QSizeF(320, 180));
    auto session = ExportSession::create(m.composition, preset);
    EXPECT_TRUE(session);
    if (!session) return -1;
    session->setOutputURL(QUrl::fromLocalFile(folder.filePath(QStringLiteral("a.mp4"))));
    session->setOutputFileType(MediaFileType::mpeg4);
    session->setVideoComposition(m.video);
    std::atomic<bool> done = false;
    std::atomic<int> most = 0;
    std::thread counter([&] { // counted in the threads before: one more, before and during
        while (!done) {
            most = std::max(most.load(), threadCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const int before = threadCount();
    exportAndWait(*session, 240000);
    done = true;
    counter.join();
    EXPECT_EQ(session->status(), ExportSession::Status::completed)
        << (session->error() ? session->error()->localizedDescription.toStdString() : std::string());
    return most - before;
}

// An export held to fewer CPUs than the machine has (taskset, a cgroup's cpuset) starts threads
// for those CPUs only, whatever its codec, as the estimate above reckons: x264 and FFmpeg's own
// threads follow the CPUs the process may use by themselves, while x265 sizes its thread pool by
// the machine's unless told. Run in a child of this executable held to one CPU, an H.265 export
// starts about as many threads as an H.264 one, not a pool for every CPU of the machine.
TEST(ExportThreads, AnHevcExportHeldToOneCpuStartsThreadsForThatCpuOnly) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        cpu_set_t mine, one;
        CPU_ZERO(&one);
        if (sched_getaffinity(0, sizeof(mine), &mine) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &mine)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof(one), &one);
    });
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DISABLED_ExportThreadsOnOneCpu.*"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(600000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// Run only by the test above, in a child held to one CPU.
TEST(DISABLED_ExportThreadsOnOneCpu, HevcStartsAboutAsManyThreadsAsH264) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
    ASSERT_EQ(CPU_COUNT(&mine), 1);
    const int h264 = threadsAddedByAnExport(ExportPresetName::highestQuality);
    const int hevc = threadsAddedByAnExport(ExportPresetName::hevcHighestQuality);
    std::printf("threads added on one CPU: H.264 %d, H.265 %d (of %ld CPUs on the machine)\n", h264, hevc,
                sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_LE(hevc, h264 + 2);
}

} // namespace
} // namespace cutova
