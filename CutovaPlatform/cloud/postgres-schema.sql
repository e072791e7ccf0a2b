-- Cutova's cloud store on a PostgreSQL server. Each person is a login role in the group role
-- "cutova_users"; the server alone decides who reads and writes what:
--   * a zone is its owner's; the owner shares it read-only or read-write with other accounts;
--   * records, assets and tombstones of a zone are read by its owner and participants and written
--     by those allowed to write it; a participant's own presence records are the exception: any
--     participant writes and deletes the ones they made, each named by its project and device,
--     and only they change them; a name is bound to its author, so one account's presence never
--     takes the name of another account's device there;
--   * change numbers, authors and times are drawn here, never taken from a client;
--   * writers of one zone queue behind each other on that zone's row, so nobody can hold up
--     anyone else's zone;
--   * an asset (a record's payload) is stored only by a function that checks it against its
--     digest, and kept while a record of its zone names it: the write that drops the last such
--     record (or, for one no record ever named, the zone's next write) removes it, under the same
--     zone lock that stores new ones;
--   * an account holds a few connections at once, signs in to this database only, and the
--     server ends its sessions left idle (in a transaction or not) and its statements that run on;
--   * nothing an account may call takes a resource of the whole server without bound: the lock
--     functions, large objects and the like are taken from it (see the end of this file);
--   * the users can create nothing (no tables, no temporary tables), and every function runs with
--     a fixed search path over schema-qualified names, so no object of theirs can stand in for one
--     of the store's.
-- Installed (and upgraded in place) by running this file as the server's superuser, in a
-- database of its own: scripts/cloud-setup does so. Safe to run again. It ends with one line per
-- kind of row it removed (or one saying it removed none).

BEGIN;
SET LOCAL client_min_messages = warning;

-- Only the superuser may take the server's own functions away from everyone, and set what an
-- account may not change for itself.
DO $$ BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = CURRENT_USER AND rolsuper) THEN
        RAISE EXCEPTION 'The Cutova cloud is installed by the server''s superuser (the role "postgres", say): only it can keep the accounts from the server''s shared resources'
            USING ERRCODE = '42501';
    END IF;
END $$;
-- What the install removes, counted for its closing lines.
DO $$ DECLARE k TEXT; BEGIN
    FOREACH k IN ARRAY ARRAY['mismatched_payloads', 'unnamed_payloads', 'share_links'] LOOP
        PERFORM pg_catalog.set_config('cutova.removed_' || k, '0', false);
    END LOOP;
END $$;

DO $$ BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = 'cutova_users') THEN
        CREATE ROLE cutova_users NOLOGIN;
    END IF;
END $$;

-- Nobody but the administrator creates objects here, temporary ones included.
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
DO $$ BEGIN
    EXECUTE pg_catalog.format('REVOKE TEMPORARY, CREATE ON DATABASE %I FROM PUBLIC, cutova_users',
                              pg_catalog.current_database());
END $$;

CREATE TABLE IF NOT EXISTS public.meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO public.meta (key, value) VALUES ('store_id', pg_catalog.gen_random_uuid()::text)
    ON CONFLICT (key) DO NOTHING;
CREATE SEQUENCE IF NOT EXISTS public.cutova_change_seq;
CREATE TABLE IF NOT EXISTS public.zones (
    owner TEXT NOT NULL, name TEXT NOT NULL, last_seq BIGINT NOT NULL, deleted BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (owner, name));
CREATE TABLE IF NOT EXISTS public.records (
    owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, record_type TEXT NOT NULL, fields BYTEA NOT NULL,
    version BIGINT NOT NULL, created_at BIGINT NOT NULL, modified_at BIGINT NOT NULL, creator TEXT NOT NULL,
    modifier TEXT NOT NULL, change_seq BIGINT NOT NULL, parent TEXT);
CREATE TABLE IF NOT EXISTS public.tombstones (
    owner TEXT NOT NULL, zone TEXT NOT NULL, name TEXT NOT NULL, record_type TEXT NOT NULL, seq BIGINT NOT NULL,
    PRIMARY KEY (owner, zone, name));
CREATE TABLE IF NOT EXISTS public.assets (
    owner TEXT NOT NULL, zone TEXT NOT NULL, hash TEXT NOT NULL, size BIGINT NOT NULL, data BYTEA NOT NULL,
    PRIMARY KEY (owner, zone, hash), CHECK (size = pg_catalog.octet_length(data)));
CREATE TABLE IF NOT EXISTS public.zone_shares (
    owner TEXT NOT NULL, zone TEXT NOT NULL, participant TEXT NOT NULL,
    permission TEXT NOT NULL CHECK (permission IN ('readOnly', 'readWrite')), PRIMARY KEY (owner, zone, participant));
CREATE TABLE IF NOT EXISTS public.subscriptions (
    owner TEXT NOT NULL, scope TEXT NOT NULL, id TEXT NOT NULL, content_available BIGINT NOT NULL,
    PRIMARY KEY (owner, scope, id));
CREATE TABLE IF NOT EXISTS public.share_links (
    owner TEXT NOT NULL, zone TEXT NOT NULL, token TEXT NOT NULL UNIQUE, PRIMARY KEY (owner, zone));
-- One row for each account writing presences in a zone: its new presences there queue on it.
CREATE TABLE IF NOT EXISTS public.presence_turns (
    owner TEXT NOT NULL, zone TEXT NOT NULL, author TEXT NOT NULL, PRIMARY KEY (owner, zone, author));
-- Each account's channel for the wake-ups of its zones and of those shared with it: a name drawn
-- at random when the account first listens, which it alone reads (through cutova_push_channel),
-- so no other account can listen for when its projects change.
CREATE TABLE IF NOT EXISTS public.push_channels (
    account TEXT PRIMARY KEY, channel TEXT NOT NULL UNIQUE CHECK (channel ~ '^cutova_push_[0-9a-f]{32}$'));

-- An account's session holding one of the tables (a transaction left open, deliberately or by a
-- client that hung) would hold this install up, and every writer queued behind it: sessions of
-- the accounts that hold them are ended and the tables locked before anything changes (their
-- editors connect again by themselves). An installer not allowed to end them waits for them.
DO $$
DECLARE
    store_tables REGCLASS[] := ARRAY['public.meta', 'public.zones', 'public.records', 'public.tombstones', 'public.assets',
                                     'public.zone_shares', 'public.subscriptions', 'public.share_links']::regclass[];
    may_end BOOLEAN := true;
BEGIN
    FOR attempt IN 1..300 LOOP
        BEGIN
            LOCK TABLE public.meta, public.zones, public.records, public.tombstones, public.assets, public.zone_shares,
                public.subscriptions, public.share_links IN ACCESS EXCLUSIVE MODE NOWAIT;
            RETURN;
        EXCEPTION WHEN lock_not_available THEN
            NULL;
        END;
        EXIT WHEN NOT may_end;
        BEGIN
            PERFORM pg_catalog.pg_terminate_backend(a.pid)
            FROM pg_catalog.pg_stat_activity a JOIN pg_catalog.pg_roles r ON r.oid = a.usesysid
            WHERE a.pid <> pg_catalog.pg_backend_pid() AND a.datname = pg_catalog.current_database() AND NOT r.rolsuper
              AND EXISTS (SELECT 1 FROM pg_catalog.pg_locks l WHERE l.pid = a.pid AND l.granted AND l.relation = ANY (store_tables))
              AND EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles g ON g.oid = m.roleid
                          WHERE m.member = r.oid AND g.rolname = 'cutova_users');
        EXCEPTION WHEN insufficient_privilege THEN
            may_end := false;
        END;
        PERFORM pg_catalog.pg_sleep(0.05);
    END LOOP;
    LOCK TABLE public.meta, public.zones, public.records, public.tombstones, public.assets, public.zone_shares,
        public.subscriptions, public.share_links IN ACCESS EXCLUSIVE MODE;
