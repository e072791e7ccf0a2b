// AnalysisCache: the per-file result cache of an analysis service (beats, voice activity). A
// result is kept for the file's identity (its path, size, modification time and a hash of a few
// of its blocks), so a file that
// is replaced or edited is analysed again; the least recently used of `capacity` entries goes
// first. Requests for a file whose analysis is running wait for it instead of starting another.
//
// The analysis runs on the global thread pool; answers arrive on the main thread, where all
// bookkeeping happens. A failed analysis (an unreadable file) is answered as a failure and not
// kept. Use from the main thread.
#pragma once

#include "foundation/Result.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace cutova {

struct FileIdentity {
    QString path;
    qint64 size = -1;
    qint64 modified = 0; // milliseconds since the epoch
    QByteArray sample;   // a hash of a few blocks of the content
    bool operator==(const FileIdentity&) const = default;
    bool operator<(const FileIdentity& o) const {
        return std::tie(path, size, modified, sample) < std::tie(o.path, o.size, o.modified, o.sample);
    }

    // The identity of a local file now; nullopt for anything else or a missing file. A rewrite
    // that keeps the size and the modification time (a copy that preserves times, a coarse
    // clock) still changes the blocks at the start, middle or end that the hash reads.
    static std::optional<FileIdentity> of(const QUrl& url) {
        if (!url.isLocalFile())
            return std::nullopt;
        const QFileInfo info(url.toLocalFile());
        if (!info.isFile())
            return std::nullopt;
        return FileIdentity{info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch(),
                            sampleOf(info.absoluteFilePath(), info.size())};
    }

  private:
    static QByteArray sampleOf(const QString& path, qint64 size) {
        constexpr qint64 block = 4096;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (const qint64 at : {qint64(0), std::max<qint64>(0, size / 2 - block / 2), std::max<qint64>(0, size - block)}) {
            if (!file.seek(at))
                return {};
            hash.addData(file.read(block));
        }
        return hash.result();
    }
};

template <class Value>
class AnalysisCache {
  public:
    using Answer = Result<Value>;
    using Analysis = std::function<Answer()>; // runs on a worker thread
    using Reply = std::function<void(const Answer&)>;

    explicit AnalysisCache(int capacity) : capacity_(capacity) {}
    ~AnalysisCache() { pool_.waitForDone(); }

    // Answers from the cache, joins a running analysis of the same file, or starts `analysis`.
    // `reply` runs on the main thread (never inside this call) unless `context` is gone by then.
    void request(const QUrl& url, QObject* context, Analysis analysis, Reply reply) {
        const auto id = FileIdentity::of(url);
        QPointer<QObject> guard(context);
        auto deliver = [guard, reply](Answer answer) {
            if (guard)
                reply(answer);
        };
        if (!id) {
            Answer failed{Failure(Error{"read", url.toString(), QStringLiteral("The media file cannot be read.")})};
            QMetaObject::invokeMethod(&receiver_, [deliver, failed] { deliver(failed); }, Qt::QueuedConnection);
            return;
        }
        if (auto it = entries_.find(*id); it != entries_.end()) {
            touch(*id);
            Answer cached{it->second};
            QMetaObject::invokeMethod(&receiver_, [deliver, cached] { deliver(cached); }, Qt::QueuedConnection);
            return;
        }
        auto running = inProgress_.find(*id);
        if (running != inProgress_.end()) {
            running->second.push_back(deliver);
            return;
        }
        inProgress_[*id].push_back(deliver);
        ++analysesStarted_;
        pool_.start([this, key = *id, analysis = std::move(analysis)] {
            Answer answer = analysis();
            QMetaObject::invokeMethod(&receiver_, [this, key, answer] { finish(key, answer); }, Qt::QueuedConnection);
        });
    }

    // Forgets the result for the file's current identity (a running analysis still stores its own).
    void invalidate(const QUrl& url) {
        if (const auto id = FileIdentity::of(url))
            erase(*id);
    }
    void clear() {
        entries_.clear();
        order_.clear();
    }
    void store(const FileIdentity& id, Value value) {
        erase(id);
        entries_.emplace(id, std::move(value));
        order_.push_back(id);
        while (int(entries_.size()) > capacity_ && !order_.empty()) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
    }
    bool contains(const QUrl& url) const {
        const auto id = FileIdentity::of(url);
        return id && entries_.count(*id) > 0;
    }
    int size() const { return int(entries_.size()); }
    int analysesStarted() const { return analysesStarted_; }
    void waitForIdle() { pool_.waitForDone(); }

  private:
    void finish(const FileIdentity& key, const Answer& answer) {
        if (answer.ok())
            store(key, answer.value());
        auto waiters = std::move(inProgress_[key]);
        inProgress_.erase(key);
        for (auto& waiter : waiters)
            waiter(answer);
    }
    void touch(const FileIdentity& id) {
        order_.remove(id);
        order_.push_back(id);
    }
    void erase(const FileIdentity& id) {
        entries_.erase(id);
        order_.remove(id);
    }

    int capacity_;
    std::map<FileIdentity, Value> entries_;
    std::list<FileIdentity> order_; // least recently used first
    std::map<FileIdentity, std::vector<std::function<void(Answer)>>> inProgress_;
    int analysesStarted_ = 0;
    QObject receiver_;
    QThreadPool pool_;
};

} // namespace cutova
