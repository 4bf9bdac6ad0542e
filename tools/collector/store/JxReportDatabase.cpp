// SPDX-License-Identifier: MIT
#include "JxReportDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrlQuery>
#include <QVariant>

namespace {

// Each step brings the schema from the version before it to its own.
struct Migration
{
    int version;
    const char *const *statements;
};

const char *const s_version1Common[] = {
    "CREATE TABLE jx_reports ("
    " guid VARCHAR(36) PRIMARY KEY,"
    " received BIGINT NOT NULL,"
    " app_name TEXT NOT NULL,"
    " app_version TEXT NOT NULL,"
    " operating_system TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " signature TEXT NOT NULL,"
    " readable INTEGER NOT NULL,"
    " why TEXT NOT NULL,"
    " description TEXT,"
    " archive_size BIGINT NOT NULL,"
    " md5 VARCHAR(32) NOT NULL,"
    " frames TEXT NOT NULL)",
    "CREATE INDEX jx_reports_signature ON jx_reports (signature, received)",
    "CREATE INDEX jx_reports_received ON jx_reports (received)",
    nullptr,
};

const char *const s_version1PostgreSQL[] = {
    "CREATE TABLE jx_archives ("
    " guid VARCHAR(36) PRIMARY KEY REFERENCES jx_reports (guid) ON DELETE CASCADE,"
    " data BYTEA NOT NULL)",
    nullptr,
};

// Version 2: per-group aggregates kept by triggers in the transaction of
// each insert and delete, so that no page counts reports; triage states and
// their history; a search index over frames and descriptions. A merged
// group's signature points at the group its reports now count in.
#define JX_GROUP_TABLES(SERIAL)                                                                                    \
    "CREATE TABLE jx_groups ("                                                                                    \
    " id " SERIAL " PRIMARY KEY,"                                                                                  \
    " signature TEXT NOT NULL UNIQUE,"                                                                             \
    " merged_into BIGINT,"                                                                                         \
    " reports BIGINT NOT NULL DEFAULT 0,"                                                                          \
    " first_seen BIGINT NOT NULL,"                                                                                 \
    " last_seen BIGINT NOT NULL,"                                                                                  \
    " state VARCHAR(16) NOT NULL DEFAULT 'open',"                                                                  \
    " state_version TEXT,"                                                                                         \
    " state_changed BIGINT NOT NULL DEFAULT 0,"                                                                    \
    " reviewed BIGINT NOT NULL DEFAULT 0,"                                                                         \
    " ignore_until BIGINT,"                                                                                        \
    " ignore_reports BIGINT)",                                                                                     \
        "CREATE INDEX jx_groups_reports ON jx_groups (reports)",                                                  \
        "CREATE INDEX jx_groups_last_seen ON jx_groups (last_seen)",                                              \
        "CREATE INDEX jx_groups_state ON jx_groups (state, last_seen)",                                           \
        "CREATE TABLE jx_group_versions ("                                                                        \
        " group_id BIGINT NOT NULL,"                                                                               \
        " app_name TEXT NOT NULL,"                                                                                 \
        " app_version TEXT NOT NULL,"                                                                              \
        " reports BIGINT NOT NULL,"                                                                                \
        " first_seen BIGINT NOT NULL,"                                                                             \
        " last_seen BIGINT NOT NULL,"                                                                              \
        " PRIMARY KEY (group_id, app_name, app_version))",                                                         \
        "CREATE INDEX jx_group_versions_app ON jx_group_versions (app_name, app_version)",                        \
        "CREATE TABLE jx_group_days ("                                                                            \
        " group_id BIGINT NOT NULL,"                                                                               \
        " day BIGINT NOT NULL,"                                                                                    \
        " app_version TEXT NOT NULL,"                                                                              \
        " operating_system TEXT NOT NULL,"                                                                         \
        " reports BIGINT NOT NULL,"                                                                                \
        " PRIMARY KEY (group_id, day, app_version, operating_system))",                                            \
        "CREATE TABLE jx_group_history ("                                                                         \
        " id " SERIAL " PRIMARY KEY,"                                                                              \
        " group_id BIGINT NOT NULL,"                                                                               \
        " at BIGINT NOT NULL,"                                                                                     \
        " who TEXT NOT NULL,"                                                                                      \
        " action TEXT NOT NULL,"                                                                                   \
        " detail TEXT NOT NULL)",                                                                                  \
        "CREATE INDEX jx_group_history_group ON jx_group_history (group_id, at)",                                 \
        "CREATE INDEX jx_reports_app ON jx_reports (app_name, app_version, received)"

// The group a signature's reports count in.
#define JX_TARGET(ROW) "(SELECT COALESCE(merged_into, id) FROM jx_groups WHERE signature = " ROW ".signature)"

// What a report adds to its group's counts and takes from them, by the
// triggers of both engines (NEW and OLD are the trigger's rows).
#define JX_COUNT_SQLITE                                                                                             \
    " INSERT INTO jx_groups (signature, first_seen, last_seen) VALUES (NEW.signature, NEW.received, NEW.received)"  \
    "  ON CONFLICT (signature) DO NOTHING;"                                                                         \
    " UPDATE jx_groups SET reports = reports + 1, first_seen = MIN(first_seen, NEW.received),"                      \
    "  last_seen = MAX(last_seen, NEW.received) WHERE id = " JX_TARGET("NEW") ";"                                   \
    " INSERT INTO jx_group_versions (group_id, app_name, app_version, reports, first_seen, last_seen)"              \
    "  VALUES (" JX_TARGET("NEW") ", NEW.app_name, NEW.app_version, 1, NEW.received, NEW.received)"                 \
    "  ON CONFLICT (group_id, app_name, app_version) DO UPDATE SET reports = reports + 1,"                          \
    "  first_seen = MIN(first_seen, excluded.first_seen), last_seen = MAX(last_seen, excluded.last_seen);"          \
    " INSERT INTO jx_group_days (group_id, day, app_version, operating_system, reports)"                            \
    "  VALUES (" JX_TARGET("NEW") ", NEW.received / 86400000, NEW.app_version, NEW.operating_system, 1)"            \
    "  ON CONFLICT (group_id, day, app_version, operating_system) DO UPDATE SET reports = reports + 1;"             \
    " INSERT INTO jx_stacks (signature, frames, reports) VALUES (NEW.signature, NEW.frames, 1)"                     \
    "  ON CONFLICT (signature, frames) DO UPDATE SET reports = reports + 1;"

#define JX_UNCOUNT_SQLITE                                                                                           \
    " UPDATE jx_groups SET reports = reports - 1 WHERE id = " JX_TARGET("OLD") ";"                                  \
    " UPDATE jx_group_versions SET reports = reports - 1 WHERE group_id = " JX_TARGET("OLD")                        \
    "  AND app_name = OLD.app_name AND app_version = OLD.app_version;"                                              \
    " UPDATE jx_group_days SET reports = reports - 1 WHERE group_id = " JX_TARGET("OLD")                            \
    "  AND day = OLD.received / 86400000 AND app_version = OLD.app_version"                                         \
    "  AND operating_system = OLD.operating_system;"                                                                \
    " UPDATE jx_stacks SET reports = reports - 1 WHERE signature = OLD.signature AND frames = OLD.frames;"

#define JX_COUNT_POSTGRESQL                                                                                         \
    "  INSERT INTO jx_groups (signature, first_seen, last_seen) VALUES (NEW.signature, NEW.received, NEW.received)" \
    "   ON CONFLICT (signature) DO NOTHING;"                                                                        \
    "  SELECT COALESCE(merged_into, id) INTO target FROM jx_groups WHERE signature = NEW.signature;"                \
    "  UPDATE jx_groups SET reports = reports + 1, first_seen = LEAST(first_seen, NEW.received),"                   \
    "   last_seen = GREATEST(last_seen, NEW.received) WHERE id = target;"                                           \
    "  INSERT INTO jx_group_versions AS v (group_id, app_name, app_version, reports, first_seen, last_seen)"        \
    "   VALUES (target, NEW.app_name, NEW.app_version, 1, NEW.received, NEW.received)"                              \
    "   ON CONFLICT (group_id, app_name, app_version) DO UPDATE SET reports = v.reports + 1,"                       \
    "   first_seen = LEAST(v.first_seen, EXCLUDED.first_seen), last_seen = GREATEST(v.last_seen, EXCLUDED.last_seen);"\
    "  INSERT INTO jx_group_days AS d (group_id, day, app_version, operating_system, reports)"                      \
    "   VALUES (target, NEW.received / 86400000, NEW.app_version, NEW.operating_system, 1)"                         \
    "   ON CONFLICT (group_id, day, app_version, operating_system) DO UPDATE SET reports = d.reports + 1;"          \
    "  INSERT INTO jx_stacks AS s (signature, digest, frames, reports) VALUES (NEW.signature, md5(NEW.frames), NEW.frames, 1)"\
    "   ON CONFLICT (signature, digest) DO UPDATE SET reports = s.reports + 1;"

#define JX_UNCOUNT_POSTGRESQL                                                                                       \
    "  SELECT COALESCE(merged_into, id) INTO target FROM jx_groups WHERE signature = OLD.signature;"                \
    "  UPDATE jx_groups SET reports = reports - 1 WHERE id = target;"                                               \
    "  UPDATE jx_group_versions SET reports = reports - 1 WHERE group_id = target"                                  \
    "   AND app_name = OLD.app_name AND app_version = OLD.app_version;"                                             \
    "  UPDATE jx_group_days SET reports = reports - 1 WHERE group_id = target"                                      \
    "   AND day = OLD.received / 86400000 AND app_version = OLD.app_version"                                        \
    "   AND operating_system = OLD.operating_system;"                                                               \
    "  UPDATE jx_stacks SET reports = reports - 1 WHERE signature = OLD.signature AND digest = md5(OLD.frames);"

// Existing reports, counted once when the tables are made.
#define JX_GROUP_BACKFILL                                                                                          \
    "INSERT INTO jx_groups (signature, reports, first_seen, last_seen)"                                           \
    " SELECT signature, COUNT(*), MIN(received), MAX(received) FROM jx_reports GROUP BY signature",                \
        "INSERT INTO jx_group_versions (group_id, app_name, app_version, reports, first_seen, last_seen)"         \
        " SELECT g.id, r.app_name, r.app_version, COUNT(*), MIN(r.received), MAX(r.received)"                      \
        " FROM jx_reports r JOIN jx_groups g ON g.signature = r.signature GROUP BY g.id, r.app_name, r.app_version", \
        "INSERT INTO jx_group_days (group_id, day, app_version, operating_system, reports)"                       \
        " SELECT g.id, r.received / 86400000, r.app_version, r.operating_system, COUNT(*)"                         \
        " FROM jx_reports r JOIN jx_groups g ON g.signature = r.signature"                                         \
        " GROUP BY g.id, r.received / 86400000, r.app_version, r.operating_system"

const char *const s_version2SQLite[] = {
    JX_GROUP_TABLES("INTEGER"),
    JX_GROUP_BACKFILL,
    // Each distinct stack once, so that a search by function, module or file
    // reads stacks, not reports. Trigrams: a search finds any part of a
    // name or of a sentence.
    "CREATE TABLE jx_stacks (id INTEGER PRIMARY KEY, signature TEXT NOT NULL, frames TEXT NOT NULL,"
    " reports BIGINT NOT NULL, UNIQUE (signature, frames))",
    "INSERT INTO jx_stacks (signature, frames, reports) SELECT signature, frames, COUNT(*) FROM jx_reports"
    " GROUP BY signature, frames",
    "CREATE VIRTUAL TABLE jx_stack_search USING fts5(frames, content='jx_stacks', content_rowid='id',"
    " tokenize='trigram')",
    "INSERT INTO jx_stack_search (jx_stack_search) VALUES ('rebuild')",
    "CREATE TRIGGER jx_stacks_indexed AFTER INSERT ON jx_stacks BEGIN"
    " INSERT INTO jx_stack_search (rowid, frames) VALUES (NEW.id, NEW.frames); END",
    "CREATE VIRTUAL TABLE jx_search USING fts5(description, content='jx_reports', tokenize='trigram')",
    "INSERT INTO jx_search (jx_search) VALUES ('rebuild')",
    "CREATE TRIGGER jx_reports_counted AFTER INSERT ON jx_reports BEGIN"
    JX_COUNT_SQLITE
    " INSERT INTO jx_search (rowid, description) VALUES (NEW.rowid, NEW.description);"
    " END",
    "CREATE TRIGGER jx_reports_uncounted AFTER DELETE ON jx_reports BEGIN"
    JX_UNCOUNT_SQLITE
    " INSERT INTO jx_search (jx_search, rowid, description) VALUES ('delete', OLD.rowid, OLD.description);"
    " END",
    nullptr,
};

const char *const s_version2PostgreSQL[] = {
    JX_GROUP_TABLES("BIGSERIAL"),
    JX_GROUP_BACKFILL,
    // A stack's key is its digest: a B-tree entry has a size limit.
    "CREATE TABLE jx_stacks (id BIGSERIAL PRIMARY KEY, signature TEXT NOT NULL, digest VARCHAR(32) NOT NULL,"
    " frames TEXT NOT NULL, reports BIGINT NOT NULL, UNIQUE (signature, digest))",
    "INSERT INTO jx_stacks (signature, digest, frames, reports) SELECT signature, md5(frames), frames, COUNT(*)"
    " FROM jx_reports GROUP BY signature, frames",
    "CREATE EXTENSION IF NOT EXISTS pg_trgm",
    "CREATE INDEX jx_stacks_search ON jx_stacks USING gin (frames gin_trgm_ops)",
    // Words, not trigrams, for descriptions: a sentence's common trigrams
    // are in every report, its words mostly are not.
    "CREATE INDEX jx_reports_description_search ON jx_reports USING gin (to_tsvector('simple', description))",
    "CREATE FUNCTION jx_count_report() RETURNS trigger LANGUAGE plpgsql AS $$"
    " DECLARE target BIGINT;"
    " BEGIN"
    " IF TG_OP = 'INSERT' THEN"
    JX_COUNT_POSTGRESQL
    " ELSE"
    JX_UNCOUNT_POSTGRESQL
    " END IF;"
    " RETURN NULL;"
    " END $$",
    "CREATE TRIGGER jx_reports_counted AFTER INSERT OR DELETE ON jx_reports"
    " FOR EACH ROW EXECUTE FUNCTION jx_count_report()",
    nullptr,
};

// Version 4: a report named again when its symbols arrive changes its
// signature and frames in place; its counts move with it.
const char *const s_version4SQLite[] = {
    "CREATE TRIGGER jx_reports_renamed AFTER UPDATE OF signature, frames ON jx_reports BEGIN"
    JX_UNCOUNT_SQLITE
    JX_COUNT_SQLITE
    " END",
    nullptr,
};

const char *const s_version4PostgreSQL[] = {
    "CREATE FUNCTION jx_recount_report() RETURNS trigger LANGUAGE plpgsql AS $$"
    " DECLARE target BIGINT;"
    " BEGIN"
    JX_UNCOUNT_POSTGRESQL
    JX_COUNT_POSTGRESQL
    "  RETURN NULL;"
    " END $$",
    "CREATE TRIGGER jx_reports_renamed AFTER UPDATE OF signature, frames ON jx_reports"
    " FOR EACH ROW EXECUTE FUNCTION jx_recount_report()",
    nullptr,
};

// Version 6: a report without a description has nothing for the search,
// and indexing it cost a third of an insert; the search keeps only those
// with one, taken out again on the same condition.
const char *const s_version6SQLite[] = {
    "DROP TRIGGER jx_reports_counted",
    "CREATE TRIGGER jx_reports_counted AFTER INSERT ON jx_reports BEGIN"
    JX_COUNT_SQLITE
    " INSERT INTO jx_search (rowid, description) SELECT NEW.rowid, NEW.description"
    " WHERE NEW.description IS NOT NULL;"
    " END",
    "DROP TRIGGER jx_reports_uncounted",
    "CREATE TRIGGER jx_reports_uncounted AFTER DELETE ON jx_reports BEGIN"
    JX_UNCOUNT_SQLITE
    " INSERT INTO jx_search (jx_search, rowid, description) SELECT 'delete', OLD.rowid, OLD.description"
    " WHERE OLD.description IS NOT NULL;"
    " END",
    "INSERT INTO jx_search (jx_search) VALUES ('delete-all')",
    "INSERT INTO jx_search (rowid, description) SELECT rowid, description FROM jx_reports"
    " WHERE description IS NOT NULL",
    nullptr,
};

// Version 7: what several instances on one database share. Events to tell
// the webhooks of, written in the transaction that makes them, so that any
// instance sends each once whoever made it; when a group's spike was last
// told; the dashboard's sessions, so that any instance knows them. Made
// whether or not a part is there already: a test or an operator may have
// set the version back.
#define JX_SHARED_TABLES(SERIAL)                                                                                   \
    "CREATE TABLE IF NOT EXISTS jx_outbox (id " SERIAL " PRIMARY KEY, event VARCHAR(16) NOT NULL, group_id BIGINT NOT NULL,"    \
    " version TEXT NOT NULL DEFAULT '', created BIGINT NOT NULL, claimed_until BIGINT NOT NULL DEFAULT 0)",        \
        "CREATE INDEX IF NOT EXISTS jx_outbox_claimed ON jx_outbox (claimed_until, id)",                                        \
        "CREATE TABLE IF NOT EXISTS jx_spikes (group_id BIGINT PRIMARY KEY, told BIGINT NOT NULL)",                             \
        "CREATE TABLE IF NOT EXISTS jx_sessions (id VARCHAR(64) PRIMARY KEY, name TEXT NOT NULL, token VARCHAR(64) NOT NULL,"   \
        " csrf VARCHAR(64) NOT NULL, expiry BIGINT NOT NULL)",                                                     \
        "CREATE INDEX IF NOT EXISTS jx_sessions_expiry ON jx_sessions (expiry)"

const char *const s_version7SQLite[] = {
    JX_SHARED_TABLES("INTEGER"),
    "CREATE TRIGGER IF NOT EXISTS jx_groups_new AFTER INSERT ON jx_groups BEGIN"
    " INSERT INTO jx_outbox (event, group_id, created) VALUES ('new group', NEW.id, NEW.first_seen); END",
    nullptr,
};

const char *const s_version7PostgreSQL[] = {
    JX_SHARED_TABLES("BIGSERIAL"),
    "CREATE OR REPLACE FUNCTION jx_tell_new_group() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " INSERT INTO jx_outbox (event, group_id, created) VALUES ('new group', NEW.id, NEW.first_seen);"
    " RETURN NULL; END $$",
    "CREATE OR REPLACE TRIGGER jx_groups_new AFTER INSERT ON jx_groups FOR EACH ROW EXECUTE FUNCTION jx_tell_new_group()",
    nullptr,
};

#undef JX_SHARED_TABLES

// Version 8: a report is answered once its archive is durable and it is
// recorded here as received; its row in jx_reports follows on the
// indexing threads, which take it out of here in the same transaction.
const char *const s_version8Common[] = {
    "CREATE TABLE IF NOT EXISTS jx_received (guid VARCHAR(36) PRIMARY KEY, received BIGINT NOT NULL,"
    " md5 VARCHAR(32) NOT NULL, archive_size BIGINT NOT NULL, description TEXT)",
    nullptr,
};

// The archive is kept before its report's row exists: it no longer
// references the row, and goes with it by a trigger instead.
const char *const s_version8PostgreSQL[] = {
    "ALTER TABLE jx_archives DROP CONSTRAINT IF EXISTS jx_archives_guid_fkey",
    // Archives are compressed already: kept out of line as they are.
    "ALTER TABLE jx_archives ALTER COLUMN data SET STORAGE EXTERNAL",
    "CREATE OR REPLACE FUNCTION jx_drop_archive() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " DELETE FROM jx_archives WHERE guid = OLD.guid; RETURN NULL; END $$",
    "CREATE OR REPLACE TRIGGER jx_reports_archive_dropped AFTER DELETE ON jx_reports FOR EACH ROW"
    " EXECUTE FUNCTION jx_drop_archive()",
    nullptr,
};
#undef JX_COUNT_SQLITE
#undef JX_UNCOUNT_SQLITE
#undef JX_COUNT_POSTGRESQL
#undef JX_UNCOUNT_POSTGRESQL
#undef JX_GROUP_TABLES
#undef JX_TARGET
#undef JX_GROUP_BACKFILL

// Symbols: the modules each report had none for, and the signatures that
// symbols arriving late replaced.
const char *const s_version3Common[] = {
    "CREATE TABLE jx_missing_symbols ("
    " guid VARCHAR(36) NOT NULL,"
    " path TEXT NOT NULL,"
    " build_id TEXT NOT NULL,"
    " PRIMARY KEY (guid, build_id, path))",
    "CREATE INDEX jx_missing_symbols_build_id ON jx_missing_symbols (build_id)",
    "CREATE TABLE jx_signature_aliases ("
    " alias TEXT PRIMARY KEY,"
    " signature TEXT NOT NULL)",
    nullptr,
};

// Version 5: what the report page shows beyond the columns, as CBOR, so
// that it reads no archive. Rows from before have none until they are read
// once or indexed again.
const char *const s_version5SQLite[] = {
    "ALTER TABLE jx_reports ADD COLUMN details BLOB",
    nullptr,
};

const char *const s_version5PostgreSQL[] = {
    "ALTER TABLE jx_reports ADD COLUMN details BYTEA",
    nullptr,
};

bool run(QSqlQuery &query, const QString &statement, QString *why)
{
    if (query.exec(statement))
        return true;
    *why = query.lastError().text() + QStringLiteral(" in: ") + statement;
    return false;
}

} // namespace

