// Runs a program as a child process and measures it whole: wall time from start to exit, the CPU
// time it and its threads used (wait4's rusage of that child alone), and its peak resident memory.
// Comparisons against a public tool run both sides this way, alternating, so that start-up,
// probing and load fall on both alike.
//
// The peak needs care: the child is started by vfork, so until it executes the program it shares
// this process's memory, and the kernel carries that memory's high-water mark over into the
// child's own at exec. wait4's figure is then the larger of this process's peak and the child's:
// a bench that grew large first would print its own peak for every child, both sides alike. So
// the child's mark is also read from /proc while it runs, and wait4's figure is trusted only
// when it is above this process's own peak (then it can only be the child's).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace cutova::bench {

struct ProcessCost {
    double wall = 0;   // seconds
    double cpu = 0;    // user + system seconds
    double peakMB = 0; // peak resident memory
};

// The high-water mark of resident memory of a running process, in kB (VmHWM); 0 when it cannot
// be read (it has exited).
inline long residentPeakKB(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kb = std::atol(line + 6);
            break;
        }
    std::fclose(f);
    return kb;
}

// Runs `program` (looked up in PATH) with `arguments`, its output discarded unless `showOutput`
// (or written to the file `outputPath`, both streams, when one is given); nullopt when it cannot
// start or exits with an error.
inline std::optional<ProcessCost> runMeasured(const QString& program, const QStringList& arguments,
                                              bool showOutput = false, const QString& outputPath = QString()) {
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString& a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray output = outputPath.toLocal8Bit();
    if (!output.isEmpty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (!showOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    // posix_spawn returns once the child has executed the program, so from here on /proc shows
    // the program's own memory.
    std::atomic<bool> exited{false};
    std::atomic<long> polledKB{0};
    std::thread poller([&] {
        while (!exited.load()) {
            polledKB = std::max(polledKB.load(), residentPeakKB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int status = 0;
    rusage usage{};
    const bool waited = wait4(pid, &status, 0, &usage) == pid;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    exited = true;
    poller.join();
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const long peakKB = usage.ru_maxrss > self.ru_maxrss ? usage.ru_maxrss : polledKB.load();
    return ProcessCost{wall, cpu, double(peakKB) / 1024.0};
}

// Median of each figure over a set of runs.
inline ProcessCost medianCost(std::vector<ProcessCost> runs) {
    ProcessCost out;
    if (runs.empty()) return out;
    const auto mid = [&](auto member) {
        std::vector<double> v;
        for (const auto& r : runs)
            v.push_back(r.*member);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    out.wall = mid(&ProcessCost::wall);
    out.cpu = mid(&ProcessCost::cpu);
    out.peakMB = mid(&ProcessCost::peakMB);
    return out;
}

// One line per side and their ratios (ours / theirs), with each run's range of wall times.
inline void printComparison(const char* what, const std::vector<ProcessCost>& ours, const char* theirName,
                            const std::vector<ProcessCost>& theirs) {
    const ProcessCost a = medianCost(ours), b = medianCost(theirs);
    const auto range = [](const std::vector<ProcessCost>& runs) {
        double lo = 1e300, hi = 0;
        for (const auto& r : runs) {
            lo = std::min(lo, r.wall);
            hi = std::max(hi, r.wall);
        }
        return std::make_pair(lo, hi);
    };
    const auto ra = range(ours), rb = range(theirs);
    std::printf("%s, median of %zu alternating runs (whole processes):\n", what, ours.size());
    std::printf("  ours    wall %6.2f s (%.2f-%.2f)  cpu %6.2f s  peak %6.0f MB\n", a.wall, ra.first,
                ra.second, a.cpu, a.peakMB);
    std::printf("  %-7s wall %6.2f s (%.2f-%.2f)  cpu %6.2f s  peak %6.0f MB\n", theirName, b.wall, rb.first,
                rb.second, b.cpu, b.peakMB);
    if (b.wall > 0 && b.cpu > 0 && b.peakMB > 0)
        std::printf("  ratio   wall %.2fx  cpu %.2fx  peak %.2fx\n", a.wall / b.wall, a.cpu / b.cpu,
                    a.peakMB / b.peakMB);
}

} // namespace cutova::bench