END $$;

-- Where this store lives: the cluster (its system identifier, where the installer may read it) and
-- the database in it. A dump restored elsewhere, a copy made from the database as a template, or a
-- dump restored over a dropped one lives somewhere else, and holds the original's store id and an
-- older change counter. There the store gets an id of its own, so a device's change token from the
-- original is refused and the device fetches what it holds again, and its change numbers (which
-- are also the records' versions) move on to the clock in microseconds: a counter that takes one
-- for each write never catches up with it, so no number the original issued, before the dump or
-- after it, is issued again.
DO $$
DECLARE
    here_db TEXT := (SELECT d.oid::text FROM pg_catalog.pg_database d WHERE d.datname = pg_catalog.current_database());
    here_cluster TEXT;
    stored TEXT;
    moved BOOLEAN;
BEGIN
    BEGIN
        SELECT c.system_identifier::text INTO here_cluster FROM pg_catalog.pg_control_system() c;
    EXCEPTION WHEN insufficient_privilege THEN
        here_cluster := NULL;
    END;
    SELECT m.value INTO stored FROM public.meta m WHERE m.key = 'store_home';
    IF stored IS NULL THEN
        -- Installed here first, or by a version that did not note where.
        INSERT INTO public.meta (key, value) VALUES ('store_home', COALESCE(here_cluster, '') || '/' || here_db);
        RETURN;
    END IF;
    -- A part the installer could not read, now or then, is not compared.
    moved := pg_catalog.split_part(stored, '/', 2) <> here_db
             OR (here_cluster IS NOT NULL AND pg_catalog.split_part(stored, '/', 1) NOT IN ('', here_cluster));
    IF moved THEN
        UPDATE public.meta SET value = pg_catalog.gen_random_uuid()::text WHERE key = 'store_id';
        PERFORM pg_catalog.setval('public.cutova_change_seq', GREATEST(
            (SELECT s.last_value FROM public.cutova_change_seq s),
            (SELECT COALESCE(max(z.last_seq), 0) FROM public.zones z),
            (pg_catalog.date_part('epoch', pg_catalog.clock_timestamp()) * 1000000)::bigint));
    END IF;
    IF moved OR (here_cluster IS NOT NULL AND pg_catalog.split_part(stored, '/', 1) = '') THEN
        UPDATE public.meta SET value = COALESCE(here_cluster, '') || '/' || here_db WHERE key = 'store_home';
    END IF;
END $$;

CREATE INDEX IF NOT EXISTS records_by_change ON public.records (owner, zone, change_seq);
CREATE INDEX IF NOT EXISTS records_by_parent ON public.records (owner, zone, parent);
-- A record is named once in its zone, a presence record once for each account: a presence is its
-- author's, so another account's presence under a device's name never keeps that device from
-- showing itself. A presence and a record of another type never share a name (the record trigger
-- refuses the second).
CREATE UNIQUE INDEX IF NOT EXISTS records_named ON public.records (owner, zone, name)
    WHERE record_type <> 'CutovaPresence';
CREATE UNIQUE INDEX IF NOT EXISTS records_presence_named ON public.records (owner, zone, name, creator)
    WHERE record_type = 'CutovaPresence';
CREATE INDEX IF NOT EXISTS records_by_name ON public.records (owner, zone, name);
ALTER TABLE public.records DROP CONSTRAINT IF EXISTS records_pkey;

-- Bounds on everything a client sends: names, the fields of a record (1 MiB) and an asset (50 MiB,
-- the editor's own limit). Rows stored before the bounds existed are left as they are.
ALTER TABLE public.zones DROP CONSTRAINT IF EXISTS zones_bounds;
ALTER TABLE public.zones ADD CONSTRAINT zones_bounds
    CHECK (pg_catalog.octet_length(owner) <= 63 AND pg_catalog.octet_length(name) BETWEEN 1 AND 255) NOT VALID;
ALTER TABLE public.records DROP CONSTRAINT IF EXISTS records_bounds;
ALTER TABLE public.records ADD CONSTRAINT records_bounds
    CHECK (pg_catalog.octet_length(name) BETWEEN 1 AND 255 AND pg_catalog.octet_length(record_type) BETWEEN 1 AND 64
           AND pg_catalog.octet_length(fields) <= 1048576 AND pg_catalog.octet_length(COALESCE(parent, '')) <= 255) NOT VALID;
ALTER TABLE public.assets DROP CONSTRAINT IF EXISTS assets_bounds;
ALTER TABLE public.assets ADD CONSTRAINT assets_bounds
    CHECK (size <= 52428800 AND pg_catalog.octet_length(hash) = 64) NOT VALID;
ALTER TABLE public.subscriptions DROP CONSTRAINT IF EXISTS subscriptions_bounds;
ALTER TABLE public.subscriptions ADD CONSTRAINT subscriptions_bounds
    CHECK (scope IN ('private', 'shared') AND pg_catalog.octet_length(id) BETWEEN 1 AND 255) NOT VALID;
ALTER TABLE public.share_links DROP CONSTRAINT IF EXISTS share_links_bounds;
ALTER TABLE public.share_links ADD CONSTRAINT share_links_bounds
    CHECK (token ~ '^[A-Za-z0-9_-]{16,64}$') NOT VALID;

-- What earlier versions of this file installed and this one no longer has.
DROP POLICY IF EXISTS zones_participant_bump ON public.zones;
DROP POLICY IF EXISTS zones_delete ON public.zones;
DROP POLICY IF EXISTS shares_write ON public.zone_shares;
DROP POLICY IF EXISTS share_links_write ON public.share_links;
DROP POLICY IF EXISTS tombstones_participant_insert ON public.tombstones;
DROP POLICY IF EXISTS tombstones_participant_update ON public.tombstones;
DROP POLICY IF EXISTS records_participant_insert ON public.records;
DROP POLICY IF EXISTS records_participant_update ON public.records;
DROP POLICY IF EXISTS records_participant_delete ON public.records;
DROP TRIGGER IF EXISTS zones_guard ON public.zones;
DROP FUNCTION IF EXISTS public.cutova_zone_guard();
DROP FUNCTION IF EXISTS public.cutova_notify_zone(TEXT, TEXT);
DO $$ DECLARE t TEXT; BEGIN
    FOREACH t IN ARRAY ARRAY['records', 'tombstones', 'assets'] LOOP
        EXECUTE pg_catalog.format('DROP POLICY IF EXISTS %I ON public.%I', t || '_update', t);
        EXECUTE pg_catalog.format('DROP POLICY IF EXISTS %I ON public.%I', t || '_delete', t);
        EXECUTE pg_catalog.format('DROP POLICY IF EXISTS %I ON public.%I', t || '_insert', t);
    END LOOP;
END $$;

-- Who may read and write a zone: its owner, and the accounts it is shared with at their
-- permission. The account is the one signed in (a SET ROLE changes nothing).
CREATE OR REPLACE FUNCTION public.cutova_can_read(o TEXT, z TEXT) RETURNS BOOLEAN
    LANGUAGE sql STABLE SET search_path = pg_catalog, public, pg_temp AS
$$ SELECT o = SESSION_USER OR EXISTS (SELECT 1 FROM public.zone_shares s
       WHERE s.owner = o AND s.zone = z AND s.participant = SESSION_USER) $$;
CREATE OR REPLACE FUNCTION public.cutova_can_write(o TEXT, z TEXT) RETURNS BOOLEAN
    LANGUAGE sql STABLE SET search_path = pg_catalog, public, pg_temp AS
$$ SELECT o = SESSION_USER OR EXISTS (SELECT 1 FROM public.zone_shares s
       WHERE s.owner = o AND s.zone = z AND s.participant = SESSION_USER AND s.permission = 'readWrite') $$;

-- The server's clock in milliseconds since 1970.
CREATE OR REPLACE FUNCTION public.cutova_now_ms() RETURNS BIGINT
    LANGUAGE sql VOLATILE SET search_path = pg_catalog, public, pg_temp AS
$$ SELECT (pg_catalog.date_part('epoch', pg_catalog.clock_timestamp()) * 1000)::bigint $$;

-- A zone's writers queue on its row. No writer waits long behind a participant: a transaction of
-- a participant other than the writer that has held the row for more than two seconds (left
-- open, or kept busy on purpose; the editor's own writes take a moment) is ended, and the writer
-- takes the row. The owner's own transactions are hers to keep: a participant waits for them
-- (up to his lock timeout), as does an account behind its own other session. Locks the row
-- whether or not the zone is deleted; true when it is there and not deleted. Called as the
-- store, by its functions.
CREATE OR REPLACE FUNCTION public.cutova_lock_zone(o TEXT, z TEXT) RETURNS BOOLEAN
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
    live BOOLEAN;
    locker XID;
    holder INTEGER;
    holder_account TEXT;
    held_since TIMESTAMPTZ;
BEGIN
    FOR attempt IN 1..100 LOOP
        -- Taken at once, or passed over while another transaction holds it (no error, so no
        -- subtransaction for each record written).
        SELECT zz.deleted = 0 INTO live FROM public.zones zz WHERE zz.owner = o AND zz.name = z FOR UPDATE SKIP LOCKED;
        IF FOUND THEN RETURN COALESCE(live, false); END IF;
        SELECT zz.xmax INTO locker FROM public.zones zz WHERE zz.owner = o AND zz.name = z;
        IF NOT FOUND THEN RETURN false; END IF;
        SELECT a.pid, a.usename, a.xact_start INTO holder, holder_account, held_since
            FROM pg_catalog.pg_locks l JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid
            JOIN pg_catalog.pg_roles r ON r.oid = a.usesysid
            WHERE l.locktype = 'transactionid' AND l.mode = 'ExclusiveLock' AND l.granted AND l.transactionid = locker
              AND NOT r.rolsuper;
        -- The owner's transaction, the writer's own other session, or the administrator's (or one
        -- that has just ended): waited for in the queue below.
        EXIT WHEN NOT FOUND OR holder_account = o OR holder_account = SESSION_USER;
        IF held_since < pg_catalog.clock_timestamp() - INTERVAL '2 seconds' THEN
            PERFORM pg_catalog.pg_terminate_backend(holder, 1000);
        END IF;
        PERFORM pg_catalog.pg_sleep(0.05);
    END LOOP;
    SELECT zz.deleted = 0 INTO live FROM public.zones zz WHERE zz.owner = o AND zz.name = z FOR UPDATE;
    RETURN COALESCE(live, false);
END $$;

-- Every change of a zone row draws its change number and marks the owner and the participants to
-- be woken; a zone that gets deleted takes its contents and shares along. The wake-ups are sent
-- by cutova_send_notices, after the write has committed and in a transaction of their own: the
-- server's notification queue is shared by everyone (anyone may fill it), and a notice sent
-- inside the write would make the write fail with the queue full.
CREATE OR REPLACE FUNCTION public.cutova_zones_before() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
    IF TG_OP = 'UPDATE' AND (NEW.owner <> OLD.owner OR NEW.name <> OLD.name) THEN
        RAISE EXCEPTION 'A zone keeps its owner and name' USING ERRCODE = '42501';
    END IF;
    NEW.last_seq := pg_catalog.nextval('public.cutova_change_seq');
    NEW.deleted := CASE WHEN NEW.deleted <> 0 THEN 1 ELSE 0 END;
    RETURN NEW;
END $$;
CREATE OR REPLACE FUNCTION public.cutova_zones_after() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
    PERFORM public.cutova_end_stuck_sessions();
    -- The session's own list of channels to wake, kept by the server (a rolled-back write's
    -- entries go with it).
    PERFORM pg_catalog.set_config('cutova.pending_notices', pg_catalog.array_to_string(ARRAY(
        SELECT DISTINCT c FROM pg_catalog.unnest(pg_catalog.string_to_array(
                   COALESCE(pg_catalog.current_setting('cutova.pending_notices', true), ''), ',')
               || ARRAY(SELECT p.channel FROM public.push_channels p
                        WHERE p.account = NEW.owner OR p.account IN (SELECT s.participant FROM public.zone_shares s
                                                                     WHERE s.owner = NEW.owner AND s.zone = NEW.name))) c
        WHERE c <> ''), ','), false);
    IF TG_OP = 'UPDATE' AND NEW.deleted <> 0 AND OLD.deleted = 0 THEN
        DELETE FROM public.records WHERE owner = NEW.owner AND zone = NEW.name;
        DELETE FROM public.tombstones WHERE owner = NEW.owner AND zone = NEW.name;
        DELETE FROM public.assets WHERE owner = NEW.owner AND zone = NEW.name;
        DELETE FROM public.zone_shares WHERE owner = NEW.owner AND zone = NEW.name;
        DELETE FROM public.share_links WHERE owner = NEW.owner AND zone = NEW.name;
        -- A presence still being written keeps its turn row (and waits for nobody).
        DELETE FROM public.presence_turns WHERE ctid IN (SELECT t.ctid FROM public.presence_turns t
            WHERE t.owner = NEW.owner AND t.zone = NEW.name FOR UPDATE SKIP LOCKED);
    END IF;
    RETURN NULL;
END $$;
-- Wakes the watchers of the zones this session changed, once its writes have committed: the
-- editor calls it after each write, as a statement of its own, and a full notification queue
-- fails only this call (the watchers look for changes on their own now and then all the same).
-- Only the store's channels are woken. Returns how many it woke.
CREATE OR REPLACE FUNCTION public.cutova_send_notices() RETURNS INTEGER
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
    c TEXT;
    n INTEGER := 0;
BEGIN
    FOR c IN SELECT DISTINCT e FROM pg_catalog.unnest(pg_catalog.string_to_array(
                 COALESCE(pg_catalog.current_setting('cutova.pending_notices', true), ''), ',')) e
             WHERE e ~ '^cutova_push_[0-9a-f]{32}$' LOOP
        PERFORM pg_catalog.pg_notify(c, '');
        n := n + 1;
    END LOOP;
    PERFORM pg_catalog.set_config('cutova.pending_notices', '', false);
    RETURN n;
END $$;
DROP TRIGGER IF EXISTS zones_before ON public.zones;
CREATE TRIGGER zones_before BEFORE INSERT OR UPDATE ON public.zones
    FOR EACH ROW EXECUTE FUNCTION public.cutova_zones_before();
DROP TRIGGER IF EXISTS zones_after ON public.zones;
CREATE TRIGGER zones_after AFTER INSERT OR UPDATE ON public.zones
    FOR EACH ROW EXECUTE FUNCTION public.cutova_zones_after();

-- A record as the server stores it: permission checked before anything is locked, then (except
-- for presence, which nobody waits for) the zone's row locked so the zone's changes commit in the
-- order of their numbers; number, version, author and times are the server's. A text value holds
-- at most 32 KiB.
--
-- A presence record is named by its project and the device it announces ("<project>_<device>",
-- as its "project" and "deviceID" fields say), so one device of an account has one presence in a
-- project and its name is never one of the project's other records; the name is the author's own
-- (another account's presence of the same name is another record); it names its author as the
-- signed-in account,
-- its heartbeat is never later than the server's clock allows, its id lists are cut to 32 KiB (at
-- an id's end), its other values hold 256 bytes each and all of it 80 KiB. An account keeps the presences of at most
-- four devices in a project: a fifth device's presence takes the place of the one heard from least
-- recently.
CREATE OR REPLACE FUNCTION public.cutova_records_before() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
    presence BOOLEAN := NEW.record_type = 'CutovaPresence';
    now_ms BIGINT := public.cutova_now_ms();
    f JSONB;
    k TEXT;
    v JSONB;
    s TEXT;
    beat BIGINT;
BEGIN
    IF NOT (public.cutova_can_write(NEW.owner, NEW.zone) OR (presence AND public.cutova_can_read(NEW.owner, NEW.zone))) THEN
        RAISE EXCEPTION 'You do not have permission to change the zone "%"', NEW.zone USING ERRCODE = '42501';
    END IF;
    BEGIN
        f := pg_catalog.convert_from(NEW.fields, 'UTF8')::jsonb;
    EXCEPTION WHEN OTHERS THEN
        RAISE EXCEPTION 'The fields of a record must be a JSON object' USING ERRCODE = '22023';
    END;
    IF pg_catalog.jsonb_typeof(f) <> 'object' THEN
        RAISE EXCEPTION 'The fields of a record must be a JSON object' USING ERRCODE = '22023';
    END IF;
    IF presence THEN
        FOREACH k IN ARRAY ARRAY['selectedClipIDs', 'lockedTrackIDs'] LOOP
            s := f -> k ->> 's';
            CONTINUE WHEN s IS NULL OR pg_catalog.octet_length(s) <= 32768;
            s := pg_catalog.left(s, 32768);
            IF pg_catalog.octet_length(s) > 32768 THEN s := pg_catalog.left(s, 8192); END IF;
            s := pg_catalog.regexp_replace(s, ',[^,]*$', '');
            f := pg_catalog.jsonb_set(f, ARRAY[k, 's'], pg_catalog.to_jsonb(s));
        END LOOP;
        FOR k, v IN SELECT e.key, e.value FROM pg_catalog.jsonb_each(f) e LOOP
            IF pg_catalog.octet_length(v::text) > 256 AND (k NOT IN ('selectedClipIDs', 'lockedTrackIDs')
                                                           OR pg_catalog.octet_length(v::text) > 32800) THEN
                RAISE EXCEPTION 'The presence field "%" is too long', k USING ERRCODE = '22001';
            END IF;
        END LOOP;
        s := f -> 'deviceID' ->> 's';
        IF s IS NULL OR s !~ '^[A-Za-z0-9._-]{1,64}$' OR (f -> 'project' -> 'r' ->> 'n') IS NULL
           OR NEW.name <> (f -> 'project' -> 'r' ->> 'n') || '_' || s THEN
            RAISE EXCEPTION 'A presence record is named by its project and its device: "<project>_<device>"' USING ERRCODE = '22023';
        END IF;
        IF TG_OP = 'UPDATE' AND OLD.record_type <> 'CutovaPresence' THEN
            RAISE EXCEPTION 'A record does not become a presence record' USING ERRCODE = '22023';
        END IF;
        IF TG_OP = 'INSERT' AND EXISTS (SELECT 1 FROM public.records r WHERE r.owner = NEW.owner AND r.zone = NEW.zone
                                        AND r.name = NEW.name AND r.record_type <> 'CutovaPresence') THEN
            RAISE EXCEPTION 'A record named "%" is there already', NEW.name USING ERRCODE = '23505';
        END IF;
        -- A heartbeat may run ahead of the server's clock by a minute of clock skew, no more.
        BEGIN
            beat := LEAST((f -> 'lastHeartbeat' ->> 't')::bigint, now_ms + 60000);
        EXCEPTION WHEN OTHERS THEN
            beat := NULL;
        END;
        f := f || pg_catalog.jsonb_build_object('userName', pg_catalog.jsonb_build_object('s', SESSION_USER::text),
                                                'lastHeartbeat', pg_catalog.jsonb_build_object('t', COALESCE(beat, now_ms)::text));
        NEW.fields := pg_catalog.convert_to(f::text, 'UTF8');
        IF pg_catalog.octet_length(NEW.fields) > 81920 THEN
            RAISE EXCEPTION 'A presence record holds at most 80 KiB of fields' USING ERRCODE = '54000';
        END IF;
        IF TG_OP = 'INSERT' THEN
            PERFORM public.cutova_make_room_for_presence(NEW.owner, NEW.zone);
        END IF;
    ELSE
        IF TG_OP = 'UPDATE' AND OLD.record_type = 'CutovaPresence' THEN
            RAISE EXCEPTION 'A presence record stays one' USING ERRCODE = '22023';
        END IF;
        FOR k, v IN SELECT e.key, e.value FROM pg_catalog.jsonb_each(f) e LOOP
            IF pg_catalog.octet_length(v ->> 's') > 32768 THEN
                RAISE EXCEPTION 'The field "%" holds more than 32768 bytes of text', k USING ERRCODE = '22001';
            END IF;
        END LOOP;
        IF NOT public.cutova_lock_zone(NEW.owner, NEW.zone) THEN
            RAISE EXCEPTION 'The zone "%" does not exist', NEW.zone USING ERRCODE = 'P0002';
        END IF;
        IF TG_OP = 'INSERT' AND EXISTS (SELECT 1 FROM public.records r WHERE r.owner = NEW.owner AND r.zone = NEW.zone
                                        AND r.name = NEW.name AND r.record_type = 'CutovaPresence') THEN
            RAISE EXCEPTION 'A record named "%" is there already', NEW.name USING ERRCODE = '23505';
        END IF;
    END IF;
    NEW.change_seq := pg_catalog.nextval('public.cutova_change_seq');
    NEW.modifier := SESSION_USER;
    NEW.modified_at := now_ms;
    -- The version is the write's change number: it never repeats for a name, not even across the
    -- record's deletion and making again, so a save naming an earlier incarnation's version is
    -- refused. (The sequence is past every version stored before versions were taken from it.)
    IF TG_OP = 'INSERT' THEN
        NEW.creator := SESSION_USER;
        NEW.created_at := now_ms;
        NEW.version := NEW.change_seq;
    ELSE
        NEW.creator := OLD.creator;
        NEW.created_at := OLD.created_at;
        NEW.version := GREATEST(NEW.change_seq, OLD.version + 1);
    END IF;
    RETURN NEW;
END $$;
CREATE OR REPLACE FUNCTION public.cutova_records_after() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
    -- A record made again ends its own deletion; a tombstone of another type stays.
    IF TG_OP = 'INSERT' THEN
        DELETE FROM public.tombstones WHERE owner = NEW.owner AND zone = NEW.zone AND name = NEW.name
            AND record_type = NEW.record_type;
    END IF;
    IF NEW.record_type <> 'CutovaPresence' THEN
        UPDATE public.zones SET last_seq = 0 WHERE owner = NEW.owner AND name = NEW.zone;
    END IF;
    RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS records_before ON public.records;
CREATE TRIGGER records_before BEFORE INSERT OR UPDATE ON public.records
    FOR EACH ROW EXECUTE FUNCTION public.cutova_records_before();
DROP TRIGGER IF EXISTS records_after ON public.records;
CREATE TRIGGER records_after AFTER INSERT OR UPDATE ON public.records
    FOR EACH ROW EXECUTE FUNCTION public.cutova_records_after();

-- Payloads are kept while a record of their zone names them: every write of a record other than a
-- presence removes the zone's payloads no record names (those the old version named, and those
-- stored for a record that never came). It runs inside the write, which holds the zone's lock
-- (taken before the write, above or in cutova_delete_record, and by cutova_store_asset), so a
-- payload stored for a record of a write not yet committed is never taken, and a write stores
-- each record's payloads just before the record. Only writes the row rules let through reach it,
-- so nobody removes payloads of a zone they cannot write.
CREATE OR REPLACE FUNCTION public.cutova_records_assets_after() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
    o TEXT;
    z TEXT;
BEGIN
    IF TG_OP = 'DELETE' THEN
        o := OLD.owner; z := OLD.zone;
        IF OLD.record_type = 'CutovaPresence' THEN RETURN NULL; END IF;
    ELSE
        o := NEW.owner; z := NEW.zone;
        IF NEW.record_type = 'CutovaPresence' AND (TG_OP = 'INSERT' OR OLD.record_type = 'CutovaPresence') THEN
            RETURN NULL;
        END IF;
    END IF;
    -- A zone being deleted takes all its payloads along at once.
    IF EXISTS (SELECT 1 FROM public.zones zz WHERE zz.owner = o AND zz.name = z AND zz.deleted <> 0) THEN
        RETURN NULL;
    END IF;
    DELETE FROM public.assets a WHERE a.owner = o AND a.zone = z
        AND NOT EXISTS (SELECT 1 FROM public.records r WHERE r.owner = o AND r.zone = z
                        AND pg_catalog.position(r.fields, pg_catalog.convert_to(a.hash, 'UTF8')) > 0);
    RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS records_assets_after ON public.records;
CREATE TRIGGER records_assets_after AFTER INSERT OR UPDATE OR DELETE ON public.records
    FOR EACH ROW EXECUTE FUNCTION public.cutova_records_assets_after();

-- Storing a payload for a record about to be written: by a writer of the zone, under the zone's
-- lock (so no write dropping the last record that names the same payload can remove it before
-- this one commits), and only under the digest of its own bytes.
CREATE OR REPLACE FUNCTION public.cutova_store_asset(o TEXT, z TEXT, h TEXT, d BYTEA) RETURNS VOID
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
    IF NOT public.cutova_can_write(o, z) THEN
        RAISE EXCEPTION 'You do not have permission to change the zone "%"', z USING ERRCODE = '42501';
    END IF;
    IF h IS NULL OR d IS NULL OR pg_catalog.encode(pg_catalog.sha256(d), 'hex') <> h THEN
        RAISE EXCEPTION 'A payload is stored under the digest of its bytes' USING ERRCODE = '22023';
    END IF;
    IF NOT public.cutova_lock_zone(o, z) THEN
        RAISE EXCEPTION 'The zone "%" does not exist', z USING ERRCODE = 'P0002';
    END IF;
    -- Bytes stored under the digest before it was checked give way to the checked ones.
    INSERT INTO public.assets (owner, zone, hash, size, data) VALUES (o, z, h, pg_catalog.octet_length(d), d)
        ON CONFLICT (owner, zone, hash) DO UPDATE SET data = EXCLUDED.data, size = EXCLUDED.size
        WHERE public.assets.data <> EXCLUDED.data;
END $$;

-- Rows that earlier versions let a writer store without the check may hold bytes that are not
-- those of their digest: they are dropped, once (nothing but the function above stores payloads
-- now). A device uploading the record again stores the real bytes.
DO $$ DECLARE n BIGINT; BEGIN
    IF NOT EXISTS (SELECT 1 FROM public.meta WHERE key = 'assets_checked') THEN
        DELETE FROM public.assets WHERE pg_catalog.encode(pg_catalog.sha256(data), 'hex') <> hash;
        GET DIAGNOSTICS n = ROW_COUNT;
        PERFORM pg_catalog.set_config('cutova.removed_mismatched_payloads', n::text, false);
        INSERT INTO public.meta (key, value) VALUES ('assets_checked', '1');
    END IF;
END $$;

-- Share links of zones that are not there (written before a link needed its owner's zone), and
-- payloads no record names, left by versions of this store that kept every payload.
DO $$ DECLARE n BIGINT; BEGIN
    DELETE FROM public.share_links l WHERE NOT EXISTS (
        SELECT 1 FROM public.zones z WHERE z.owner = l.owner AND z.name = l.zone AND z.deleted = 0);
    GET DIAGNOSTICS n = ROW_COUNT;
    PERFORM pg_catalog.set_config('cutova.removed_share_links', n::text, false);
    DELETE FROM public.assets a WHERE NOT EXISTS (
        SELECT 1 FROM public.records r WHERE r.owner = a.owner AND r.zone = a.zone
        AND pg_catalog.position(r.fields, pg_catalog.convert_to(a.hash, 'UTF8')) > 0);
    GET DIAGNOSTICS n = ROW_COUNT;
    PERFORM pg_catalog.set_config('cutova.removed_unnamed_payloads', n::text, false);
END $$;

-- The tombstone a deletion leaves for the other devices. A presence's never takes the place of
-- the tombstone of another type of record under the same name.
CREATE OR REPLACE FUNCTION public.cutova_leave_tombstone(o TEXT, z TEXT, n TEXT, t TEXT) RETURNS VOID
    LANGUAGE sql SET search_path = pg_catalog, public, pg_temp AS $$
    INSERT INTO public.tombstones (owner, zone, name, record_type, seq)
        VALUES (o, z, n, t, pg_catalog.nextval('public.cutova_change_seq'))
        ON CONFLICT (owner, zone, name) DO UPDATE SET record_type = EXCLUDED.record_type, seq = EXCLUDED.seq
        WHERE EXCLUDED.record_type <> 'CutovaPresence' OR public.tombstones.record_type = 'CutovaPresence' $$;

-- Room for one more presence of the signed-in account in a zone: it keeps those of at most four
-- devices, and the ones heard from least recently go. Called by the record trigger as the store.
CREATE OR REPLACE FUNCTION public.cutova_make_room_for_presence(o TEXT, z TEXT) RETURNS VOID
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
    n TEXT;
BEGIN
    -- One account's new presences in a zone take turns, so none slips past the count: they queue
    -- on a row of their own, which nothing else locks (not the zone, not the share: a presence
    -- left uncommitted then holds up no write and no removal of the share). A row lock takes no
    -- room in the server's lock table, however many zones one transaction writes presences in.
    INSERT INTO public.presence_turns (owner, zone, author) VALUES (o, z, SESSION_USER) ON CONFLICT DO NOTHING;
    PERFORM 1 FROM public.presence_turns WHERE owner = o AND zone = z AND author = SESSION_USER FOR UPDATE;
    FOR n IN SELECT r.name FROM public.records r WHERE r.owner = o AND r.zone = z AND r.record_type = 'CutovaPresence'
             AND r.creator = SESSION_USER ORDER BY r.change_seq DESC OFFSET 3 LOOP
        DELETE FROM public.records WHERE owner = o AND zone = z AND name = n AND record_type = 'CutovaPresence'
            AND creator = SESSION_USER;
        PERFORM public.cutova_leave_tombstone(o, z, n, 'CutovaPresence');
    END LOOP;
END $$;

-- Deleting a record: by a writer of its zone, or a presence record by its author. The caller's own
-- presence of the name goes if there is one; else the record of another type, or (for a writer)
-- the other accounts' presences of the name. Leaves the tombstone the other devices learn of the
-- deletion from. Returns the deleted record's type, or nothing when the caller sees no such record.
CREATE OR REPLACE FUNCTION public.cutova_delete_record(o TEXT, z TEXT, n TEXT) RETURNS TEXT
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
    t TEXT;
    c TEXT;
    own BOOLEAN;
BEGIN
    IF NOT public.cutova_can_read(o, z) THEN RETURN NULL; END IF;
    SELECT r.record_type, r.creator INTO t, c FROM public.records r WHERE r.owner = o AND r.zone = z AND r.name = n
        ORDER BY (r.record_type = 'CutovaPresence' AND r.creator = SESSION_USER) DESC, r.record_type = 'CutovaPresence'
        LIMIT 1;
    IF NOT FOUND THEN RETURN NULL; END IF;
    own := t = 'CutovaPresence' AND c = SESSION_USER;
    IF NOT (own OR public.cutova_can_write(o, z)) THEN
        RAISE EXCEPTION 'You do not have permission to delete "%"', n USING ERRCODE = '42501';
    END IF;
    IF t <> 'CutovaPresence' THEN
        PERFORM public.cutova_lock_zone(o, z);
    END IF;
    DELETE FROM public.records WHERE owner = o AND zone = z AND name = n
        AND (record_type = 'CutovaPresence') = (t = 'CutovaPresence') AND (NOT own OR creator = SESSION_USER);
    PERFORM public.cutova_leave_tombstone(o, z, n, t);
    IF t <> 'CutovaPresence' THEN
        UPDATE public.zones SET last_seq = 0 WHERE owner = o AND name = z;
    END IF;
    RETURN t;
END $$;

-- An account of the cloud: a login role made a member of the group (a superuser, who passes
-- every membership test, is none unless made one, and then still is not: it is the server's).
CREATE OR REPLACE FUNCTION public.cutova_is_account(p TEXT) RETURNS BOOLEAN
    LANGUAGE sql STABLE SET search_path = pg_catalog, public, pg_temp AS
$$ SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_roles r JOIN pg_catalog.pg_auth_members m ON m.member = r.oid
                  JOIN pg_catalog.pg_roles g ON g.oid = m.roleid
                  WHERE r.rolname = p AND g.rolname = 'cutova_users' AND r.rolcanlogin AND NOT r.rolsuper) $$;

-- What an account of the cloud gets: a few connections at once (an editor keeps two: one for its
-- calls, one listening for changes); sessions that end when left idle, in a transaction after
-- 30 s and outside one after 15 minutes (an editor signs in again by itself), so nobody holds the
-- tables, the zones they write or a connection slot by leaving a session open; at most 1 GB of
-- temporary files per session, which only the superuser may change; and this database alone: in
-- every other database of the cluster its sign-in fails, as the server cannot load the library
-- named there, so none of the cluster's shared resources an account could take in a database
-- the install never saw (advisory locks, temporary tables, large objects) is within its reach.
-- The timeouts are the account's defaults, which it may lift for its own sessions:
-- cutova_end_stuck_sessions below ends such sessions all the same. A connection limit the
-- administrator set already is kept. Run by scripts/cloud-setup for each account it adds, and by
-- this file for those there are.
CREATE OR REPLACE FUNCTION public.cutova_configure_account(p TEXT) RETURNS VOID
    LANGUAGE plpgsql SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles r WHERE r.rolname = p AND r.rolconnlimit = -1) THEN
        EXECUTE pg_catalog.format('ALTER ROLE %I CONNECTION LIMIT 6', p);
    END IF;
    EXECUTE pg_catalog.format('ALTER ROLE %I IN DATABASE %I SET idle_in_transaction_session_timeout = %L',
                              p, pg_catalog.current_database(), '30s');
    EXECUTE pg_catalog.format('ALTER ROLE %I IN DATABASE %I SET idle_session_timeout = %L',
                              p, pg_catalog.current_database(), '15min');
    EXECUTE pg_catalog.format('ALTER ROLE %I SET temp_file_limit = %L', p, '1GB');
    EXECUTE pg_catalog.format('ALTER ROLE %I SET session_preload_libraries = %L', p,
                              'cutova-accounts-sign-in-to-the-cloud-database-only');
    EXECUTE pg_catalog.format('ALTER ROLE %I IN DATABASE %I SET session_preload_libraries = %L',
                              p, pg_catalog.current_database(), 'plpgsql');
END $$;
REVOKE ALL ON FUNCTION public.cutova_configure_account(TEXT) FROM PUBLIC;
-- The install brings the accounts made so (their sign-in already kept to the cloud's database) up
-- to date, and gives the database they are in now their sign-in, so a copy of the cloud's database
-- (restored from a dump, or made from it as a template) works for them once the install has run
-- in it. A role made a member of "cutova_users" some other way, an administrator's own say, may
-- use other databases of the cluster: it is left as it is, and named in the install's closing
-- lines, rather than locked out of them.
DO $$ DECLARE p TEXT; left_alone TEXT[] := '{}'; BEGIN
    FOR p IN SELECT r.rolname FROM pg_catalog.pg_roles r WHERE public.cutova_is_account(r.rolname) ORDER BY r.rolname LOOP
        IF EXISTS (SELECT 1 FROM pg_catalog.pg_db_role_setting s JOIN pg_catalog.pg_roles r ON r.oid = s.setrole
                   CROSS JOIN pg_catalog.unnest(s.setconfig) c
                   WHERE r.rolname = p AND s.setdatabase = 0
                     AND c LIKE 'session_preload_libraries=%cutova-accounts-sign-in-to-the-cloud-database-only%') THEN
            PERFORM public.cutova_configure_account(p);
        ELSE
            left_alone := left_alone || p;
        END IF;
    END LOOP;
    PERFORM pg_catalog.set_config('cutova.left_alone', pg_catalog.array_to_string(left_alone, ', '), false);
    PERFORM pg_catalog.set_config('cutova.left_alone_count', pg_catalog.cardinality(left_alone)::text, false);
END $$;

-- Sessions of the accounts that lifted their own timeouts, or found a way around them, are ended
-- here, but only those that hold others back: a transaction left idle for 2 minutes, a statement
-- running for 5 (the editor gives up on its own after 30 s) other than one whose client is slow to
-- take or send its data, a session idle for an hour, a session others have waited behind for its
-- locks for `holding`, and, while the notification queue fills (anyone may send a notification),
-- the sessions that cannot be reading what they are sent, as one of them holds the queue back for
-- everyone: one stuck sending notifications to a client that does not read them, or one kept busy
-- or in a transaction for `holding` (no listener reads while it is). A session only slow to read a
-- large result holds nobody back and is left alone. Called with every change of a zone, by the
-- install, and by the administrator's timer where the store may sit unwritten (see the README).
-- Returns how many sessions it ended.
DROP FUNCTION IF EXISTS public.cutova_end_stuck_sessions(INTERVAL, INTERVAL, INTERVAL);
CREATE OR REPLACE FUNCTION public.cutova_end_stuck_sessions(idle_in_transaction INTERVAL = '2 minutes',
                                                            running INTERVAL = '5 minutes', idle INTERVAL = '1 hour',
                                                            holding INTERVAL = '30 seconds')
    RETURNS INTEGER
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
    stuck INTEGER;
    ended INTEGER := 0;
    now_ TIMESTAMPTZ := pg_catalog.clock_timestamp();
    filling BOOLEAN := pg_catalog.pg_notification_queue_usage() > 0.01;
    blocking INTEGER[] := ARRAY(
        SELECT DISTINCT b FROM pg_catalog.pg_stat_activity w, pg_catalog.unnest(pg_catalog.pg_blocking_pids(w.pid)) b
        WHERE w.wait_event_type = 'Lock' AND w.query_start < now_ - holding);
BEGIN
    FOR stuck IN
        SELECT a.pid FROM pg_catalog.pg_stat_activity a JOIN pg_catalog.pg_roles r ON r.oid = a.usesysid
        WHERE a.pid <> pg_catalog.pg_backend_pid() AND a.backend_type = 'client backend' AND NOT r.rolsuper
          AND EXISTS (SELECT 1 FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles g ON g.oid = m.roleid
                      WHERE m.member = r.oid AND g.rolname = 'cutova_users')
          AND ((a.state LIKE 'idle in transaction%' AND a.state_change < now_ - idle_in_transaction)
               OR (a.state = 'active' AND a.query_start < now_ - running AND a.wait_event_type IS DISTINCT FROM 'Client')
               OR (a.state = 'idle' AND a.state_change < now_ - idle)
               OR a.pid = ANY (blocking)
               OR (filling AND ((a.state = 'idle' AND a.wait_event = 'ClientWrite')
                                OR (a.state LIKE 'idle in transaction%' AND a.state_change < now_ - holding)
                                OR (a.state = 'active' AND a.query_start < now_ - holding
                                    AND a.wait_event_type IS DISTINCT FROM 'Client'))))
    LOOP
        BEGIN
            IF pg_catalog.pg_terminate_backend(stuck) THEN ended := ended + 1; END IF;
        EXCEPTION WHEN OTHERS THEN
            NULL; -- an installer without the right to end sessions leaves them to their timeouts
        END;
    END LOOP;
    RETURN ended;
END $$;

-- Sharing a zone of the caller's with an account of the cloud, and taking it back.
CREATE OR REPLACE FUNCTION public.cutova_share_zone(z TEXT, p TEXT, perm TEXT) RETURNS VOID
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
    IF perm IS NULL OR perm NOT IN ('readOnly', 'readWrite') THEN
        RAISE EXCEPTION 'A share is read-only or read-write' USING ERRCODE = '22023';
    END IF;
    IF p IS NULL OR p = SESSION_USER THEN
        RAISE EXCEPTION 'A project is shared with another account' USING ERRCODE = '22023';
    END IF;
    IF NOT public.cutova_is_account(p) THEN
        RAISE EXCEPTION 'There is no account named "%" on this cloud server', p USING ERRCODE = '42704';
    END IF;
    IF NOT public.cutova_lock_zone(SESSION_USER, z) THEN
        RAISE EXCEPTION 'The zone "%" does not exist', z USING ERRCODE = 'P0002';
    END IF;
    INSERT INTO public.zone_shares (owner, zone, participant, permission) VALUES (SESSION_USER, z, p, perm)
        ON CONFLICT (owner, zone, participant) DO UPDATE SET permission = EXCLUDED.permission;
    UPDATE public.zones SET last_seq = 0 WHERE owner = SESSION_USER AND name = z;
END $$;
CREATE OR REPLACE FUNCTION public.cutova_unshare_zone(z TEXT, p TEXT) RETURNS VOID
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
    IF NOT public.cutova_lock_zone(SESSION_USER, z) THEN RETURN; END IF;
    -- The zone changes first, so the leaving participant is woken too.
    UPDATE public.zones SET last_seq = 0 WHERE owner = SESSION_USER AND name = z;
    DELETE FROM public.zone_shares WHERE owner = SESSION_USER AND zone = z AND participant = p;
END $$;

CREATE OR REPLACE FUNCTION public.cutova_delete_subscription(sc TEXT, i TEXT) RETURNS BOOLEAN
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
BEGIN
    DELETE FROM public.subscriptions WHERE owner = SESSION_USER AND scope = sc AND id = i;
    RETURN FOUND;
END $$;

-- Row rules.
ALTER TABLE public.zones ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.records ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.tombstones ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.assets ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.zone_shares ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.subscriptions ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.share_links ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.presence_turns ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.push_channels ENABLE ROW LEVEL SECURITY;

DROP POLICY IF EXISTS zones_read ON public.zones;
CREATE POLICY zones_read ON public.zones FOR SELECT USING (public.cutova_can_read(owner, name));
DROP POLICY IF EXISTS zones_insert ON public.zones;
CREATE POLICY zones_insert ON public.zones FOR INSERT WITH CHECK (owner = SESSION_USER);
DROP POLICY IF EXISTS zones_update ON public.zones;
CREATE POLICY zones_update ON public.zones FOR UPDATE USING (owner = SESSION_USER) WITH CHECK (owner = SESSION_USER);

DROP POLICY IF EXISTS records_read ON public.records;
CREATE POLICY records_read ON public.records FOR SELECT USING (public.cutova_can_read(owner, zone));
CREATE POLICY records_insert ON public.records FOR INSERT WITH CHECK (public.cutova_can_write(owner, zone)
    OR (record_type = 'CutovaPresence' AND creator = SESSION_USER AND public.cutova_can_read(owner, zone)));
-- A presence record is changed by its author alone.
CREATE POLICY records_update ON public.records FOR UPDATE
    USING (CASE WHEN record_type = 'CutovaPresence' THEN creator = SESSION_USER AND public.cutova_can_read(owner, zone)
                ELSE public.cutova_can_write(owner, zone) END)
    WITH CHECK (CASE WHEN record_type = 'CutovaPresence' THEN creator = SESSION_USER AND public.cutova_can_read(owner, zone)
                     ELSE public.cutova_can_write(owner, zone) END);

DROP POLICY IF EXISTS tombstones_read ON public.tombstones;
CREATE POLICY tombstones_read ON public.tombstones FOR SELECT USING (public.cutova_can_read(owner, zone));

-- Payloads are stored only by cutova_store_asset, which checks them against their digest.
DROP POLICY IF EXISTS assets_read ON public.assets;
CREATE POLICY assets_read ON public.assets FOR SELECT USING (public.cutova_can_read(owner, zone));

DROP POLICY IF EXISTS shares_read ON public.zone_shares;
CREATE POLICY shares_read ON public.zone_shares FOR SELECT USING (owner = SESSION_USER OR participant = SESSION_USER);

DROP POLICY IF EXISTS subscriptions_own ON public.subscriptions;
CREATE POLICY subscriptions_own ON public.subscriptions FOR ALL USING (owner = SESSION_USER) WITH CHECK (owner = SESSION_USER);

DROP POLICY IF EXISTS share_links_read ON public.share_links;
CREATE POLICY share_links_read ON public.share_links FOR SELECT USING (owner = SESSION_USER OR EXISTS
    (SELECT 1 FROM public.zone_shares s WHERE s.owner = share_links.owner AND s.zone = share_links.zone
     AND s.participant = SESSION_USER));
DROP POLICY IF EXISTS share_links_insert ON public.share_links;
CREATE POLICY share_links_insert ON public.share_links FOR INSERT WITH CHECK (owner = SESSION_USER AND EXISTS
    (SELECT 1 FROM public.zones z WHERE z.owner = SESSION_USER AND z.name = share_links.zone AND z.deleted = 0));

-- The signed-in account's channel, drawn the first time it is asked for.
CREATE OR REPLACE FUNCTION public.cutova_push_channel() RETURNS TEXT
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public, pg_temp AS $$
DECLARE
    c TEXT;
BEGIN
    IF NOT public.cutova_is_account(SESSION_USER) THEN
        RAISE EXCEPTION 'Only an account of the cloud has a channel' USING ERRCODE = '42501';
    END IF;
    INSERT INTO public.push_channels (account, channel)
        VALUES (SESSION_USER, 'cutova_push_' || pg_catalog.replace(pg_catalog.gen_random_uuid()::text, '-', ''))
        ON CONFLICT (account) DO NOTHING;
    SELECT p.channel INTO c FROM public.push_channels p WHERE p.account = SESSION_USER;
    RETURN c;
END $$;

-- Privileges: reading, inserting and changing the columns a client may change. No table-wide
-- UPDATE or DELETE, so no user can lock a whole table; deletions go through the functions above.
REVOKE ALL ON public.meta, public.zones, public.records, public.tombstones, public.assets, public.zone_shares,
    public.subscriptions, public.share_links FROM PUBLIC, cutova_users;
REVOKE ALL ON public.presence_turns, public.push_channels FROM PUBLIC, cutova_users;
REVOKE ALL ON SEQUENCE public.cutova_change_seq FROM PUBLIC, cutova_users;
GRANT SELECT ON public.meta, public.zones, public.records, public.tombstones, public.assets, public.zone_shares,
    public.subscriptions, public.share_links TO cutova_users;
GRANT INSERT ON public.zones, public.records, public.subscriptions, public.share_links TO cutova_users;
GRANT UPDATE (deleted, last_seq) ON public.zones TO cutova_users;
GRANT UPDATE (record_type, fields, version, modified_at, modifier, change_seq, parent) ON public.records TO cutova_users;
GRANT UPDATE (content_available) ON public.subscriptions TO cutova_users;

REVOKE ALL ON FUNCTION public.cutova_can_read(TEXT, TEXT), public.cutova_can_write(TEXT, TEXT), public.cutova_now_ms(),
    public.cutova_zones_before(), public.cutova_zones_after(), public.cutova_records_before(), public.cutova_records_after(),
    public.cutova_delete_record(TEXT, TEXT, TEXT), public.cutova_share_zone(TEXT, TEXT, TEXT),
    public.cutova_unshare_zone(TEXT, TEXT), public.cutova_delete_subscription(TEXT, TEXT),
    public.cutova_records_assets_after(), public.cutova_store_asset(TEXT, TEXT, TEXT, BYTEA),
    public.cutova_leave_tombstone(TEXT, TEXT, TEXT, TEXT), public.cutova_make_room_for_presence(TEXT, TEXT),
    public.cutova_is_account(TEXT) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cutova_can_read(TEXT, TEXT), public.cutova_can_write(TEXT, TEXT),
    public.cutova_delete_record(TEXT, TEXT, TEXT), public.cutova_share_zone(TEXT, TEXT, TEXT),
    public.cutova_unshare_zone(TEXT, TEXT), public.cutova_delete_subscription(TEXT, TEXT),
    public.cutova_store_asset(TEXT, TEXT, TEXT, BYTEA) TO cutova_users;
REVOKE ALL ON FUNCTION public.cutova_end_stuck_sessions(INTERVAL, INTERVAL, INTERVAL, INTERVAL), public.cutova_lock_zone(TEXT, TEXT)
    FROM PUBLIC;
REVOKE ALL ON FUNCTION public.cutova_send_notices(), public.cutova_push_channel() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cutova_send_notices(), public.cutova_push_channel() TO cutova_users;

-- The server's functions that take a resource the whole cluster shares, without a bound, are
-- taken from everyone in this database (the accounts reach no other; the store's own functions
-- run as the superuser and keep them):
--   * advisory locks live in the server's one lock table: a session holding enough of them makes
--     every other sign-in fail "out of shared memory", the superuser's included;
--   * large objects are stored for good, outside any table's bounds;
--   * pg_logical_emit_message writes the write-ahead log without end, and the id and snapshot
--     functions hand out transaction ids and keep snapshots alive;
--   * pg_sleep holds a transaction open while it looks busy, out of reach of the idle timeouts.
-- What an account still shares with everyone is in the README.
DO $$
DECLARE f REGPROCEDURE;
BEGIN
    FOR f IN SELECT p.oid::regprocedure FROM pg_catalog.pg_proc p
             WHERE p.pronamespace = 'pg_catalog'::regnamespace
               AND (p.proname ~ '^pg_(try_)?advisory_' OR p.proname ~ '^lo_' OR p.proname IN ('loread', 'lowrite')
                    OR p.proname IN ('pg_logical_emit_message', 'pg_export_snapshot', 'txid_current',
                                     'txid_current_if_assigned', 'pg_current_xact_id', 'pg_current_xact_id_if_assigned',
                                     'pg_sleep', 'pg_sleep_for', 'pg_sleep_until'))
    LOOP
        EXECUTE pg_catalog.format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC, cutova_users', f);
    END LOOP;
END $$;

-- Sessions already stuck when this runs.
DO $$ BEGIN PERFORM public.cutova_end_stuck_sessions(); END $$;

COMMIT;

-- What the install removed, a line for each kind of row.
SELECT line FROM (
    SELECT kind, pg_catalog.format(what, n, CASE WHEN n = 1 THEN '' ELSE 's' END) FROM (VALUES
        (1, pg_catalog.current_setting('cutova.removed_mismatched_payloads')::bigint,
         'Removed %s payload%s whose bytes did not match the digest they were stored under.'),
        (2, pg_catalog.current_setting('cutova.removed_unnamed_payloads')::bigint,
         'Removed %s payload%s that no record named.'),
        (3, pg_catalog.current_setting('cutova.removed_share_links')::bigint,
         'Removed %s share link%s of projects that are not there.')) removed (kind, n, what)
    WHERE n > 0
    UNION ALL
    SELECT 5, pg_catalog.format('Left %s as %s: a member of "cutova_users" that may sign in to other databases of the '
                                'server, without the limits of an account (SELECT public.cutova_configure_account(''name'') '
                                'gives a role of them those limits and keeps it to this database).',
                                pg_catalog.current_setting('cutova.left_alone'),
                                CASE WHEN pg_catalog.current_setting('cutova.left_alone_count') = '1' THEN 'it was'
                                     ELSE 'they were' END)
    WHERE pg_catalog.current_setting('cutova.left_alone_count') <> '0'
    UNION ALL
    SELECT 4, 'Removed no rows.' WHERE pg_catalog.current_setting('cutova.removed_mismatched_payloads') = '0'
        AND pg_catalog.current_setting('cutova.removed_unnamed_payloads') = '0'
        AND pg_catalog.current_setting('cutova.removed_share_links') = '0'
) lines (kind, line)
ORDER BY kind;
