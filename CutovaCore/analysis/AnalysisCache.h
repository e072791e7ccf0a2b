// AnalysisCache: the per-file result cache of an analysis service (beats, voice activity). A
// result is kept for the file's path and a hash of all its bytes (FileContentHash.h), so a file
// that is replaced or edited, even keeping its size and modification time, is analysed again; the
// least recently used of `capacity` entries goes first. Requests for a file whose analysis is
// running wait for it instead of starting another.
//
// The hash (when the file's state is new) and the analysis run on the cache's thread pool; answers
// and progress arrive on the main thread, where all bookkeeping happens. A request is abandoned by
// deleting its context; a run whose every asker is gone is stopped. A failed or stopped analysis
// (an unreadable file) is answered as a failure and not kept. Use from the main thread.
#pragma once

#include "analysis/FileContentHash.h"
#include "foundation/Result.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace cutova {

// Told the share of an analysis done (0…1) now and then, on the analysing thread; answering false
// stops the analysis, which then fails.
using AnalysisKeepGoing = std::function<bool(double fraction)>;

struct FileIdentity {
    QString path;
    QByteArray content; // SHA-256 of the bytes
    bool operator==(const FileIdentity&) const = default;
    bool operator<(const FileIdentity& o) const { return std::tie(path, content) < std::tie(o.path, o.content); }

    // The identity of a local file now, reading it when its state is new; nullopt for anything
    // else or a file that cannot be read.
    static std::optional<FileIdentity> of(const QUrl& url) {
        const auto state = FileState::of(url);
        if (!state)
            return std::nullopt;
        const auto hash = FileContentHash::of(*state);
        if (!hash)
            return std::nullopt;
        return FileIdentity{state->path, *hash};
    }
    // The same without reading the file: nullopt too when this state of it was never hashed, and
    // so has no result (safe on the main thread).
    static std::optional<FileIdentity> known(const QUrl& url) {
        const auto state = FileState::of(url);
        const auto hash = state ? FileContentHash::known(*state) : std::nullopt;
        if (!hash)
            return std::nullopt;
        return FileIdentity{state->path, *hash};
    }
};

template <class Value>
class AnalysisCache {
  public:
    using Answer = Result<Value>;
    using Analysis = std::function<Answer(const AnalysisKeepGoing&)>; // runs on a worker thread
    using Reply = std::function<void(const Answer&)>;
    using Progress = std::function<void(double fraction)>;

    explicit AnalysisCache(int capacity) : capacity_(capacity) {}
    ~AnalysisCache() {
        for (auto& [key, run] : inProgress_)
            run->stop = true;
        pool_.waitForDone();
    }

    // Answers from the cache, joins a running analysis of the same file, or starts `analysis`.
    // `reply` runs on the main thread (never inside this call) unless `context` is gone by then;
    // `progress`, when given, hears the running analysis's share done there before.
    void request(const QUrl& url, QObject* context, Analysis analysis, Reply reply, Progress progress = {}) {
        Waiter waiter{QPointer<QObject>(context), std::move(reply), std::move(progress)};
        const auto state = FileState::of(url);
        if (!state) {
            Answer failed{Failure(Error{"read", url.toString(), QStringLiteral("The media file cannot be read.")})};
            QMetaObject::invokeMethod(&receiver_, [waiter, failed] { waiter.deliver(failed); }, Qt::QueuedConnection);
            return;
        }
        if (const auto hash = FileContentHash::known(*state))
            return proceed(FileIdentity{state->path, *hash}, url, context, std::move(analysis), std::move(waiter));
        // A new state of the file: hash it off the main thread, then ask again.
        QPointer<QObject> guard(context);
        pool_.start([this, url, guard, state = *state, analysis = std::move(analysis), waiter]() mutable {
            const auto hash = FileContentHash::of(state);
            QMetaObject::invokeMethod(
                &receiver_,
                [this, url, guard, hash, analysis = std::move(analysis), waiter]() mutable {
                    if (!guard)
                        return;
                    if (!hash) {
                        waiter.deliver(Answer{Failure(
                            Error{"read", url.toString(), QStringLiteral("The media file cannot be read.")})});
                        return;
                    }
                    request(url, guard, std::move(analysis), std::move(waiter.reply), std::move(waiter.progress));
                },
                Qt::QueuedConnection);
        });
    }
    // The same for an analysis that tells no progress and cannot be stopped midway.
    template <class F>
        requires std::is_invocable_r_v<Answer, F>
    void request(const QUrl& url, QObject* context, F analysis, Reply reply, Progress progress = {}) {
        request(url, context, Analysis([analysis = std::move(analysis)](const AnalysisKeepGoing&) { return analysis(); }),
                std::move(reply), std::move(progress));
    }

