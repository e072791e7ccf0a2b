// The backend choice and the private connection file.
#include "cloud/CloudSettings.h"
#include "cloud/SqliteCloudContainer.h"

#include "foundation/Files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova {
namespace {

TEST(CloudSettings, TheConnectionFileIsPrivateAndOnlyAPrivateOneIsRead) {
    QTemporaryDir dir;
    // The config folder does not exist in the fresh temporary directory, so saving has to create
    // it before it can write the file.
    const QString path = dir.filePath(QStringLiteral("config/cloud-connection.json"));
    // The last value mixes a double quote, an apostrophe, a semicolon and a space. The comparison
    // after loading fails if writing or reading the JSON changes any of them.
    const PostgresConnectionSettings settings{QStringLiteral("/run/postgresql"), 5433, QStringLiteral("cutova"),
                                              QStringLiteral("ann"), QStringLiteral("p\"w'; --")};
    ASSERT_TRUE(CloudSettings::saveConnection(settings, path));
    // Qt reports the owner's rights twice, as Owner bits and as User bits. The mask keeps User,
    // Group and Other and drops the Owner bits, which would otherwise make the comparison fail.
    EXPECT_EQ(QFile::permissions(path) & 0x0777, QFile::ReadUser | QFile::WriteUser); // and nothing for group or others
    EXPECT_EQ(CloudSettings::loadConnection(path).value(), settings);

    // One added read bit for others is enough to have the file refused. Its content is still what
    // loaded a moment ago, so the mode is the only possible cause, and the message must tell the
    // user how to mend it.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther);
    auto exposed = CloudSettings::loadConnection(path);
    ASSERT_FALSE(exposed);
    EXPECT_TRUE(exposed.error().message.contains(QStringLiteral("chmod 600")));

    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    ASSERT_TRUE(writeFileAtomically(broken, "{\"host\": 1}"));
    // The mode is narrowed first so that the refusal can only come from the content, a host that
    // is a number with no database or user beside it.
    QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_FALSE(CloudSettings::loadConnection(broken));
    EXPECT_FALSE(CloudSettings::loadConnection(dir.filePath(QStringLiteral("missing.json"))));
}

TEST(CloudSettings, TheConnectionFileTakesLibpqsTlsSettings) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root.crt"));
    // The certificate file holds nothing but its opening line, yet the settings naming it load
    // below. Loading therefore does not depend on a complete certificate.
    ASSERT_TRUE(writeFileAtomically(root, "-----BEGIN CERTIFICATE-----\n"));
    PostgresConnectionSettings settings{QStringLiteral("db.example.org"), 5432, QStringLiteral("cutova"), QStringLiteral("ann"),
                                        QStringLiteral("pw")};
    settings.sslMode = QStringLiteral("verify-full");
    settings.sslRootCert = root;
    const QString path = dir.filePath(QStringLiteral("cloud-connection.json"));
    ASSERT_TRUE(CloudSettings::saveConnection(settings, path));
    EXPECT_EQ(CloudSettings::loadConnection(path).value(), settings);

    struct Case {
        const char* json;
        const char* says; // empty: accepted
    };
    const QByteArray rootJson = root.toUtf8();
    // No case gives a port, and the first two still load, so a port is optional. The mode
    // "require" is accepted without a root certificate, while an unknown mode, a certificate path
    // that does not exist and an empty user are each refused with a message naming the cause.
    const std::vector<Case> cases{
        {R"({"host": "h", "database": "d", "user": "u", "sslmode": "verify-full", "sslrootcert": "ROOT"})", ""},
        {R"({"host": "h", "database": "d", "user": "u", "sslmode": "require"})", ""},
        {R"({"host": "h", "database": "d", "user": "u", "sslmode": "verify-everything"})", "sslmode"},
        {R"({"host": "h", "database": "d", "user": "u", "sslmode": "verify-full", "sslrootcert": "/nowhere/root.crt"})",
         "root certificate"},
        {R"({"host": "h", "database": "d", "user": ""})", "a user"},
    };
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("case.json"));
        // The replacement is case-sensitive, so only the upper-case placeholder becomes the real
        // path, and the lower-case "root.crt" under /nowhere stays as written.
        ASSERT_TRUE(writeFileAtomically(file, QByteArray(c.json).replace("ROOT", rootJson)));
        // Without the private mode each case would be refused for its permissions, and the
        // accepted ones would fail.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        auto loaded = CloudSettings::loadConnection(file);
        if (QByteArray(c.says).isEmpty()) {
            EXPECT_TRUE(loaded) << c.json;
        } else {
            ASSERT_FALSE(loaded) << c.json;
            EXPECT_TRUE(loaded.error().message.contains(QString::fromLatin1(c.says))) << loaded.error().message.toStdString();
        }
    }
}

// The local store names the records' owner; without USER the system's account name stands in.
TEST(CloudSettings, AMissingUserNameNeverMakesRecordsOwnedByNobody) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    defaults.set(QString::fromLatin1(CloudSettings::folderKey), dir.filePath(QStringLiteral("cloud")));
    // A null name and one of blanks both count as missing, which is why the check below trims
    // before testing for emptiness.
    for (const QString& given : {QString(), QStringLiteral("  ")}) {
        auto container = CloudSettings::makeContainer(defaults, given);
        ASSERT_TRUE(container);
        EXPECT_FALSE(container.value()->userName().trimmed().isEmpty());
        const RecordZoneID zone{QStringLiteral("z"), {}};
        ASSERT_TRUE(container.value()->privateCloudDatabase().saveZone(zone));
        // The names come out as r0 and r2, from the lengths of the two given names. Both rounds
        // use the same cloud folder, so one shared name would make the second save meet the first
        // round's record.
        auto saved = container.value()->privateCloudDatabase().saveRecord(CloudRecord(QStringLiteral("Thing"), RecordID{QStringLiteral("r%1").arg(given.size()), zone}));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->creatorUserName, container.value()->userName());
    }
}

TEST(CloudSettings, TheBackendIsASettingWithSqliteByDefault) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    defaults.set(QString::fromLatin1(CloudSettings::folderKey), dir.filePath(QStringLiteral("cloud")));
    // The backend key has not been set at this point, so this container shows the default.
    auto container = CloudSettings::makeContainer(defaults, QStringLiteral("me"));
    ASSERT_TRUE(container);
    EXPECT_TRUE(dynamic_cast<SqliteCloudContainer*>(container.value().get()));
    EXPECT_EQ(container.value()->accountStatus().value(), CloudAccountStatus::available);

    defaults.set(QString::fromLatin1(CloudSettings::backendKey), QStringLiteral("postgresql"));
    EXPECT_FALSE(CloudSettings::makeContainer(defaults, QStringLiteral("me"))); // no connection file here
    // An unknown backend name is an error and does not fall back to SQLite, so a typing mistake in
    // the setting cannot quietly put records in a different store.
    defaults.set(QString::fromLatin1(CloudSettings::backendKey), QStringLiteral("ftp"));
    EXPECT_FALSE(CloudSettings::makeContainer(defaults, QStringLiteral("me")));
}

} // namespace
} // namespace cutova
