#include "UserDefaults.h"

#include "Log.h"

#include <QStandardPaths>

#include <cmath>

namespace cutova {

namespace {
const Logger& logger() {
    static const Logger log(QStringLiteral("UserDefaults"));
    return log;
}
} // namespace

UserDefaults::UserDefaults(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                 QStringLiteral("/Cutova/Cutova.conf"));
    return defaults;
}

// An INI file hands every scalar back as text, so the readers parse text as well as typed values.

double UserDefaults::doubleValue(const QString& key) const {
    QMutexLocker lock(&mutex_);
    const QVariant v = settings_->value(key);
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
    QMutexLocker lock(&mutex_);
    const QVariant v = settings_->value(key);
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
    QMutexLocker lock(&mutex_);
    const QVariant v = settings_->value(key);
    if (!v.isValid() || v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList)
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> UserDefaults::stringList(const QString& key) const {
    QMutexLocker lock(&mutex_);
    const QVariant v = settings_->value(key);
    if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList) return v.toStringList();
    return std::nullopt;
}

bool UserDefaults::contains(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return settings_->contains(key);
}

void UserDefaults::set(const QString& key, double value) { write(key, value); }
void UserDefaults::set(const QString& key, bool value) { write(key, value); }
void UserDefaults::set(const QString& key, const QString& value) { write(key, value); }
void UserDefaults::set(const QString& key, const QStringList& value) { write(key, value); }

void UserDefaults::remove(const QString& key) { write(key, QVariant()); }

void UserDefaults::write(const QString& key, const QVariant& value) {
    QMutexLocker lock(&mutex_);
    if (value.isValid())
        settings_->setValue(key, value);
    else
        settings_->remove(key);
    // Written now rather than at exit, so a crash keeps what the user chose.
    settings_->sync();
    if (settings_->status() != QSettings::NoError)
        logger().error("Failed to store the setting %s in %s", key, settings_->fileName());
}

} // namespace cutova
