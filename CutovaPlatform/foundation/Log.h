// The editor's log: one `Logger` per component under the subsystem "com.cutova.app", printf-style
// messages, written to stderr through Qt's logging (category "com.cutova.app.<Category>", so
// QT_LOGGING_RULES can quiet a component) and kept in a bounded in-process `LogStore` that the
// feedback report reads back. Loggers and stores are thread-safe.
//
//   static const Logger log("ProjectStorage");
//   log.error("Auto-save failed: %s", error.message);   // QString arguments are fine for %s
#pragma once

#include "DateTime.h"
#include "TextFormat.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <mutex>
#include <vector>

namespace cutova {

enum class LogLevel { debug, info, notice, error, fault };

// "DEBUG", "INFO", "NOTICE", "ERROR", "FAULT".
QString logLevelName(LogLevel level);

struct LogEntry {
    QDateTime date; // UTC
    QString subsystem;
    QString category;
    LogLevel level = LogLevel::notice;
    QString message;
    bool operator==(const LogEntry&) const = default;
};

// "[2024-05-01T10:20:30Z] [ProjectStorage] [ERROR] Auto-save failed: disk full" (no line feed).
QString formatLogLine(const LogEntry& entry);

// The most recent entries of this process, oldest dropped first once `capacity` is reached.
class LogStore {
public:
    static constexpr std::size_t defaultCapacity = 2000;

    explicit LogStore(std::size_t capacity = defaultCapacity);
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // The store every `Logger` writes to unless given another.
    static LogStore& shared();

    void append(LogEntry entry);
    // Oldest first.
    std::vector<LogEntry> entries() const;
    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }
    void clear();

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<LogEntry> ring_; // grows to capacity_, then wraps at next_
    std::size_t next_ = 0;
};

class Logger {
public:
    static constexpr const char* subsystem = "com.cutova.app";

    // `category` names the component ("AppState", "ProjectStorage"); the store and clock are for
    // tests and must outlive the logger.
    explicit Logger(QString category, LogStore& store = LogStore::shared(),
                    const WallClock& clock = WallClock::system());

    const QString& category() const { return category_; }
    // The Qt category "com.cutova.app.<category>", shared by every logger of that category.
    const QLoggingCategory& qtCategory() const { return *qtCategory_; }

    template <class... Args>
    void debug(const char* format, const Args&... args) const { log(LogLevel::debug, formatted(format, args...)); }
    template <class... Args>
    void info(const char* format, const Args&... args) const { log(LogLevel::info, formatted(format, args...)); }
    template <class... Args>
    void notice(const char* format, const Args&... args) const { log(LogLevel::notice, formatted(format, args...)); }
    template <class... Args>
    void error(const char* format, const Args&... args) const { log(LogLevel::error, formatted(format, args...)); }
    template <class... Args>
    void fault(const char* format, const Args&... args) const { log(LogLevel::fault, formatted(format, args...)); }

    // Records an already composed message.
    void log(LogLevel level, const QString& message) const;

private:
    QString category_;
    const QLoggingCategory* qtCategory_;
    LogStore* store_;
    const WallClock* clock_;
};

} // namespace cutova
