/*
 * Turns the user's settings into a cloud container, and reads and writes the PostgreSQL connection
 * file. `makeContainer` reads the backend choice first; only the PostgreSQL branch touches the
 * connection file, through `loadConnection`, while the SQLite branch needs a folder and a user
 * name. `saveConnection` writes the same JSON keys `loadConnection` reads, so a key added to one
 * belongs in the other too. Failures come back as errors with a text that names the file or value
 * at fault.
 */
#include "cloud/CloudSettings.h"

#include "cloud/SqliteCloudContainer.h"
#include "foundation/Files.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace cutova::CloudSettings {

namespace {
Error settingsError(const QString& text) { return Error{QStringLiteral("cloudSettings"), {}, text}; }
} // namespace

// The generic configuration location carries no application name, so the "Cutova" folder is added
// here.
QString connectionFilePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Cutova/") + QLatin1String(connectionFileName));
}

QString defaultFolder() { return QDir(applicationSupportDirectory()).filePath(QStringLiteral("Cloud")); }

Result<PostgresConnectionSettings> loadConnection(const QString& path) {
    QFileInfo info(path);
    if (!info.exists())
        return Failure{settingsError(QStringLiteral("The cloud connection file %1 does not exist").arg(path))};
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // A symbolic link is refused whatever the rights of its target. Mode 0640 fails on the group's
    // read bit; 0600 passes.
    if (info.isSymLink() || (info.permissions() & others))
        return Failure{settingsError(
            QStringLiteral("The cloud connection file %1 holds a password but other users may open it; make it private "
                           "(chmod 600)")
                .arg(path))};
    auto bytes = readFile(path);
    if (!bytes) return Failure{bytes.error()};
    // Text that is not a JSON object gives an empty object here, so a malformed file is reported
    // below as lacking a host, a database and a user.
    const QJsonObject o = QJsonDocument::fromJson(bytes.value()).object();
    PostgresConnectionSettings s;
    s.host = o.value(QStringLiteral("host")).toString();
    // A missing port, or one written as a string such as "6000", becomes 5432.
    s.port = o.value(QStringLiteral("port")).toInt(5432);
    s.database = o.value(QStringLiteral("database")).toString();
    s.user = o.value(QStringLiteral("user")).toString();
    s.password = o.value(QStringLiteral("password")).toString();
    s.sslMode = o.value(QStringLiteral("sslmode")).toString();
    s.sslRootCert = o.value(QStringLiteral("sslrootcert")).toString();
    if (s.host.isEmpty() || s.database.isEmpty() || s.user.isEmpty())
        return Failure{settingsError(QStringLiteral("The cloud connection file %1 needs a host, a database and a user").arg(path))};
    static const QStringList sslModes{QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
                                      QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    // Empty is allowed and leaves the choice to libpq. The match is exact, so "Require" is refused
    // here, with the file named, before any connection is tried.
    if (!s.sslMode.isEmpty() && !sslModes.contains(s.sslMode))
        return Failure{settingsError(QStringLiteral("The cloud connection file %1 has the sslmode \"%2\"; it takes one of %3")
                                         .arg(path, s.sslMode, sslModes.join(QStringLiteral(", "))))};
    if (!s.sslRootCert.isEmpty() && !QFileInfo(s.sslRootCert).isReadable())
        return Failure{settingsError(QStringLiteral("The root certificate %1 named in the cloud connection file %2 cannot be read")
                                         .arg(s.sslRootCert, path))};
    return s;
}

Result<void> saveConnection(const PostgresConnectionSettings& s, const QString& path) {
    // QSaveFile does not create missing folders, so the folder has to exist before the file is
    // opened.
    if (auto made = createDirectory(QFileInfo(path).absolutePath()); !made) return made;
    QJsonObject o;
    o[QStringLiteral("host")] = s.host;
    o[QStringLiteral("port")] = s.port;
    o[QStringLiteral("database")] = s.database;
    o[QStringLiteral("user")] = s.user;
    o[QStringLiteral("password")] = s.password;
    // Empty TLS values are left out; a missing key loads as an empty string, so the settings read
    // back the same.
    if (!s.sslMode.isEmpty()) o[QStringLiteral("sslmode")] = s.sslMode;
    if (!s.sslRootCert.isEmpty()) o[QStringLiteral("sslrootcert")] = s.sslRootCert;
    QSaveFile file(path);
    // The rights go on the temporary file before the password is written to it; an earlier
    // connection file stays in place until the commit.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return Failure{settingsError(QStringLiteral("The cloud connection file %1 cannot be written: %2").arg(path, file.errorString()))};
    file.write(QJsonDocument(o).toJson());
    // A failed write also makes the commit fail, so the result of `write` needs no check of its
    // own.
    if (!file.commit())
        return Failure{settingsError(QStringLiteral("The cloud connection file %1 cannot be written: %2").arg(path, file.errorString()))};
    return {};
}

// `localUser` matters only to the SQLite store. Backend names are compared exactly: an unset one
// means "sqlite", while "SQLite" is an error rather than a fallback to the default.
Result<std::unique_ptr<CloudContainer>> makeContainer(UserDefaults& defaults, const QString& localUser) {
    const QString backend = defaults.string(QString::fromLatin1(backendKey)).value_or(QStringLiteral("sqlite"));
    if (backend == QLatin1String("postgresql")) {
        auto settings = loadConnection();
        if (!settings) return Failure{settings.error()};
        // The constructor does not sign in, so success here does not show that the server can be
        // reached; `accountStatus` does.
        return std::unique_ptr<CloudContainer>(std::make_unique<PostgresCloudContainer>(settings.value()));
    }
    if (backend != QLatin1String("sqlite"))
        return Failure{settingsError(QStringLiteral("Unknown cloud backend \"%1\"").arg(backend))};
    // Records are owned by a name: without one (no USER in the environment) the system's account
    // name stands in, and with neither the local store is not opened.
    QString user = localUser.trimmed();
    // A name of nothing but spaces counts as none, because it was trimmed first.
    if (user.isEmpty()) {
        if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_name)
            user = QString::fromLocal8Bit(account->pw_name);
    }
    if (user.isEmpty())
        return Failure{settingsError(QStringLiteral("The local cloud store needs a user name, and this account has none; set USER"))};
    const QString folder = defaults.string(QString::fromLatin1(folderKey)).value_or(defaultFolder());
    return std::unique_ptr<CloudContainer>(std::make_unique<SqliteCloudContainer>(folder, user));
}

} // namespace cutova::CloudSettings
