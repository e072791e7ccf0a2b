// The device's cache of fetched payloads keeps only bytes that hash to the digest they are filed
// under, and files them per zone: a payload cached for one owner's zone is never handed out for
// another zone, whatever the names hold.
#include "cloud/AssetCache.h"
#include "cloud/SqliteCloudContainer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace cutova {
namespace {

QString digest(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AssetCacheTest : public ::testing::Test {
  protected:
    QTemporaryDir folder_;
    AssetCache cache_{folder_.path(), std::chrono::seconds(0), std::chrono::seconds(0)};
};

TEST_F(AssetCacheTest, KeepsOnlyBytesThatMatchTheirDigest) {
    const QByteArray payload = "[{\"id\":1}]";
    struct Case {
        const char* name;
        QByteArray bytes;
        QString hash;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"matching", payload, digest(payload), true},
        {"other bytes under the digest", QByteArray("[]"), digest(payload), false},
        {"one byte changed", QByteArray("[{\"id\":2}]"), digest(payload), false},
        {"empty bytes", QByteArray(), digest(payload), false},
        {"not a digest", payload, QStringLiteral("../escape"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        AssetCache cache(dir.path(), std::chrono::seconds(0), std::chrono::seconds(0));
        EXPECT_EQ(cache.store(QStringLiteral("alice"), QStringLiteral("Project-A"), c.hash, c.bytes), c.kept);
        EXPECT_EQ(cache.handOut(QStringLiteral("alice"), QStringLiteral("Project-A"), c.hash), c.kept);
        if (c.kept) {
            EXPECT_EQ(contents(cache.pathFor(QStringLiteral("alice"), QStringLiteral("Project-A"), c.hash)), c.bytes);
        }
        // Nothing unverified is left behind, not even a piece.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), c.kept ? 1 : 0);
    }
}

// Two editors of one account on this machine (or a device's private and shared stores) fetch the
// same payload at once: each of them finds it cached, and one file of it is left.
TEST_F(AssetCacheTest, APayloadStoredByTwoReadersAtOnceIsKeptForBoth) {
    const QByteArray payload(256 * 1024, 'x');
    const QString hash = digest(payload);
    AssetCache other(folder_.path(), std::chrono::seconds(0), std::chrono::seconds(0));
    for (int round = 0; round < 50; ++round) {
        QFile::remove(cache_.pathFor(QStringLiteral("alice"), QStringLiteral("Project-A"), hash));
        std::atomic<int> stored{0};
        std::vector<std::thread> readers;
        for (AssetCache* cache : {&cache_, &other, &cache_, &other})
            readers.emplace_back([&, cache] {
                if (cache->store(QStringLiteral("alice"), QStringLiteral("Project-A"), hash, payload)) ++stored;
            });
        for (std::thread& t : readers) t.join();
        ASSERT_EQ(stored, 4) << "round " << round;
        ASSERT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 1);
    }
    EXPECT_EQ(contents(other.pathFor(QStringLiteral("alice"), QStringLiteral("Project-A"), hash)), payload);
}

TEST_F(AssetCacheTest, APayloadOfOneZoneNeverServesAnother) {
    const QByteArray empty = "[]"; // the same bytes in every project that has an empty track
    const QString hash = digest(empty);
    ASSERT_TRUE(cache_.store(QStringLiteral("mallory"), QStringLiteral("Project-B"), hash, empty));
    const std::vector<std::pair<QString, QString>> others = {
        {QStringLiteral("alice"), QStringLiteral("Project-B")},
        {QStringLiteral("mallory"), QStringLiteral("Project-A")},
        {QStringLiteral("mallory/Project-B"), QString()},
        {QStringLiteral("../mallory"), QStringLiteral("Project-B")},
    };
    const QString planted = cache_.pathFor(QStringLiteral("mallory"), QStringLiteral("Project-B"), hash);
    for (const auto& [owner, zone] : others) {
        SCOPED_TRACE((owner + u'/' + zone).toStdString());
        const QString path = cache_.pathFor(owner, zone, hash);
        EXPECT_NE(path, planted);
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder_.path()).absoluteFilePath());
        EXPECT_FALSE(cache_.handOut(owner, zone, hash));
    }
}

