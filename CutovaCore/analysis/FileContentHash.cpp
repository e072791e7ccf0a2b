#include "analysis/FileContentHash.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <list>
#include <map>
#include <mutex>

#include <sys/stat.h>

namespace cutova {

namespace {

// Remembered hashes, the least recently used going first past the limit: a project rarely holds
// more files than this, and an entry is a few dozen bytes.
constexpr size_t kRememberedStates = 512;

struct Memory {
    std::mutex mutex; // guards hashes and order
    std::map<FileState, QByteArray> hashes;
    std::list<FileState> order;
    // One file is read at a time: reading is bound by the disk, and a second request for the
    // same file then finds the first one's hash instead of reading it again.
    std::mutex reading;
};

Memory& memory() {
    static Memory* m = new Memory();
    return *m;
}

} // namespace

std::optional<FileState> FileState::of(const QUrl& url) {
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = QFileInfo(url.toLocalFile()).absoluteFilePath();
    struct stat s {};
    if (::stat(QFile::encodeName(path).constData(), &s) != 0 || !S_ISREG(s.st_mode))
        return std::nullopt;
    auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_nsec); };
    return FileState{path, qint64(s.st_dev), qint64(s.st_ino), qint64(s.st_size), ns(s.st_mtim), ns(s.st_ctim)};
}

namespace FileContentHash {

std::optional<QByteArray> known(const FileState& state) {
    Memory& m = memory();
    std::lock_guard lock(m.mutex);
    const auto it = m.hashes.find(state);
    if (it == m.hashes.end())
        return std::nullopt;
    m.order.remove(state);
    m.order.push_back(state);
    return it->second;
}

std::optional<QByteArray> of(const FileState& state) {
    if (auto hash = known(state))
        return hash;
    Memory& m = memory();
    std::lock_guard reading(m.reading);
    if (auto hash = known(state))
        return hash;
    QFile file(state.path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    // A file that changed while it was read has no one hash.
    if (FileState::of(QUrl::fromLocalFile(state.path)) != state)
        return std::nullopt;
    const QByteArray result = hash.result();
    std::lock_guard lock(m.mutex);
    m.hashes[state] = result;
    m.order.remove(state);
    m.order.push_back(state);
    while (m.hashes.size() > kRememberedStates && !m.order.empty()) {
        m.hashes.erase(m.order.front());
        m.order.pop_front();
    }
    return result;
}

std::optional<QByteArray> of(const QUrl& url) {
    const auto state = FileState::of(url);
    return state ? of(*state) : std::nullopt;
}

} // namespace FileContentHash

} // namespace cutova
