// The editor's stored settings, one value per fixed key ("timelineZoomLevel",
// "hasCompletedOnboarding", "lastOpenedProjectID", "cutova_sync_device_id", ...), kept in an INI
// file through QSettings. Readers never fail: they fall back to 0, false or absent. Writes reach
// the file at once. Thread-safe.
//
// The values are read from memory (the stores over one file in this process share them), so no
// reader waits for the disk; a change another process made to the file is read when a reader
// next looks. `setLater` is for values that cost only repeated work when a crash loses them (a
// change token): the value is there for every reader at once and reaches the file a moment later,
// on a thread of the store's own, together with the other such writes made meanwhile, so the
// caller never waits for the disk. `flush` waits for them; destroying the last store over a file
// finishes them.
//
// `standard()` is the process's store; tests build their own over a private file.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace cutova {

class UserDefaults {
public:
    // A store over the INI file at `filePath` (created on the first write).
    explicit UserDefaults(const QString& filePath);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
    ~UserDefaults();

    // "<config home>/Cutova/Cutova.conf".
    static UserDefaults& standard();

    // The number stored under `key`; 0 when absent, not a number, or not finite.
    double doubleValue(const QString& key) const;
    // True for a stored true, a finite non-zero number or the text "true"/"yes" (any case); else false.
    bool boolValue(const QString& key) const;
    // The text stored under `key`; absent when missing. Numbers and booleans read as their text.
    std::optional<QString> string(const QString& key) const;
    // A stored list of texts; absent when missing or not a list.
    std::optional<QStringList> stringList(const QString& key) const;
    bool contains(const QString& key) const;

    void set(const QString& key, double value);
    void set(const QString& key, int value) { set(key, double(value)); }
    void set(const QString& key, bool value);
    void set(const QString& key, const QString& value);
    void set(const QString& key, const char* value) { set(key, QString::fromUtf8(value)); }
    void set(const QString& key, const QStringList& value);
    void remove(const QString& key);
    // Stores (or, with an invalid value, removes) a value whose write may wait (see above).
    void setLater(const QString& key, const QVariant& value);
    void removeLater(const QString& key) { setLater(key, QVariant()); }

    // Waits until the writes made so far are in the file.
    void flush() const;

private:
    struct Store;
    static std::shared_ptr<Store> storeFor(const QString& filePath);
    QVariant value(const QString& key) const;
    void write(const QString& key, const QVariant& value, bool later = false);

    std::shared_ptr<Store> store_;
};

} // namespace cutova