TEST_F(AssetCacheTest, PruningKeepsWhatARecordOfItsZoneNames) {
    const QByteArray a = "[1]", b = "[2]";
    ASSERT_TRUE(cache_.store(QStringLiteral("alice"), QStringLiteral("Project-A"), digest(a), a));
    ASSERT_TRUE(cache_.store(QStringLiteral("alice"), QStringLiteral("Project-B"), digest(a), a));
    ASSERT_TRUE(cache_.store(QStringLiteral("alice"), QStringLiteral("Project-A"), digest(b), b));
    cache_.recordNames(QStringLiteral("alice"), QStringLiteral("Project-A"), QStringLiteral("track"), {digest(a)});
    // The file times have to lie in the past for a grace period of zero to let them go.
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-10);
    for (const QFileInfo& file : QDir(folder_.path()).entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(past, QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(cache_.prune(true), 2);
    EXPECT_TRUE(cache_.handOut(QStringLiteral("alice"), QStringLiteral("Project-A"), digest(a)));
    EXPECT_FALSE(cache_.handOut(QStringLiteral("alice"), QStringLiteral("Project-B"), digest(a)));
    EXPECT_FALSE(cache_.handOut(QStringLiteral("alice"), QStringLiteral("Project-A"), digest(b)));
}

// A cached file is only as good as its bytes: one cut short by a power cut, changed in place or
// replaced since is found out when it is next handed out (by this process, or the next one, for
// a change that leaves the file as it was) and removed, so the payload is fetched again.
TEST_F(AssetCacheTest, AFileWhoseBytesNoLongerMatchItsDigestIsDroppedWhenHandedOut) {
    const QByteArray payload(64 * 1024, 'p');
    const QString hash = digest(payload);
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
        bool seenBySameProcess; // a change that keeps the file (inode and size) is the next launch's to find
    };
    const std::vector<Case> cases = {
        {"cut short", [](const QString& path) { QFile(path).resize(1000); }, true},
        {"emptied", [](const QString& path) { QFile(path).resize(0); }, true},
        {"one byte changed in place",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(100);
             f.write("q");
         },
         false},
        {"replaced by other bytes",
         [](const QString& path) {
             QFile other(path + QStringLiteral(".other"));
             ASSERT_TRUE(other.open(QIODevice::WriteOnly));
             other.write(QByteArray(64 * 1024, 'x'));
             other.close();
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(other.fileName(), path));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        AssetCache cache(dir.path(), std::chrono::seconds(0), std::chrono::seconds(0));
        ASSERT_TRUE(cache.store(QStringLiteral("alice"), QStringLiteral("Project-A"), hash, payload));
        ASSERT_TRUE(cache.handOut(QStringLiteral("alice"), QStringLiteral("Project-A"), hash));
        const QString path = cache.pathFor(QStringLiteral("alice"), QStringLiteral("Project-A"), hash);
        c.damage(path);
        if (c.seenBySameProcess) {
            EXPECT_FALSE(cache.handOut(QStringLiteral("alice"), QStringLiteral("Project-A"), hash));
        } else {
            AssetCache relaunched(dir.path(), std::chrono::seconds(0), std::chrono::seconds(0));
            EXPECT_FALSE(relaunched.handOut(QStringLiteral("alice"), QStringLiteral("Project-A"), hash));
        }
        EXPECT_FALSE(QFile::exists(path));
        // Fetched again, it is handed out whole.
        ASSERT_TRUE(cache.store(QStringLiteral("alice"), QStringLiteral("Project-A"), hash, payload));
        AssetCache relaunched(dir.path(), std::chrono::seconds(0), std::chrono::seconds(0));
        EXPECT_TRUE(relaunched.handOut(QStringLiteral("alice"), QStringLiteral("Project-A"), hash));
        EXPECT_EQ(contents(path), payload);
    }
}

// Through the store: a record whose cached payload was cut short is read with the payload the
// store holds, by the editor launched again, and the cached file is whole again.
TEST(AssetCacheStore, ARecordWhosePayloadWasCutShortInTheCacheIsReadWhole) {
    QTemporaryDir store, cacheFolder, files;
    const CloudStoreOptions options{.assetCacheDirectory = cacheFolder.path()};
    const RecordZoneID zone{QStringLiteral("Project-A"), QString()};
    const QByteArray payload = QByteArray("[") + QByteArray(200 * 1024, '1') + QByteArray("]");
    const QString file = files.filePath(QStringLiteral("payload.json"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(payload);
    }
    const RecordID id{QStringLiteral("track"), zone};
    {
        SqliteCloudContainer container(store.path(), QStringLiteral("alice"), options);
        ASSERT_TRUE(container.privateCloudDatabase().saveZone(zone));
        CloudRecord record(QStringLiteral("CutovaTrack"), id);
        record.fields[QStringLiteral("clipsData")] = CloudAsset{file};
        ASSERT_TRUE(container.privateCloudDatabase().saveRecord(record));
        auto fetched = container.privateCloudDatabase().fetchRecord(id);
        ASSERT_TRUE(fetched);
        const auto* asset = std::get_if<CloudAsset>(&fetched->fields.at(QStringLiteral("clipsData")));
        ASSERT_TRUE(asset);
        EXPECT_EQ(contents(asset->filePath), payload);
        QFile(asset->filePath).resize(4096); // the power cut
    }
    SqliteCloudContainer relaunched(store.path(), QStringLiteral("alice"), options);
    auto fetched = relaunched.privateCloudDatabase().fetchRecord(id);
    ASSERT_TRUE(fetched);
    const auto* asset = std::get_if<CloudAsset>(&fetched->fields.at(QStringLiteral("clipsData")));
    ASSERT_TRUE(asset);
    EXPECT_EQ(contents(asset->filePath), payload);
}

} // namespace
} // namespace cutova
