// How long the threads of some processes were held back from the CPUs by other work, read from
// the kernel's scheduler statistics (/proc/<pid>/task/<tid>/schedstat: the time each thread ran
// and the time it waited for a CPU while ready to run). A timing check on sound or pictures adds
// what the machine held back to its own tolerance: on a quiet machine that is a few milliseconds
// and the check keeps its edge; on one loaded past its CPU count, or with the tests run under
// `nice`, a thread that waited 50 ms for a core delivers 50 ms late through no fault of the code
// under test.
//
// Only other processes' work counts. Threads of the watched processes that wait for one another
// (more of them ready than there are CPUs) are the work's own doing, however long they wait: a
// hang that spins a few threads per CPU must not pass for a starved test, and a tolerance must not
// widen because the product's own threads crowd each other. So the longest wait of any one thread
// is counted only up to the part of the work's demand for CPUs that the machine did not meet:
// with U the CPU time the threads had and W the time they waited over a span of P seconds on C
// CPUs, their demand is D = (U + W) / P CPUs, of which they could have had at most min(D, C) on
// their own; the time held back is at most P · (1 − U / (P · min(D, C))). Alone on the machine
// the work has all it can use and nothing is held back; beside other work it is, as far as that
// work took the CPUs it wanted.
//
// Threads lowered below their process's priority (the background work of stills and waveforms:
// a higher niceness or the idle policy) wait for cores by design: their running counts as the
// work's, their waiting does not.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>

#include <sched.h>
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
    // One thread's times so far, in nanoseconds.
    struct Thread {
        long long ran = 0;
        long long waited = 0; // 0 for a thread lowered below its process
    };
    // The threads of some processes at one moment (`at`, on the steady clock, in seconds).
    struct Reading {
        double at = 0;
        std::map<std::pair<qint64, qint64>, Thread> threads; // (pid, tid)
    };

    // Starts counting for the threads of `pids` (this process by default).
    explicit RunQueueWait(std::vector<qint64> pids = {qint64(getpid())}) : pids_(std::move(pids)) { start_ = read(); }

    // What other work held the threads back since construction, in seconds (see the top of this
    // file). Threads started since then count all their times.
    double heldBackSeconds() const { return heldBackBetween(start_, read()); }

    // What other work held the threads back from `before` to `after` (two read()s), in seconds:
    // the longest wait of any one thread, but no more than the work's demand the machine left unmet.
    static double heldBackBetween(const Reading& before, const Reading& after) {
        const double span = after.at - before.at;
        if (span <= 0) return 0;
        long long ran = 0, waited = 0, longest = 0;
        for (const auto& [task, now] : after.threads) {
            const auto then = before.threads.find(task);
            const Thread base = then == before.threads.end() ? Thread{} : then->second;
            const long long r = std::max(0LL, now.ran - base.ran), w = std::max(0LL, now.waited - base.waited);
            ran += r;
            waited += w;
            longest = std::max(longest, w);
        }
        if (waited == 0) return 0;
        const double u = double(ran) / 1e9, w = double(waited) / 1e9;
        // The CPU time the work could have had on its own: what it asked for, up to every CPU.
        const double alone = std::min((u + w) / span, double(usableCpus())) * span;
        const double unmet = span * std::max(0.0, 1.0 - u / alone);
        return std::min(double(longest) / 1e9, unmet);
    }

    // The counted threads' times now.
    Reading read() const { return readFor(pids_); }

    // The times now of the threads of `pids`.
    static Reading readFor(const std::vector<qint64>& pids) {
        Reading reading;
        for (const qint64 pid : pids) {
            const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
            const auto process = scheduling(QStringLiteral("/proc/%1/stat").arg(pid));
            for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const auto thread = scheduling(tasks + QLatin1Char('/') + tid + QStringLiteral("/stat"));
                if (!process || !thread) continue;
                QFile stat(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
                if (!stat.open(QIODevice::ReadOnly)) continue;
                const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
                if (fields.size() < 2) continue;
                const bool lowered = thread->nice > process->nice || (thread->idle && !process->idle);
                reading.threads[{pid, tid.toLongLong()}] = {fields[0].toLongLong(), lowered ? 0 : fields[1].toLongLong()};
            }
        }
        reading.at = now();
        return reading;
    }

    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The CPUs this process may run on.
    static int usableCpus() {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        if (sched_getaffinity(0, sizeof(mine), &mine) != 0) return int(std::max(1u, std::thread::hardware_concurrency()));
        return std::max(1, CPU_COUNT(&mine));
    }

  private:
    struct Scheduling {
        int nice = 0;
        bool idle = false; // SCHED_IDLE
    };
    // The nice value and policy in a /proc stat file: the 17th and 39th fields after the
    // command's closing bracket.
    static std::optional<Scheduling> scheduling(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray line = file.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) return std::nullopt;
        const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
        if (fields.size() <= 38) return std::nullopt;
        bool ok = false;
        const int nice = fields[16].toInt(&ok);
        if (!ok) return std::nullopt;
        return Scheduling{nice, fields[38].toInt() == SCHED_IDLE};
    }

    std::vector<qint64> pids_;
    Reading start_;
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

    static double now() { return RunQueueWait::now(); }

    // What other work held the threads back between two readings that enclose [from, to] (the
    // last one at or before `from`, the first at or after `to`; the latest one when none is).
    double heldBackSecondsBetween(double from, double to) const {
        const std::lock_guard lock(samplesMutex_);
        if (samples_.empty()) return 0;
        size_t first = 0, last = samples_.size() - 1;
        for (size_t i = 0; i < samples_.size(); ++i) {
            if (samples_[i].at <= from) first = i;
            if (samples_[i].at >= to) {
                last = i;
                break;
            }
        }
        return RunQueueWait::heldBackBetween(samples_[first], samples_[last]);
    }

  private:
    void sample() {
        RunQueueWait::Reading reading = reader_.read();
        const std::lock_guard lock(samplesMutex_);
        samples_.push_back(std::move(reading));
    }

    RunQueueWait reader_;
    mutable std::mutex samplesMutex_;
    std::vector<RunQueueWait::Reading> samples_;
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
// seconds passed less what other work held their threads back (RunQueueWait). It keeps a hung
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
        return passed > seconds_ && passed - waited_.heldBackSeconds() > seconds_;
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
