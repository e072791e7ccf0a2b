// Permissions of shared zones, enforced by the server itself.
//
// Any participant of a shared zone, read-only ones included, may write their OWN presence
// records (record type "CutovaPresence", the participant-owned type): presence lives in the
// project's zone beside the project's records, so every participant sees everyone else. They
// may create such a record, change and delete the ones they created, leave the deletion's
// tombstone and announce the zone's change; nothing else. Every other record of a shared zone
// needs the zone's read-write permission; the zone itself stays its owner's.
#include "cloud/PostgresSharePolicies.h"

#include "cloud/CloudDatabase.h"

namespace cutova {

QStringList postgresSharePolicies() {
    const QString own = QStringLiteral("record_type = '%1'").arg(participantOwnedRecordType);
    return {
        // A participant's own records: created, changed and deleted by the one who made them.
        QStringLiteral("DROP POLICY IF EXISTS records_participant_insert ON records"),
        QStringLiteral("CREATE POLICY records_participant_insert ON records FOR INSERT WITH CHECK (%1 AND creator = current_user "
                       "AND modifier = current_user AND cutova_can_read(owner, zone))")
            .arg(own),
        QStringLiteral("DROP POLICY IF EXISTS records_participant_update ON records"),
        QStringLiteral("CREATE POLICY records_participant_update ON records FOR UPDATE USING (%1 AND creator = current_user "
                       "AND cutova_can_read(owner, zone)) WITH CHECK (%1 AND creator = current_user AND modifier = current_user "
                       "AND cutova_can_read(owner, zone))")
            .arg(own),
        QStringLiteral("DROP POLICY IF EXISTS records_participant_delete ON records"),
        QStringLiteral("CREATE POLICY records_participant_delete ON records FOR DELETE USING (%1 AND creator = current_user "
                       "AND cutova_can_read(owner, zone))")
            .arg(own),
        // The tombstone a deleted presence leaves, so the others learn it is gone.
        QStringLiteral("DROP POLICY IF EXISTS tombstones_participant_insert ON tombstones"),
        QStringLiteral("CREATE POLICY tombstones_participant_insert ON tombstones FOR INSERT WITH CHECK (%1 AND "
                       "cutova_can_read(owner, zone))")
            .arg(own),
        QStringLiteral("DROP POLICY IF EXISTS tombstones_participant_update ON tombstones"),
        QStringLiteral("CREATE POLICY tombstones_participant_update ON tombstones FOR UPDATE USING (%1 AND "
                       "cutova_can_read(owner, zone)) WITH CHECK (%1 AND cutova_can_read(owner, zone))")
            .arg(own),
        // Announcing a change: any participant may move the zone's change number forward, and a
        // participant without write permission nothing else of the zone.
        QStringLiteral("DROP POLICY IF EXISTS zones_participant_bump ON zones"),
        QStringLiteral("CREATE POLICY zones_participant_bump ON zones FOR UPDATE USING (cutova_can_read(owner, name)) "
                       "WITH CHECK (cutova_can_read(owner, name))"),
        QStringLiteral("CREATE OR REPLACE FUNCTION cutova_zone_guard() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                       "IF NOT cutova_can_write(OLD.owner, OLD.name) AND (NEW.owner <> OLD.owner OR NEW.name <> OLD.name OR "
                       "NEW.deleted <> OLD.deleted OR NEW.last_seq < OLD.last_seq) THEN "
                       "RAISE EXCEPTION 'a read-only participant may only announce changes of this zone' "
                       "USING ERRCODE = '42501'; END IF; RETURN NEW; END $$"),
        QStringLiteral("DROP TRIGGER IF EXISTS zones_guard ON zones"),
        QStringLiteral("CREATE TRIGGER zones_guard BEFORE UPDATE ON zones FOR EACH ROW EXECUTE FUNCTION cutova_zone_guard()"),
        // Every participant's changes wake the owner and the other participants.
        QStringLiteral("CREATE OR REPLACE FUNCTION cutova_notify_zone(o TEXT, z TEXT) RETURNS VOID LANGUAGE plpgsql "
                       "SECURITY DEFINER SET search_path = public AS $$ DECLARE p TEXT; BEGIN "
                       "IF o <> session_user AND NOT EXISTS (SELECT 1 FROM zone_shares s WHERE s.owner = o AND s.zone = z "
                       "AND s.participant = session_user) THEN RETURN; END IF; "
                       "PERFORM pg_notify('cutova_push_' || md5(o), ''); "
                       "FOR p IN SELECT participant FROM zone_shares WHERE owner = o AND zone = z LOOP "
                       "PERFORM pg_notify('cutova_push_' || md5(p), ''); END LOOP; END $$"),
        // Share links: the owner's to make and remove; a participant may look up the links of the
        // zones shared with them, and nobody else any.
        QStringLiteral("CREATE TABLE IF NOT EXISTS share_links (owner TEXT NOT NULL, zone TEXT NOT NULL, "
                       "token TEXT NOT NULL UNIQUE, PRIMARY KEY (owner, zone))"),
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON share_links TO cutova_users"),
        QStringLiteral("ALTER TABLE share_links ENABLE ROW LEVEL SECURITY"),
        QStringLiteral("DROP POLICY IF EXISTS share_links_read ON share_links"),
        QStringLiteral("CREATE POLICY share_links_read ON share_links FOR SELECT USING (owner = current_user OR EXISTS "
                       "(SELECT 1 FROM zone_shares s WHERE s.owner = share_links.owner AND s.zone = share_links.zone "
                       "AND s.participant = current_user))"),
        QStringLiteral("DROP POLICY IF EXISTS share_links_write ON share_links"),
        QStringLiteral("CREATE POLICY share_links_write ON share_links FOR ALL USING (owner = current_user) "
                       "WITH CHECK (owner = current_user)"),
    };
}

} // namespace cutova
