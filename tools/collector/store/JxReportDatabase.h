// SPDX-License-Identifier: MIT
#ifndef JXREPORTDATABASE_H
#define JXREPORTDATABASE_H

#include <QSqlDatabase>
#include <QString>
#include <QThreadStorage>
#include <QUrl>

// The index's database: SQLite in one file of the store folder, or a
// PostgreSQL server that then holds the archives too. Each thread gets its
// own connection, as Qt SQL requires.
class JxReportDatabase
{
public:
    enum class Engine { SQLite, PostgreSQL };

    static constexpr int SchemaVersion = 8;
    static constexpr const char *IndexFileName = "jxcrash-index.sqlite";

    // storeDir for SQLite; url "postgresql://user@host:port/name" (also
    // "?host=/socket/folder") for PostgreSQL. An empty url means SQLite.
    JxReportDatabase(const QString &storeDir, const QString &url);
    ~JxReportDatabase();
    JxReportDatabase(const JxReportDatabase &) = delete;
    JxReportDatabase &operator=(const JxReportDatabase &) = delete;

    // Connects and brings the schema to SchemaVersion. *created tells that
    // the schema was made just now (an older store may need indexing).
    bool open(QString *why, bool *created = nullptr);

    Engine engine() const { return m_engine; }
    bool holdsArchives() const { return m_engine == Engine::PostgreSQL; }
    QString storeDir() const { return m_storeDir; }
    QString describe() const; // for the log, without a password
    // A SQLite index found as a crash or power loss left it, at open():
    // its last commits may be gone, not the archives they were for.
    bool wasLeftOpen() const { return m_leftOpen; }

    // The calling thread's connection, opened on first use.
    QSqlDatabase connection() const;

    static bool parseUrl(const QString &text, QUrl *url, QString *why);

    // Work that one instance of those sharing a database does at a time.
    enum class Task { Schema = 1, Retention = 2, Reindex = 3 };
    // Held while it lives, on the calling thread's connection, which must
    // stay the same thread's until it goes. With SQLite always held: one
    // process has the index.
    class Exclusive
    {
    public:
        // wait: until the task is free; else held() tells whether it was.
        Exclusive(const JxReportDatabase *database, Task task, bool wait, QString *why);
        ~Exclusive();
        Exclusive(const Exclusive &) = delete;
        Exclusive &operator=(const Exclusive &) = delete;
        bool held() const { return m_held; }

    private:
        const JxReportDatabase *m_database;
        Task m_task;
        bool m_held = false;
    };

private:
    // The first key of the service's advisory locks: "JXCR".
    static constexpr int LockSpace = 0x4a584352;
    bool migrate(QSqlDatabase &db, QString *why, bool *created);

    // Closes a thread's connection when the thread ends.
    struct ThreadConnection
    {
        QString name;
        ~ThreadConnection();
    };

    QString m_storeDir;
    QUrl m_url;
    Engine m_engine = Engine::SQLite;
    bool m_leftOpen = false;
    QString m_prefix;
    mutable QThreadStorage<ThreadConnection *> m_connections;
};

#endif
