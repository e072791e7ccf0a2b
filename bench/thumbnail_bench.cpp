// Thumbnails of a project of many clips opened at once: for each of `clips` 1080p H.264 clips
// (links to one 10 s file, each a file of its own to the service) the media browser's picture
// and the timeline's five-frame filmstrip are asked for together, as a project opens, and the
// run ends when every answer is in. Each run prints wall time, the process's CPU time, its peak
// resident memory (the high-water mark, reset before the run) and the most threads the process
// had beyond those it had before the run (sampled every half millisecond). A fresh service
// each run; the media is made with ffmpeg on first use and kept in the bench cache folder.
//
//   bench_thumbnail_bench [clips] [runs]      (default 40 clips, 5 runs)
#include "playback/MediaThumbnailService.h"
#include "state/ProjectStorageService.h"
#include "support/MediaBenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace cutova;

namespace {

struct Run {
    double wall = 0, cpu = 0, peakMB = 0;
    int threadsAdded = 0;
    int answered = 0;
};

double thumbnailBenchSeconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double thumbnailBenchCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return thumbnailBenchSeconds(usage.ru_utime) + thumbnailBenchSeconds(usage.ru_stime);
}

int thumbnailBenchThreads() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

double thumbnailBenchPeakMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return -1;
}

void thumbnailBenchResetPeak() {
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly)) reset.write("5");
}

Run thumbnailBenchRun(const std::vector<QUrl>& clips, const QString& projects) {
    Scheduler scheduler(Scheduler::Mode::realTime);
    ProjectStorageService storage(projects, scheduler);
    MediaThumbnailService service(storage);
    QThread::msleep(100);
    const int before = thumbnailBenchThreads();
    std::atomic<bool> stop{false};
    std::atomic<int> peak{before};
    std::thread sampler([&] {
        while (!stop.load()) {
            peak.store(std::max(peak.load(), thumbnailBenchThreads() - 1));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    thumbnailBenchResetPeak();
    const double cpu = thumbnailBenchCpu();
    QElapsedTimer timer;
    timer.start();
    int answered = 0, made = 0;
    for (const QUrl& url : clips) {
        MediaReference reference(url, url.fileName(), 10, MediaType::video, 1920, 1080);
        service.thumbnail(reference, [&](std::optional<QImage> image) {
            ++answered;
            made += image ? 1 : 0;
        });
        service.filmstripThumbnails(url, 5, 10, 0, [&](std::vector<QImage> frames) {
            ++answered;
            made += frames.size() == 5 ? 1 : 0;
        });
    }
    const int expected = int(clips.size()) * 2;
    while (answered < expected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Run run{double(timer.nsecsElapsed()) / 1e9, thumbnailBenchCpu() - cpu, thumbnailBenchPeakMB(), 0, made};
    stop.store(true);
    sampler.join();
    run.threadsAdded = peak.load() - before;
    return run;
}

double thumbnailBenchMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int clipCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString source = bench::benchClip1080p(false);
    if (source.isEmpty()) return 1;
    QTemporaryDir folder;
    std::vector<QUrl> clips;
    for (int i = 0; i < clipCount; ++i) {
        const QString path = folder.filePath(QStringLiteral("clip%1.mp4").arg(i));
        if (!QFile::link(source, path)) return 1;
        clips.push_back(QUrl::fromLocalFile(path));
    }
    std::vector<double> wall, cpu, peak, threads;
    for (int i = 0; i < runs; ++i) {
        const Run run = thumbnailBenchRun(clips, folder.filePath(QStringLiteral("Projects")));
        std::printf("run %d: %d of %d answers with pictures, %.2f s wall, %.2f s CPU, %.0f MB peak, "
                    "%d threads added at most\n",
                    i + 1, run.answered, clipCount * 2, run.wall, run.cpu, run.peakMB, run.threadsAdded);
        wall.push_back(run.wall);
        cpu.push_back(run.cpu);
        peak.push_back(run.peakMB);
        threads.push_back(run.threadsAdded);
    }
    std::printf("%d clips of 1080p H.264, a picture and a 5-frame filmstrip each, medians of %d runs:\n"
                "  %.2f s wall, %.2f s CPU, %.0f MB peak resident, %.0f threads added at most\n",
                clipCount, runs, thumbnailBenchMedian(wall), thumbnailBenchMedian(cpu),
                thumbnailBenchMedian(peak), thumbnailBenchMedian(threads));
    return 0;
}
