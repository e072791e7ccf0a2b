// How long the threads of some processes waited for a CPU while they were ready to run, read from
// the kernel's scheduler statistics (/proc/<pid>/task/<tid>/schedstat, second field). A timing
// check on sound or pictures adds what the machine held back to its own tolerance: on a quiet
// machine the wait is a few milliseconds and the check keeps its edge; on one loaded past its CPU
// count, or with the tests run under `nice`, a thread that waited 50 ms for a core delivers 50 ms
// late through no fault of the code under test. Threads lowered below their process's priority
// (the background work of stills and waveforms) wait for cores by design and are not counted.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace cutova::test {

class RunQueueWait {
  public:
    // (pid, tid) → nanoseconds waited on a run queue so far.
    using Waits = std::map<std::pair<qint64, qint64>, long long>;

    // Starts counting for the threads of `pids` (this process by default).
    explicit RunQueueWait(std::vector<qint64> pids = {qint64(getpid())}) : pids_(std::move(pids)) { start_ = read(); }

    // The longest wait of any one thread since construction, in seconds. Threads started since then
    // count all their wait.
    double longestSeconds() const { return longestBetween(start_, read()); }

    // The longest wait of any one thread from `before` to `after` (two read()s), in seconds.
    static double longestBetween(const Waits& before, const Waits& after) {
        long long longest = 0;
        for (const auto& [task, waited] : after) {
            const auto then = before.find(task);
            longest = std::max(longest, waited - (then == before.end() ? 0 : then->second));
        }
        return double(longest) / 1e9;
    }

    // The waits of the counted threads so far.
    Waits read() const { return readFor(pids_); }

    // The waits so far of the threads of `pids`.
    static Waits readFor(const std::vector<qint64>& pids) {
        Waits waits;
        for (const qint64 pid : pids) {
            const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
            const auto process = niceness(QStringLiteral("/proc/%1/stat").arg(pid));
            for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const auto thread = niceness(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
                if (!process || !thread || *thread > *process) continue;
                QFile stat(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
                if (!stat.open(QIODevice::ReadOnly)) continue;
                const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
                if (fields.size() >= 2) waits[{pid, tid.toLongLong()}] = fields[1].toLongLong();
            }
        }
        return waits;
    }

  private:
    // The nice value in a /proc stat file: the 17th field after the command's closing bracket.
    static std::optional<int> niceness(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray line = file.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) return std::nullopt;
        const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
        if (fields.size() <= 16) return std::nullopt;
        bool ok = false;
        const int nice = fields[16].toInt(&ok);
        return ok ? std::optional<int>(nice) : std::nullopt;
    }

    std::vector<qint64> pids_;
    Waits start_;
};

// The run-queue waits of some processes' threads, read every `period` on a thread of its own
// while it lives, so a check can ask what the machine held back around a given moment (times on
// the steady clock, in seconds).
class RunQueueWaitLog {
  public:
    explicit RunQueueWaitLog(std::vector<qint64> pids, std::chrono::milliseconds period = std::chrono::milliseconds(50))
        : reader_(std::move(pids)) {
        sample();
        thread_ = std::thread([this, period] {
            std::unique_lock lock(stopMutex_);
            while (!stopped_.wait_for(lock, period, [this] { return stopping_; })) sample();
        });
    }
    ~RunQueueWaitLog() {
        {
            const std::lock_guard lock(stopMutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    RunQueueWaitLog(const RunQueueWaitLog&) = delete;
    RunQueueWaitLog& operator=(const RunQueueWaitLog&) = delete;

    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The longest any one thread waited for a core between two readings that enclose [from, to]
    // (the last one at or before `from`, the first at or after `to`; the latest one when none is).
    double longestSecondsBetween(double from, double to) const {
        const std::lock_guard lock(samplesMutex_);
        if (samples_.empty()) return 0;
        size_t first = 0, last = samples_.size() - 1;
        for (size_t i = 0; i < samples_.size(); ++i) {
            if (samples_[i].first <= from) first = i;
            if (samples_[i].first >= to) {
                last = i;
                break;
            }
        }
        return RunQueueWait::longestBetween(samples_[first].second, samples_[last].second);
    }

  private:
    void sample() {
        RunQueueWait::Waits waits = reader_.read();
        const double at = now();
        const std::lock_guard lock(samplesMutex_);
        samples_.emplace_back(at, std::move(waits));
    }

    RunQueueWait reader_;
    mutable std::mutex samplesMutex_;
    std::vector<std::pair<double, RunQueueWait::Waits>> samples_;
    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread thread_;
};

// How long the calling thread has waited for a core so far, in seconds.
inline double thisThreadRunQueueSeconds() {
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    return fields.size() >= 2 ? double(fields[1].toLongLong()) / 1e9 : 0;
}

// A deadline on the time the machine gave some processes rather than on the wall clock: the
// seconds passed less the longest any one of their threads waited for a core. It keeps a hung
// tool or server from stalling a test, while one that is only starved (the machine loaded by
// other work, the tests run under `nice`) is given the same time as on a quiet machine.
class MachineDeadline {
  public:
    explicit MachineDeadline(double seconds, std::vector<qint64> pids = {qint64(getpid())})
        : seconds_(seconds), waited_(std::move(pids)) {
        clock_.start();
    }

    bool hasExpired() const {
        const double passed = double(clock_.elapsed()) / 1000.0;
        // The scheduler's figures are read only once the wall clock alone says the time is up.
        return passed > seconds_ && passed - waited_.longestSeconds() > seconds_;
    }

  private:
    double seconds_;
    RunQueueWait waited_;
    QElapsedTimer clock_;
};

// Waits until a started `process` ends; false when it had `seconds` of the machine's time
// (MachineDeadline) without ending, or never started.
inline bool waitForProcessEnd(QProcess& process, double seconds) {
    const MachineDeadline deadline(seconds, {process.processId()});
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(250))
        if (deadline.hasExpired()) break;
    return process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart;
}

} // namespace cutova::test
