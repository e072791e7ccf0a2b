/*
 * Watches the process from a detached thread and ends it once its work has used up its time. Each
 * second work() gathers the process tree and the trees of registered servers, and the time since
 * the last reading, less what was held back, is added up. Past the limit endServers() runs and the
 * process exits. The registered pids and folders are shared between threads and guarded by
 * extraMutex.
 */
#include "support/MachineTimeLimit.h"

#include "support/RunQueueWait.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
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
std::map<qint64, std::string> extraFolders;

// `pid` and every process under it, from the kernel's lists of each thread's children.
void addTree(qint64 pid, std::vector<qint64>& into) {
    // A pid already listed is skipped, so trees that overlap are counted once.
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

// Signal 0 sends nothing and just tests whether the pid exists; EPERM means that it does but
// belongs to another user.
bool running(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; }

// Ends the servers this process started that left its tree, and removes their folders. A server
// is first asked to stop at once (PostgreSQL's immediate shutdown ends its own processes), and
// whatever of it is still there after a few seconds is killed.
void endServers() {
    std::set<qint64> roots;
    std::map<qint64, std::string> folders;
    {
        const std::lock_guard lock(extraMutex);
        roots = extraRoots;
        folders = extraFolders;
    }
    std::vector<qint64> trees;
    for (const qint64 pid : roots) {
        // The tree is listed before the signal: once the root is gone its children have another
        // parent and could not be found from it.
        addTree(pid, trees);
        ::kill(pid_t(pid), SIGQUIT);
    }
    for (int i = 0; i < 50; ++i) {
        if (std::none_of(trees.begin(), trees.end(), running)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const qint64 pid : trees)
        if (running(pid)) ::kill(pid_t(pid), SIGKILL);
    for (const auto& [pid, folder] : folders) {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
}

} // namespace

void countAsOwnWork(qint64 pid, const QString& folder) {
    // kill() takes 0 and negative pids as process groups, so such a pid must not get into the set.
    if (pid <= 0) return;
    const std::lock_guard lock(extraMutex);
    extraRoots.insert(pid);
    if (!folder.isEmpty()) extraFolders[pid] = folder.toStdString();
}

void stopCountingAsOwnWork(qint64 pid) {
    const std::lock_guard lock(extraMutex);
    extraRoots.erase(pid);
    extraFolders.erase(pid);
}

void startMachineTimeLimit(double seconds) {
    std::thread([seconds] {
        double given = 0;
        RunQueueWait::Reading before = RunQueueWait::readFor(work());
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const RunQueueWait::Reading now = RunQueueWait::readFor(work());
            // A second in which 0.7 s was held back adds 0.3 s. The clamp keeps the sum from
            // falling.
            given += std::max(0.0, now.at - before.at - RunQueueWait::heldBackBetween(before, now));
            before = now;
            if (given > seconds) {
                std::fprintf(stderr, "\nThe tests had %.0f s of the machine's time without ending: stopped.\n", seconds);
                std::fflush(stderr);
                endServers();
                // Leaves without running destructors or exit handlers, which could wait on the
                // very thread that hangs. Nothing runs after this, so the servers have to be ended
                // before it.
                std::_Exit(124);
            }
        }
    }).detach();
}

} // namespace cutova::test
