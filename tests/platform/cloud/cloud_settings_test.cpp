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
    const QString path = dir.filePath(QStringLiteral("config/cloud-connection.json"));
    const PostgresConnectionSettings settings{QStringLiteral("/run/postgresql"), 5433, QStringLiteral("cutova"),
                                              QStringLiteral("ann"), QStringLiteral("p\"w'; --")};
    ASSERT_TRUE(CloudSettings::saveConnection(settings, path));
    EXPECT_EQ(QFile::permissions(path) & 0x0777, QFile::ReadUser | QFile::WriteUser); // and nothing for group or others
    EXPECT_EQ(CloudSettings::loadConnection(path).value(), settings);

    QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther);
    auto exposed = CloudSettings::loadConnection(path);
    ASSERT_FALSE(exposed);
    EXPECT_TRUE(exposed.error().message.contains(QStringLiteral("chmod 600")));

    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    ASSERT_TRUE(writeFileAtomically(broken, "{\"host\": 1}"));
    QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_FALSE(CloudSettings::loadConnection(broken));
    EXPECT_FALSE(CloudSettings::loadConnection(dir.filePath(QStringLiteral("missing.json"))));
}

TEST(CloudSettings, TheBackendIsASettingWithSqliteByDefault) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    defaults.set(QString::fromLatin1(CloudSettings::folderKey), dir.filePath(QStringLiteral("cloud")));
    auto container = CloudSettings::makeContainer(defaults, QStringLiteral("me"));
    ASSERT_TRUE(container);
    EXPECT_TRUE(dynamic_cast<SqliteCloudContainer*>(container.value().get()));
    EXPECT_EQ(container.value()->accountStatus().value(), CloudAccountStatus::available);

    defaults.set(QString::fromLatin1(CloudSettings::backendKey), QStringLiteral("postgresql"));
    EXPECT_FALSE(CloudSettings::makeContainer(defaults, QStringLiteral("me"))); // no connection file here
    defaults.set(QString::fromLatin1(CloudSettings::backendKey), QStringLiteral("ftp"));
    EXPECT_FALSE(CloudSettings::makeContainer(defaults, QStringLiteral("me")));
}

} // namespace
} // namespace cutova
