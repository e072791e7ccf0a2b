#include "support/MachineTimeLimit.h"

#include "support/RunQueueWait.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

namespace cutova::test {

namespace {

std::mutex extraMutex;
std::set<qint64> extraRoots;

// `pid` and every process under it, from the kernel's lists of each thread's children.
void addTree(qint64 pid, std::vector<qint64>& into) {
    if (std::find(into.begin(), into.end(), pid) != into.end()) return;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    if (!QDir(tasks).exists()) return;
    into.push_back(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks + QLatin1Char('/') + tid + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& child : children.readAll().simplified().split(' '))
            if (!child.isEmpty()) addTree(child.toLongLong(), into);
    }
}

std::vector<qint64> work() {
    std::vector<qint64> pids;
    addTree(qint64(::getpid()), pids);
    std::set<qint64> extra;
    {
        const std::lock_guard lock(extraMutex);
        extra = extraRoots;
    }
    for (const qint64 pid : extra) addTree(pid, pids);
    return pids;
}

} // namespace

void countAsOwnWork(qint64 pid) {
    if (pid <= 0) return;
    const std::lock_guard lock(extraMutex);
    extraRoots.insert(pid);
}

void startMachineTimeLimit(double seconds) {
    std::thread([seconds] {
        double given = 0;
        RunQueueWait::Reading before = RunQueueWait::readFor(work());
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const RunQueueWait::Reading now = RunQueueWait::readFor(work());
            given += std::max(0.0, now.at - before.at - RunQueueWait::heldBackBetween(before, now));
            before = now;
            if (given > seconds) {
                std::fprintf(stderr, "\nThe tests had %.0f s of the machine's time without ending: stopped.\n", seconds);
                std::fflush(stderr);
                std::_Exit(124);
            }
        }
    }).detach();
}

} // namespace cutova::test
