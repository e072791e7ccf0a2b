// The SQL store's sharing: which users a zone is shared with and at what permission, and the
// share links that name a zone. Where the server keeps the change log, shares and unshares go
// through its functions, which check who may change them.
#include "cloud/SqlCloudDatabase.h"
#include "cloud/SqlCloudStatements.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace cutova {

namespace {

// These two words are what the zone_shares rows hold. fetchZoneShares and resolveShareLink read
// them back by comparing with "readWrite" alone, so a changed spelling here would turn stored
// write access into read-only.
QString permissionText(ZonePermission permission) {
    return permission == ZonePermission::readWrite ? QStringLiteral("readWrite") : QStringLiteral("readOnly");
}

} // namespace

// Sharing again with the same participant replaces their permission. Any failure after the
// transaction begins returns early, and the Transaction's destructor then rolls everything back.
CloudResult<void> SqlCloudDatabase::shareZone(const RecordZoneID& zoneID, const QString& participant,
                                              ZonePermission permission) {
    const std::lock_guard callGuard(*callLock_);
    auto zone = resolveZone(zoneID);
    if (!zone) return Failure{zone.error()};
    // This runs before the ownership check, so a participant who names themselves gets
    // invalidArguments, not a permission error.
    if (participant.isEmpty() || participant == user_)
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("A zone is shared with another user")}};
    CLOUD_TRY(requireOwner(zone.value(), QStringLiteral("Only the owner can share a zone")));
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginWrite());
    // Only the zone's name is passed, not its owner; requireOwner has already established that the
    // zone is the caller's.
    if (db.serverKeepsChangeLog()) {
        // The server checks that the account exists and moves the zone on.
        SQL_TRY(r, db.exec(QStringLiteral("SELECT public.cutova_share_zone($1, $2, $3)"),
                           {zone->name, participant, permissionText(permission)}));
        return tx.commit();
    }
    // Drawn inside the write transaction, where writers are serialised, so a lower number cannot
    // commit after a higher one.
    SQL_TRY(seq, db.nextSequence());
    // One row per participant: a readOnly entry shared again as readWrite stays a single row, now
    // saying readWrite.
    SQL_TRY(r, db.exec(QStringLiteral("INSERT INTO zone_shares (owner, zone, participant, permission) VALUES ($1, $2, $3, $4) "
                                      "ON CONFLICT (owner, zone, participant) DO UPDATE SET permission = $4"),
                       {zone->owner, zone->name, participant, permissionText(permission)}));
    // The zone counts as changed, so the participant's next database change fetch finds it.
    CLOUD_TRY(bumpZone(db, zone.value(), seq.value()));
    return tx.commit();
}

// A participant without an entry is no error on the direct path: the DELETE matches no row, and
// the zone still moves on. An existing share link keeps its token, but resolveShareLink stops
// resolving it for the removed participant because it needs their zone_shares row.
CloudResult<void> SqlCloudDatabase::unshareZone(const RecordZoneID& zoneID, const QString& participant) {
    const std::lock_guard callGuard(*callLock_);
    auto zone = resolveZone(zoneID);
    if (!zone) return Failure{zone.error()};
    CLOUD_TRY(requireOwner(zone.value(), QStringLiteral("Only the owner can stop sharing a zone")));
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginWrite());
    if (db.serverKeepsChangeLog()) {
        SQL_TRY(r, db.exec(QStringLiteral("SELECT public.cutova_unshare_zone($1, $2)"), {zone->name, participant}));
        return tx.commit();
    }
    SQL_TRY(seq, db.nextSequence());
    SQL_TRY(r, db.exec(QStringLiteral("DELETE FROM zone_shares WHERE owner = $1 AND zone = $2 AND participant = $3"),
                       {zone->owner, zone->name, participant}));
    // In the same transaction as the DELETE, so the removal and the zone's new number appear
    // together or not at all.
    CLOUD_TRY(bumpZone(db, zone.value(), seq.value()));
    return tx.commit();
}