JxReportDatabase::JxReportDatabase(const QString &storeDir, const QString &url)
    : m_storeDir(storeDir)
    , m_prefix(QStringLiteral("jx-%1-").arg(quintptr(this), 0, 16))
{
    if (!url.isEmpty()) {
        m_url = QUrl(url);
        m_engine = Engine::PostgreSQL;
    }
}

JxReportDatabase::ThreadConnection::~ThreadConnection()
{
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

JxReportDatabase::~JxReportDatabase()
{
    // This thread's connection; other threads close theirs as they end.
    m_connections.setLocalData(nullptr);
}

bool JxReportDatabase::parseUrl(const QString &text, QUrl *url, QString *why)
{
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid()
        || (parsed.scheme() != QLatin1String("postgresql") && parsed.scheme() != QLatin1String("postgres"))) {
        *why = QStringLiteral("expected postgresql://[user[:password]@][host][:port]/database");
        return false;
    }
    if (parsed.path().mid(1).isEmpty()) {
        *why = QStringLiteral("the database URL names no database");
        return false;
    }
    *url = parsed;
    return true;
}

QString JxReportDatabase::describe() const
{
    if (m_engine == Engine::SQLite)
        return QStringLiteral("sqlite ") + QDir(m_storeDir).filePath(QLatin1String(IndexFileName));
    return m_url.toString(QUrl::RemovePassword);
}

