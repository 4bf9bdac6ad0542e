// SPDX-License-Identifier: MIT
#include "JxReportDatabase.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrlQuery>
#include <QVariant>

namespace {

// Each step brings the schema from the version before it to its own.
struct Migration
{
    // The version the database has once these statements ran. migrate() skips a step whose number
    // is not above the stored version, so a list that databases already went through is not run on
    // them again: a schema change needs a new step.
    int version;
    // Ends with a nullptr entry, which is what stops the loop in migrate().
    const char *const *statements;
};

// Runs on both engines, so its types and syntax must be ones that SQLite and PostgreSQL both
// accept.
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

// Keeps the archive bytes in the database itself. The foreign key means a report row must exist
// before its archive row, and that deleting the report deletes the archive too.
const char *const s_version1PostgreSQL[] = {
    "CREATE TABLE jx_archives ("
    " guid VARCHAR(36) PRIMARY KEY REFERENCES jx_reports (guid) ON DELETE CASCADE,"
    " data BYTEA NOT NULL)",
    nullptr,
};

// Symbols: the modules each report had none for, and the signatures that
// symbols arriving late replaced.
const char *const s_version2Common[] = {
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

// Runs one statement without bound values. On failure *why gets the driver's message followed by
// the statement; on success it is left alone.
bool run(QSqlQuery &query, const QString &statement, QString *why)
{
    if (query.exec(statement))
        return true;
    *why = query.lastError().text() + QStringLiteral(" in: ") + statement;
    return false;
}

} // namespace

// Only notes where the index is; the connection is made on first use. Connection names are shared
// by the whole process, so the object's address in hex keeps those of two live instances apart.
JxReportDatabase::JxReportDatabase(const QString &storeDir, const QString &url)
    : m_storeDir(storeDir)
    , m_prefix(QStringLiteral("jx-%1-").arg(quintptr(this), 0, 16))
{
    if (!url.isEmpty()) {
        m_url = QUrl(url);
        m_engine = Engine::PostgreSQL;
    }
}

// Runs when the thread ends or its local data is replaced. The handle from database() is a
// temporary that is gone before removeDatabase(), which must not be called while a copy of the
// connection is alive. Passing false keeps the lookup from opening a closed connection.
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

// *url is written only on success and *why only on failure. Strict mode rejects a malformed URL
// instead of repairing it.
bool JxReportDatabase::parseUrl(const QString &text, QUrl *url, QString *why)
{
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid()
        || (parsed.scheme() != QLatin1String("postgresql") && parsed.scheme() != QLatin1String("postgres"))) {
        *why = QStringLiteral("expected postgresql://[user[:password]@][host][:port]/database");
        return false;
    }
    // The path carries a leading slash: "/reports" gives "reports", while "/" or no path gives an
    // empty name and is refused.
    if (parsed.path().mid(1).isEmpty()) {
        *why = QStringLiteral("the database URL names no database");
        return false;
    }
    *url = parsed;
    return true;
}

// Goes into messages such as the one from open(), so the password is left out.
QString JxReportDatabase::describe() const
{
    if (m_engine == Engine::SQLite)
        return QStringLiteral("sqlite ") + QDir(m_storeDir).filePath(QLatin1String(IndexFileName));
    return m_url.toString(QUrl::RemovePassword);
}

// Gives each thread its own connection, since Qt allows a connection to be used only in the thread
// that made it. A failed open is not reported here: callers see it from isOpen() or from their
// first query. A later call looks the connection up by name, which also tries to open it again if
// it is closed.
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
        // port() is -1 when the URL has none, and the driver's default then stays.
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

// Checks the URL, the driver and the connection in turn, so that each failure gets its own
// message, then brings the schema up to date. created may be null, and is set only on success.
bool JxReportDatabase::open(QString *why, bool *created)
{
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

// Everything happens in one transaction, so a step that fails leaves the schema and its version as
// they were. *created becomes true when no version was stored before.
bool JxReportDatabase::migrate(QSqlDatabase &db, QString *why, bool *created)
{
    static const Migration common[] = {{1, s_version1Common}, {2, s_version2Common}};
    static const Migration postgresOnly[] = {{1, s_version1PostgreSQL}};

    if (!db.transaction()) {
        *why = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    auto fail = [&] {
        db.rollback();
        return false;
    };
    // Must come before the lock, which needs an existing table.
    if (!run(query, QStringLiteral("CREATE TABLE IF NOT EXISTS jx_schema (version INTEGER NOT NULL)"), why))
        return fail();
    // Instances that start together migrate one after the other.
    if (m_engine == Engine::PostgreSQL
        && !run(query, QStringLiteral("LOCK TABLE jx_schema IN ACCESS EXCLUSIVE MODE"), why))
        return fail();
    // Read only after the lock is held: an instance that had to wait then sees the version the
    // other one committed, and skips the steps already done.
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
    // Compares with the version found at the start, which stays fixed while steps run. From
    // version 1 only step 2 runs; from 0 all do, including the PostgreSQL step 1 that follows the
    // common step 2.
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
    // After the common steps, because jx_archives refers to jx_reports.
    if (m_engine == Engine::PostgreSQL && !apply(postgresOnly, std::size(postgresOnly)))
        return fail();
    // The table holds a single row: inserted the first time, updated from then on.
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