    // Forgets the result for the file's current identity (a running analysis still stores its own).
    void invalidate(const QUrl& url) {
        if (const auto id = FileIdentity::known(url))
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
        const auto id = FileIdentity::known(url);
        return id && entries_.count(*id) > 0;
    }
    int size() const { return int(entries_.size()); }
    int analysesStarted() const { return analysesStarted_; }
    // Whether an analysis of the file as it is now is running (and not stopped).
    bool isRunning(const QUrl& url) const {
        const auto id = FileIdentity::known(url);
        const auto it = id ? inProgress_.find(*id) : inProgress_.end();
        return it != inProgress_.end() && !it->second->stop;
    }
    // Waits for the hashing, the analysis it leads to and the answers (for tests and benches).
    void waitForIdle() {
        for (int round = 0; round < 4; ++round) {
            pool_.waitForDone();
            QCoreApplication::processEvents();
        }
    }

  private:
    struct Waiter {
        QPointer<QObject> context;
        Reply reply;
        Progress progress;
        void deliver(const Answer& answer) const {
            if (context)
                reply(answer);
        }
    };
    struct Run {
        std::atomic_bool stop{false};
        std::vector<Waiter> waiters;
    };
    void proceed(const FileIdentity& id, const QUrl&, QObject* context, Analysis analysis, Waiter waiter) {
        if (auto it = entries_.find(id); it != entries_.end()) {
            touch(id);
            Answer cached{it->second};
            QMetaObject::invokeMethod(&receiver_, [waiter, cached] { waiter.deliver(cached); }, Qt::QueuedConnection);
            return;
        }
        watch(id, context);
        auto running = inProgress_.find(id);
        // A run that was stopped (its askers went away) is ending: a new request starts afresh.
        if (running != inProgress_.end() && !running->second->stop) {
            running->second->waiters.push_back(std::move(waiter));
            return;
        }
        auto run = std::make_shared<Run>();
        run->waiters.push_back(std::move(waiter));
        inProgress_[id] = run;
        ++analysesStarted_;
        pool_.start([this, key = id, run, analysis = std::move(analysis)] {
            int told = -1;
            Answer answer = analysis([this, run, &told](double fraction) {
                const int percent = int(fraction * 100);
                if (percent != told) {
                    told = percent;
                    QMetaObject::invokeMethod(&receiver_, [run, fraction] { tell(*run, fraction); }, Qt::QueuedConnection);
                }
                return !run->stop;
            });
            QMetaObject::invokeMethod(&receiver_, [this, key, run, answer] { finish(key, run, answer); },
                                      Qt::QueuedConnection);
        });
    }
    static void tell(const Run& run, double fraction) {
        if (run.stop)
            return;
        for (const Waiter& w : run.waiters)
            if (w.context && w.progress)
                w.progress(fraction);
    }
    // Stops the file's run once the contexts of all who wait for it are gone.
    void watch(const FileIdentity& id, QObject* context) {
        if (!context)
            return;
        QObject::connect(context, &QObject::destroyed, &receiver_, [this, id, going = (const QObject*)context] {
            const auto it = inProgress_.find(id);
            if (it == inProgress_.end())
                return;
            Run& run = *it->second;
            // The context being destroyed may still count as alive inside its own destroyed signal.
            const bool anyone = std::any_of(run.waiters.begin(), run.waiters.end(),
                                            [going](const Waiter& w) { return w.context && w.context != going; });
            if (!anyone)
                run.stop = true;
        });
    }
    void finish(const FileIdentity& key, const std::shared_ptr<Run>& run, const Answer& answer) {
        if (answer.ok() && !run->stop)
            store(key, answer.value());
        if (auto it = inProgress_.find(key); it != inProgress_.end() && it->second == run)
            inProgress_.erase(it);
        for (const Waiter& waiter : run->waiters)
            waiter.deliver(answer);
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
    std::map<FileIdentity, std::shared_ptr<Run>> inProgress_;
    int analysesStarted_ = 0;
    QObject receiver_;
    QThreadPool pool_;
};

} // namespace cutova