QSqlDatabase JxReportDatabase::connection() const
{
    if (m_connections.hasLocalData() && m_connections.localData())
        return QSqlDatabase::database(m_connections.localData()->name);
    // Named by a counter, not by the thread: a pool may start a thread with
    // the id of one that ended.
    static QAtomicInteger<quint64> s_count;
    const QString name = m_prefix + QString::number(s_count.fetchAndAddRelaxed(1));
    m_connections.setLocalData(new ThreadConnection{name});
    QSqlDatabase db;
    if (m_engine == Engine::SQLite) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(m_storeDir).filePath(QLatin1String(IndexFileName)));
        // Writers of other threads wait for the lock instead of failing.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        const QUrlQuery query(m_url);
        const QString socketFolder = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        db.setHostName(socketFolder.isEmpty() ? m_url.host() : socketFolder);
        if (m_url.port() > 0)
            db.setPort(m_url.port());
        db.setDatabaseName(m_url.path(QUrl::FullyDecoded).mid(1));
        if (!m_url.userName().isEmpty())
            db.setUserName(m_url.userName(QUrl::FullyDecoded));
        // Without one in the URL, libpq's own PGPASSWORD and ~/.pgpass apply.
        if (!m_url.password().isEmpty())
            db.setPassword(m_url.password(QUrl::FullyDecoded));
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    db.open();
    if (db.isOpen() && m_engine == Engine::SQLite) {
        QSqlQuery pragma(db);
        // A write-ahead log: readers never wait for the writer, and a commit
        // needs no sync of its own. A power cut may lose the last rows, never
        // their archives (synced files), and a reindex brings those back. The
        // log and its index file live beside the index while it is open.
        pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        pragma.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }
    return db;
}

