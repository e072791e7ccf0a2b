// How long the threads of some processes waited for a CPU while they were ready to run, read from
// the kernel's scheduler statistics (/proc/<pid>/task/<tid>/schedstat, second field). A timing
// check on sound or pictures adds what the machine held back to its own tolerance: on a quiet
// machine the wait is a few milliseconds and the check keeps its edge; on one loaded past its CPU
// count, or with the tests run under `nice`, a thread that waited 50 ms for a core delivers 50 ms
// late through no fault of the code under test. Threads lowered below their process's priority
// (the background work of stills and waveforms) wait for cores by design and are not counted.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace cutova::test {

class RunQueueWait {
  public:
    // Starts counting for the threads of `pids` (this process by default).
    explicit RunQueueWait(std::vector<qint64> pids = {qint64(getpid())}) : pids_(std::move(pids)) { start_ = read(); }

    // The longest wait of any one thread since construction, in seconds. Threads started since then
    // count all their wait.
    double longestSeconds() const {
        long long longest = 0;
        for (const auto& [task, waited] : read()) {
            const auto before = start_.find(task);
            longest = std::max(longest, waited - (before == start_.end() ? 0 : before->second));
        }
        return double(longest) / 1e9;
    }

  private:
    // (pid, tid) → nanoseconds waited on a run queue so far.
    std::map<std::pair<qint64, qint64>, long long> read() const {
        std::map<std::pair<qint64, qint64>, long long> waits;
        for (const qint64 pid : pids_) {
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
    std::map<std::pair<qint64, qint64>, long long> start_;
};

} // namespace cutova::test