CloudResult<std::vector<ZoneShare>> SqlCloudDatabase::fetchZoneShares(const RecordZoneID& zoneID) {
    const std::lock_guard callGuard(*callLock_);
    auto zone = resolveZone(zoneID);
    if (!zone) return Failure{zone.error()};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginRead());
    // Checked inside the read transaction, so the check and the list below see the same snapshot.
    CLOUD_TRY(requireZoneVisible(db, zone.value()));
    // The owner sees every participant, a participant only their own entry (as the server's rules
    // let them).
    SQL_TRY(r, db.exec(QStringLiteral("SELECT participant, permission FROM zone_shares WHERE owner = $1 AND zone = $2 "
                                      "AND (owner = $3 OR participant = $3) ORDER BY participant"),
                       {zone->owner, zone->name, user_}));
    std::vector<ZoneShare> shares;
    for (const SqlRow& row : r->rows)
        shares.push_back({row.text(0), row.text(1) == QLatin1String("readWrite") ? ZonePermission::readWrite
                                                                                 : ZonePermission::readOnly});
    CLOUD_TRY(tx.commit());
    return shares;
}

// A zone has one token, made on the first call and returned unchanged afterwards, so links already
// handed out keep working.
CloudResult<QString> SqlCloudDatabase::shareLinkToken(const RecordZoneID& zoneID) {
    const std::lock_guard callGuard(*callLock_);
    auto zone = resolveZone(zoneID);
    if (!zone) return Failure{zone.error()};
    if (zone->owner != user_)
        return Failure{CloudError{CloudErrorCode::permissionFailure, QStringLiteral("Only the owner can make a share link")}};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    // A write transaction even though the token may only be read: two instances asking at once
    // take turns, and the second finds the first one's token instead of inserting another.
    CLOUD_TRY(tx.beginWrite());
    CLOUD_TRY(requireZoneVisible(db, zone.value()));
    SQL_TRY(r, db.exec(QStringLiteral("SELECT token FROM share_links WHERE owner = $1 AND zone = $2"), {zone->owner, zone->name}));
    if (!r->rows.empty()) {
        CLOUD_TRY(tx.commit());
        return r->rows[0].text(0);
    }
    // 128 random bits from the system's generator, in the link-safe base64 alphabet.
    QByteArray random(16, Qt::Uninitialized);
    // fillRange counts in 32-bit words: 16 bytes / 4 = 4 words, which fills the whole array.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / int(sizeof(quint32)));
    // 16 bytes encode to 24 base64 characters, of which the last two are "=" padding; without them
    // the token has 22, within the 1 to 64 that resolveShareLink accepts.
    const QString token =
        QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    SQL_TRY(i, db.exec(QStringLiteral("INSERT INTO share_links (owner, zone, token) VALUES ($1, $2, $3)"),
                       {zone->owner, zone->name, token}));
    CLOUD_TRY(tx.commit());
    return token;
}

// A link names a zone but grants nothing: in the shared scope the user must also have an entry in
// zone_shares.
CloudResult<ShareLinkTarget> SqlCloudDatabase::resolveShareLink(const QString& token) {
    const std::lock_guard callGuard(*callLock_);
    static const QRegularExpression tokenForm(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    // One error for a malformed token, an unknown one, a deleted zone and a zone not shared with
    // this user, so the caller cannot tell which it was.
    const CloudError unknown(CloudErrorCode::unknownItem, QStringLiteral("The link leads to no project shared with you"));
    if (!tokenForm.match(token).hasMatch()) return Failure{unknown};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginRead());
    ShareLinkTarget target;
    // The private scope resolves only links to the user's own zones, with readWrite since an owner
    // has no share entry. The other branch excludes those zones, so a token resolves in at most
    // one scope.
    if (scope_ == Scope::privateScope) {
        SQL_TRY(r, db.exec(QStringLiteral("SELECT l.zone FROM share_links l JOIN zones z ON z.owner = l.owner AND "
                                          "z.name = l.zone AND z.deleted = 0 WHERE l.token = $1 AND l.owner = $2"),
                           {token, user_}));
        if (r->rows.empty()) return Failure{unknown};
        target = {zoneIDFor(user_, r->rows[0].text(0)), ZonePermission::readWrite};
    } else {
        SQL_TRY(r, db.exec(QStringLiteral("SELECT l.owner, l.zone, s.permission FROM share_links l "
                                          "JOIN zone_shares s ON s.owner = l.owner AND s.zone = l.zone AND s.participant = $2 "
                                          "JOIN zones z ON z.owner = l.owner AND z.name = l.zone AND z.deleted = 0 "
                                          "WHERE l.token = $1 AND l.owner <> $2"),
                           {token, user_}));
        if (r->rows.empty()) return Failure{unknown};
        target = {zoneIDFor(r->rows[0].text(0), r->rows[0].text(1)),
                  r->rows[0].text(2) == QLatin1String("readWrite") ? ZonePermission::readWrite : ZonePermission::readOnly};
    }
    CLOUD_TRY(tx.commit());
    return target;
}

// --- records

} // namespace cutova
