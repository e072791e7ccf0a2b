#include "UserDefaults.h"

#include "Log.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QThreadPool>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include <sys/stat.h>

namespace cutova {

namespace {
const Logger& logger() {
    static const Logger log(QStringLiteral("UserDefaults"));
    return log;
}
} // namespace

// The values of one file, shared by the stores over it in this process.
struct UserDefaults::Store {
    explicit Store(QString filePath) : path(std::move(filePath)) {
        writer.setMaxThreadCount(1); // one write of the file at a time, in order
        writer.setExpiryTimeout(2000);
        const QMutexLocker lock(&mutex);
        load();
    }
    ~Store() {
        writer.waitForDone();
        writePending(); // anything asked for after the last write began
    }

    // The file's identity and time: a change of either means someone else wrote it.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        std::int64_t modified = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
        return {info.st_dev, info.st_ino, info.st_size, std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }

    // The file's values, with the changes not yet written on top. Under the mutex.
    void load() {
        known = stamp();
        QSettings settings(path, QSettings::IniFormat);
        values.clear();
        for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it.value().isValid()) values.insert(it.key(), it.value());
            else values.remove(it.key());
        }
    }
    // Under the mutex.
    void reloadIfChanged() {
        if (!writing && stamp() != known) load();
    }

    void writePending() {
        // One write of the file at a time, each with the changes asked for before it: a later
        // value of a key is never overwritten by an earlier one.
        const QMutexLocker fileLock(&fileMutex);
        QVariantMap changes;
        {
            const QMutexLocker lock(&mutex);
            changes.swap(pending);
            scheduled = false;
            if (changes.isEmpty()) return;
            writing = true; // the file changes under the readers' eyes: it is this write
        }
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isValid()) settings.setValue(it.key(), it.value());
            else settings.remove(it.key());
        }
        settings.sync(); // takes in what other processes wrote meanwhile, too
        if (settings.status() != QSettings::NoError)
            logger().error("Failed to store the settings %s in %s", QStringList(changes.keys()).join(QStringLiteral(", ")), path);
        QVariantMap file;
        for (const QString& key : settings.allKeys()) file.insert(key, settings.value(key));
        const QMutexLocker lock(&mutex);
        // The file as written, with what was asked for since on top: the readers never read it.
        values = std::move(file);
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it.value().isValid()) values.insert(it.key(), it.value());
            else values.remove(it.key());
        }
        known = stamp();
        writing = false;
    }

    const QString path;
    QMutex fileMutex; // held while the file is written
    QMutex mutex;     // guards what follows
    QVariantMap values;
    QVariantMap pending; // key -> value to write, or an invalid value for a removal
    bool scheduled = false;
    bool writing = false;
    Stamp known;
    QThreadPool writer;
};

std::shared_ptr<UserDefaults::Store> UserDefaults::storeFor(const QString& filePath) {
    static QMutex registryMutex;
    static std::map<QString, std::weak_ptr<UserDefaults::Store>> registry;
    const QString path = QFileInfo(filePath).absoluteFilePath();
    const QMutexLocker lock(&registryMutex);
    if (auto existing = registry[path].lock()) return existing;
    auto store = std::make_shared<UserDefaults::Store>(path);
    registry[path] = store;
    return store;
}

UserDefaults::UserDefaults(const QString& filePath) : store_(storeFor(filePath)) {}

UserDefaults::~UserDefaults() = default;

void UserDefaults::flush() const { store_->writer.waitForDone(); }

QVariant UserDefaults::value(const QString& key) const {
    const QMutexLocker lock(&store_->mutex);
    store_->reloadIfChanged();
    return store_->values.value(key);
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                 QStringLiteral("/Cutova/Cutova.conf"));
    return defaults;
}

// An INI file hands every scalar back as text, so the readers parse text as well as typed values.

double UserDefaults::doubleValue(const QString& key) const {
    const QVariant v = value(key);
    bool ok = false;
    double d = 0;
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? 1 : 0;
    case QMetaType::QString: d = v.toString().trimmed().toDouble(&ok); break; // C locale
    default: d = v.toDouble(&ok); break;
    }
    return ok && std::isfinite(d) ? d : 0;
}

bool UserDefaults::boolValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
            return true;
        bool ok = false;
        const double d = text.toDouble(&ok);
        return ok && std::isfinite(d) && d != 0;
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && std::isfinite(d) && d != 0;
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid() || v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList)
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> UserDefaults::stringList(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList) return v.toStringList();
    return std::nullopt;
}

bool UserDefaults::contains(const QString& key) const { return value(key).isValid(); }

void UserDefaults::set(const QString& key, double value) { write(key, value); }
void UserDefaults::set(const QString& key, bool value) { write(key, value); }
void UserDefaults::set(const QString& key, const QString& value) { write(key, value); }
void UserDefaults::set(const QString& key, const QStringList& value) { write(key, value); }

void UserDefaults::remove(const QString& key) { write(key, QVariant()); }

void UserDefaults::setLater(const QString& key, const QVariant& value) { write(key, value, true); }

void UserDefaults::write(const QString& key, const QVariant& value, bool later) {
    Store& store = *store_;
    QMutexLocker lock(&store.mutex);
    store.reloadIfChanged();
    if (value.isValid()) store.values.insert(key, value);
    else store.values.remove(key);
    store.pending.insert(key, value);
    if (!later) {
        // Written now rather than at exit, so a crash keeps what the user chose.
        lock.unlock();
        store.writePending();
        return;
    }
    if (std::exchange(store.scheduled, true)) return; // the write waiting takes this change too
    // The store outlives the task: its destructor waits for it.
    store.writer.start([self = &store] { self->writePending(); });
}

} // namespace cutova
