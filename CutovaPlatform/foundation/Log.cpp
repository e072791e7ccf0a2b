/*
 * Keeps recent log entries in a bounded ring and passes the same messages on to Qt's logging.
 * Logger::log appends to its store first and only then asks the Qt category whether to print, so a
 * silenced category still leaves its entries in the store. Each store guards its ring with its own
 * mutex, while a separate one guards the process-wide table of Qt categories.
 */
#include "Log.h"

#include <QMessageLogger>

#include <map>
#include <memory>

namespace cutova {

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return QStringLiteral("DEBUG");
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::notice: return QStringLiteral("NOTICE");
    case LogLevel::error: return QStringLiteral("ERROR");
    case LogLevel::fault: return QStringLiteral("FAULT");
    }
    return QStringLiteral("DEFAULT");
}

QString formatLogLine(const LogEntry& entry) {
    // The multi-argument arg() substitutes in one pass, so a "%1" inside a message stays as text.
    return QStringLiteral("[%1] [%2] [%3] %4")
        .arg(formatIso8601(entry.date), entry.category, logLevelName(entry.level), entry.message);
}

// ---------------------------------------------------------------------------------------------

LogStore::LogStore(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

LogStore& LogStore::shared() {
    static LogStore store;
    return store;
}

void LogStore::append(LogEntry entry) {
    std::lock_guard lock(mutex_);
    // While the ring is still growing, next_ stays 0; once it is full, next_ marks the oldest
    // entry, which is the one overwritten.
    if (ring_.size() < capacity_) {
        ring_.push_back(std::move(entry));
    } else {
        ring_[next_] = std::move(entry);
        next_ = (next_ + 1) % capacity_;
    }
}

std::vector<LogEntry> LogStore::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<LogEntry> out;
    out.reserve(ring_.size());
    // Starts at the oldest entry: with capacity 3, appending a, b, c, d leaves d, b, c and next_ =
    // 1, read back as b, c, d. An empty ring skips the loop, so the modulo never divides by zero.
    for (std::size_t i = 0; i < ring_.size(); ++i) out.push_back(ring_[(next_ + i) % ring_.size()]);
    return out;
}

std::size_t LogStore::size() const {
    std::lock_guard lock(mutex_);
    return ring_.size();
}

void LogStore::clear() {
    std::lock_guard lock(mutex_);
    ring_.clear();
    // Growth relies on next_ being 0, or entries() would start in the wrong place.
    next_ = 0;
}

// ---------------------------------------------------------------------------------------------

namespace {
// QLoggingCategory keeps a pointer to its name, so each name lives beside its category for the
// whole process.
struct NamedCategory {
    explicit NamedCategory(QByteArray n) : name(std::move(n)), category(name.constData()) {}
    QByteArray name;
    QLoggingCategory category;
};

const QLoggingCategory& qtCategoryNamed(const QString& category) {
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<NamedCategory>> registry;
    std::lock_guard lock(mutex);
    auto& slot = registry[category];
    // Entries are never removed and the category sits behind a pointer, so the returned reference
    // stays valid after the lock is released.
    if (!slot) slot = std::make_unique<NamedCategory>(QByteArray(Logger::subsystem) + '.' + category.toUtf8());
    return slot->category;
}
} // namespace

Logger::Logger(QString category, LogStore& store, const WallClock& clock)
    : category_(std::move(category)), qtCategory_(&qtCategoryNamed(category_)), store_(&store), clock_(&clock) {}

void Logger::log(LogLevel level, const QString& message) const {
    store_->append(LogEntry{clock_->now(), QString::fromLatin1(subsystem), category_, level, message});

    const QLoggingCategory& cat = *qtCategory_;
    const QMessageLogger qt(nullptr, 0, nullptr, cat.categoryName());
    const QByteArray text = message.toUtf8();
    switch (level) {
    case LogLevel::debug:
        if (cat.isDebugEnabled()) qt.debug("%s", text.constData());
        break;
    case LogLevel::info:
    case LogLevel::notice:
        // Notices share Qt's info level; the "%s" keeps percent signs in the message from being
        // read as format directives.
        if (cat.isInfoEnabled()) qt.info("%s", text.constData());
        break;
    case LogLevel::error:
        if (cat.isWarningEnabled()) qt.warning("%s", text.constData());
        break;
    case LogLevel::fault:
        if (cat.isCriticalEnabled()) qt.critical("%s", text.constData());
        break;
    }
}

} // namespace cutova