bool JxReportDatabase::open(QString *why, bool *created)
{
    // SQLite leaves no log behind a clean close: one there now was left by
    // a crash or a power loss, which may have taken its last commits.
    if (m_engine == Engine::SQLite)
        m_leftOpen = QFileInfo::exists(QDir(m_storeDir).filePath(QLatin1String(IndexFileName)) + QStringLiteral("-wal"));
    // An index made before the service's umask was 0644: SQLite gives its
    // log and shared-memory files the index's mode, so one change covers all.
    if (m_engine == Engine::SQLite) {
        const QString index = QDir(m_storeDir).filePath(QLatin1String(IndexFileName));
        if (QFileInfo::exists(index))
            QFile::setPermissions(index, QFile::ReadOwner | QFile::WriteOwner);
    }
    if (m_engine == Engine::PostgreSQL) {
        QUrl checked;
        if (!parseUrl(m_url.toString(), &checked, why))
            return false;
    }
    const QString driver = m_engine == Engine::SQLite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *why = QStringLiteral("Qt SQL has no %1 driver (install libqt6sql6-%2)")
                   .arg(driver, m_engine == Engine::SQLite ? QStringLiteral("sqlite") : QStringLiteral("psql"));
        return false;
    }
    QSqlDatabase db = connection();
    if (!db.isOpen()) {
        *why = QStringLiteral("cannot open %1: %2").arg(describe(), db.lastError().text());
        return false;
    }
    bool made = false;
    if (!migrate(db, why, &made))
        return false;
    if (created)
        *created = made;
    return true;
}

// One transaction under one lock, from the version found to this one:
// kept whole so that no step runs outside them.
bool JxReportDatabase::migrate(QSqlDatabase &db, QString *why, bool *created)
{
    static const Migration common[] = {{1, s_version1Common}, {3, s_version3Common}, {8, s_version8Common}};
    static const Migration sqliteOnly[] = {{2, s_version2SQLite}, {4, s_version4SQLite}, {5, s_version5SQLite},
                                           {6, s_version6SQLite}, {7, s_version7SQLite}};
    static const Migration postgresOnly[] = {{1, s_version1PostgreSQL}, {2, s_version2PostgreSQL},
                                             {4, s_version4PostgreSQL}, {5, s_version5PostgreSQL},
                                             {7, s_version7PostgreSQL}, {8, s_version8PostgreSQL}};

    if (!db.transaction()) {
        *why = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    auto fail = [&] {
        db.rollback();
        return false;
    };
    // Instances that start together migrate one after the other, from the
    // first statement on: even IF NOT EXISTS races on an empty database.
    if (m_engine == Engine::PostgreSQL
        && !run(query, QStringLiteral("SELECT pg_advisory_xact_lock(%1, %2)").arg(LockSpace).arg(int(Task::Schema)), why))
        return fail();
    if (!run(query, QStringLiteral("CREATE TABLE IF NOT EXISTS jx_schema (version INTEGER NOT NULL)"), why))
        return fail();
    if (!run(query, QStringLiteral("SELECT version FROM jx_schema"), why))
        return fail();
    const bool hasRow = query.next();
    const int version = hasRow ? query.value(0).toInt() : 0;
    if (version > SchemaVersion) {
        *why = QStringLiteral("the index has schema version %1; this collector knows up to %2")
                   .arg(version)
                   .arg(SchemaVersion);
        return fail();
    }
    auto apply = [&](const Migration *steps, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (steps[i].version <= version)
                continue;
            for (const char *const *statement = steps[i].statements; *statement; ++statement) {
                if (!run(query, QLatin1String(*statement), why))
                    return false;
            }
        }
        return true;
    };
    if (!apply(common, std::size(common)))
        return fail();
    if (m_engine == Engine::SQLite && !apply(sqliteOnly, std::size(sqliteOnly)))
        return fail();
    if (m_engine == Engine::PostgreSQL && !apply(postgresOnly, std::size(postgresOnly)))
        return fail();
    if (version != SchemaVersion) {
        const QString update = hasRow ? QStringLiteral("UPDATE jx_schema SET version = %1")
                                      : QStringLiteral("INSERT INTO jx_schema (version) VALUES (%1)");
        if (!run(query, update.arg(SchemaVersion), why))
            return fail();
    }
    if (!db.commit()) {
        *why = db.lastError().text();
        return false;
    }
    *created = version == 0;
    return true;
}

JxReportDatabase::Exclusive::Exclusive(const JxReportDatabase *database, Task task, bool wait, QString *why)
    : m_database(database)
    , m_task(task)
{
    if (database->m_engine != Engine::PostgreSQL) {
        // One process has a SQLite index.
        m_held = true;
        return;
    }
    QSqlQuery query(database->connection());
    const QString call = wait ? QStringLiteral("pg_advisory_lock") : QStringLiteral("pg_try_advisory_lock");
    if (!run(query, QStringLiteral("SELECT %1(%2, %3)").arg(call).arg(LockSpace).arg(int(task)), why))
        return;
    m_held = !wait ? query.next() && query.value(0).toBool() : true;
}

JxReportDatabase::Exclusive::~Exclusive()
{
    if (!m_held || m_database->m_engine != Engine::PostgreSQL)
        return;
    QSqlQuery query(m_database->connection());
    query.exec(QStringLiteral("SELECT pg_advisory_unlock(%1, %2)").arg(LockSpace).arg(int(m_task)));
}
