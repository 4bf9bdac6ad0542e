// SPDX-License-Identifier: MIT
#include "JxReportStore.h"
#include "JxReportKind.h"

#include "JxReportContent.h"
#include "JxReportDatabase.h"
#include "JxUploadForm.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QThread>
#include <QUuid>
#include <QVariant>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto Stored = JxOutcome::Kind::Stored;
constexpr auto Duplicate = JxOutcome::Kind::Duplicate;
constexpr auto Conflict = JxOutcome::Kind::Conflict;
constexpr auto Unavailable = JxOutcome::Kind::Unavailable;
constexpr auto Invalid = JxOutcome::Kind::Invalid;

// PostgreSQL's text refuses NUL, and a null string would be bound as NULL.
QString storableText(const QString &text)
{
    QString out = text;
    out.remove(QChar(0));
    return out.isNull() ? QStringLiteral("") : out;
}

} // namespace


QString JxReportStore::archivePath(const QString &guid) const
{
    return QDir(m_database->storeDir()).filePath(guid + QStringLiteral(".zip"));
}

QString JxReportStore::descriptionPath(const QString &guid) const
{
    return QDir(m_database->storeDir()).filePath(guid + QStringLiteral(".txt"));
}

QByteArray JxReportStore::framesToJson(const JxCrashFrames &frames)
{
    QJsonArray array;
    for (const JxCrashFrame &frame : frames) {
        QJsonObject object{{QStringLiteral("f"), storableText(frame.function)}};
        auto add = [&object](const char *key, const QString &value) {
            if (!value.isEmpty())
                object.insert(QLatin1String(key), storableText(value));
        };
        add("m", frame.module);
        add("o", frame.offset);
        add("a", frame.address);
        add("s", frame.file);
        if (frame.line > 0)
            object.insert(QStringLiteral("l"), frame.line);
        if (frame.inlined)
            object.insert(QStringLiteral("i"), true);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

JxCrashFrames JxReportStore::framesFromJson(const QByteArray &json)
{
    JxCrashFrames frames;
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        JxCrashFrame frame;
        frame.function = object.value(QLatin1String("f")).toString();
        frame.module = object.value(QLatin1String("m")).toString();
        frame.offset = object.value(QLatin1String("o")).toString();
        frame.address = object.value(QLatin1String("a")).toString();
        frame.file = object.value(QLatin1String("s")).toString();
        frame.line = object.value(QLatin1String("l")).toInt();
        frame.inlined = object.value(QLatin1String("i")).toBool();
        frames.append(frame);
    }
    return frames;
}

namespace {

// One index row, made on the thread that read the archive so that the
// writer only inserts.
struct Row
{
    QString guid;
    qint64 received = 0;
    QString appName;
    QString appVersion;
    QString operatingSystem;
    QString reason;
    QString signature;
    bool readable = false;
    QString why;
    QVariant description;
    qint64 archiveSize = 0;
    QString md5;
    QString frames;
    QByteArray details; // what the report page needs beyond the columns
    QList<QPair<QString, QString>> missing; // (path, build id) without symbols
};

using Received = JxReportStore::Received;

constexpr qsizetype maxMissingText = 512;

// The frames as the index keeps them: named when a namer is at hand.
JxCrashFrames indexedFrames(const JxReportContent &content, JxFrameNamer *namer,
                            QList<QPair<QString, QString>> *missing)
{
    if (!namer || !content.readable)
        return content.frames;
    JxFrameNamer::Named named = namer->name(content);
    // Cut so that a stranger's long path still fits an index key.
    for (const auto &module : std::as_const(named.missing))
        missing->append({storableText(module.first.left(maxMissingText)), storableText(module.second.left(maxMissingText))});
    return named.frames;
}

// The type of the exception that ended the process, as the crash log says.
QString uncaughtExceptionType(const JxReportContent &content)
{
    return content.message.kind == QLatin1String("exception") ? content.message.type : QString();
}

// The group a report counts in. A hang groups by the main thread's stack
// (its CallStack) under the same rules as a crash; a run that ended
// unexpectedly has no stack, and groups by its version and cause.
QString signatureOf(const JxReportContent &content, const JxCrashFrames &frames, const JxSigner &sign)
{
    if (!content.readable)
        return JxReportStore::signatureOfUnreadable();
    const QString prefix = JxReportKind::signaturePrefix(content.kind);
    if (content.kind == JxReportKind::hang())
        return storableText(prefix + sign(frames, QString()));
    if (content.kind == JxReportKind::endedUnexpectedly())
        return storableText(prefix + (content.appVersion.isEmpty() ? QStringLiteral("?") : content.appVersion.left(64))
                            + QStringLiteral(" \u00b7 ")
                            + (content.endCause.isEmpty() ? QStringLiteral("unknown") : content.endCause.left(64)));
    return storableText(sign(frames, uncaughtExceptionType(content)));
}

Row makeRow(const QString &guid, const QByteArray &archive, const QByteArray &md5, const QString *description,
            qint64 receivedMs, JxFrameNamer *namer, const JxSigner &sign)
{
    const JxReportContent content = JxReportContent::read(archive);
    Row row;
    const JxCrashFrames frames = indexedFrames(content, namer, &row.missing);
    row.guid = guid;
    row.received = receivedMs;
    row.appName = storableText(content.appName);
    row.appVersion = storableText(content.appVersion);
    row.operatingSystem = storableText(content.operatingSystem);
    row.reason = storableText(content.reason);
    row.signature = signatureOf(content, frames, sign);
    row.readable = content.readable;
    row.why = storableText(content.why);
    row.description = description ? QVariant(storableText(*description)) : QVariant(QMetaType::fromType<QString>());
    row.archiveSize = archive.size();
    row.md5 = QString::fromLatin1(md5);
    row.frames = QString::fromUtf8(JxReportStore::framesToJson(frames));
    row.details = content.details();
    return row;
}

enum class Inserted { Done, Exists, Failed };

// The modules a report had no symbols for, in place of those listed before.
bool writeMissing(QSqlDatabase &db, const QString &guid, const QList<QPair<QString, QString>> &missing, QString *why)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM jx_missing_symbols WHERE guid = ?"));
    query.addBindValue(guid);
    if (!query.exec()) {
        *why = query.lastError().text();
        return false;
    }
    if (missing.isEmpty())
        return true;
    query.prepare(QStringLiteral("INSERT INTO jx_missing_symbols (guid, path, build_id) VALUES (?, ?, ?)"
                                 " ON CONFLICT DO NOTHING"));
    for (const auto &module : missing) {
        query.bindValue(0, guid);
        query.bindValue(1, module.first);
        query.bindValue(2, module.second);
        if (!query.exec()) {
            *why = query.lastError().text();
            return false;
        }
    }
    return true;
}

// archive: the bytes for a database that holds them, else null.
const QString insertReport = QStringLiteral(
    "INSERT INTO jx_reports (guid, received, app_name, app_version, operating_system, reason, signature,"
    " readable, why, description, archive_size, md5, frames, details)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (guid) DO NOTHING");

// prepared, when given, is insertReport prepared on db already: preparing
// it compiles the triggers behind it, which costs more than running it.
Inserted insertPrepared(QSqlDatabase &db, const Row &row, bool replace, const QByteArray *archive, QString *why,
                        QSqlQuery *prepared = nullptr)
{
    QSqlQuery own(db);
    QSqlQuery &query = prepared ? *prepared : own;
    if (replace) {
        query.prepare(QStringLiteral("DELETE FROM jx_reports WHERE guid = ?"));
        query.addBindValue(row.guid);
        if (!query.exec()) {
            *why = query.lastError().text();
            return Inserted::Failed;
        }
    }
    // ON CONFLICT leaves the GUID to whoever inserted it first, another
    // instance included; the row count tells who that was.
    if (!prepared || replace)
        query.prepare(insertReport);
    const QVariantList values{row.guid,   row.received,     row.appName,   row.appVersion, row.operatingSystem,
                              row.reason, row.signature,    row.readable ? 1 : 0, row.why, row.description,
                              row.archiveSize, row.md5, row.frames, row.details};
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        *why = query.lastError().text();
        return Inserted::Failed;
    }
    const int inserted = query.numRowsAffected();
    query.finish();
    if (inserted == 0)
        return Inserted::Exists;
    if ((replace || !row.missing.isEmpty()) && !writeMissing(db, row.guid, row.missing, why))
        return Inserted::Failed;
    if (archive) {
        // A replaced row took its archive row with it (ON DELETE CASCADE).
        query.prepare(QStringLiteral("INSERT INTO jx_archives (data, guid) VALUES (?, ?)"));
        query.addBindValue(*archive);
        query.addBindValue(row.guid);
        if (!query.exec()) {
            *why = query.lastError().text();
            return Inserted::Failed;
        }
    }
    return Inserted::Done;
}

Inserted insertReceived(QSqlDatabase &db, const Received &received, QString *why)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO jx_received (guid, received, md5, archive_size, description)"
                                 " VALUES (?, ?, ?, ?, ?) ON CONFLICT (guid) DO NOTHING"));
    for (const QVariant &value : {QVariant(received.guid), QVariant(received.received), QVariant(received.md5),
                                  QVariant(received.archiveSize), received.description})
        query.addBindValue(value);
    if (!query.exec()) {
        *why = query.lastError().text();
        return Inserted::Failed;
    }
    return query.numRowsAffected() > 0 ? Inserted::Done : Inserted::Exists;
}

// The row in, and the report out of those received, in one transaction.
Inserted insertIndexed(QSqlDatabase &db, const Row &row, QString *why, QSqlQuery *prepared = nullptr)
{
    const Inserted inserted = insertPrepared(db, row, false, nullptr, why, prepared);
    if (inserted == Inserted::Failed)
        return inserted;
    QSqlQuery drop(db);
    drop.prepare(QStringLiteral("DELETE FROM jx_received WHERE guid = ?"));
    drop.addBindValue(row.guid);
    if (!drop.exec()) {
        *why = drop.lastError().text();
        return Inserted::Failed;
    }
    return inserted;
}

void reportMissing(JxFrameNamer *namer, const Row &row)
{
    if (!namer || row.missing.isEmpty())
        return;
    QStringList ids;
    for (const auto &module : row.missing)
        if (!module.second.isEmpty() && !ids.contains(module.second))
            ids << module.second;
    namer->reportedMissing(ids);
}

bool syncFile(int fd)
{
    return ::fdatasync(fd) == 0;
}

// The file's bytes written to the disk and waited for, without a journal
// commit of its own: the folder sync that follows commits its blocks and
// size with the rename, and flushes the disk's cache before it. Only where
// the file system journals the allocation (JxReportStore::writesThenCommits).
bool writeOutFile(int fd)
{
#ifdef SYNC_FILE_RANGE_WRITE
    return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
        == 0;
#else
    return syncFile(fd);
#endif
}

bool syncFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

QString temporaryName(const QString &folder, const char *suffix)
{
    return QDir(folder).filePath(QStringLiteral(".incoming-") + QUuid::createUuid().toString(QUuid::Id128)
                                 + QLatin1String(suffix));
}

const QLatin1String unnamedPrefix("/proc/self/fd/");

// Gives the file at from the name to unless to exists (errno EEXIST then):
// a link for an unnamed file, a rename that replaces nothing otherwise.
bool placeNew(const QString &from, const QString &to)
{
    const QByteArray target = QFile::encodeName(to);
    if (JxReportStore::isUnnamed(from))
        return ::linkat(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW)
            == 0;
#ifdef RENAME_NOREPLACE
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0;
#else
    errno = ENOTSUP;
    return false;
#endif
}

// Gives the file at from the name to, replacing what is there: an unnamed
// file is linked to a name of its own first, as a link replaces nothing.
bool placeOver(const QString &from, const QString &to, const QString &folder)
{
    QString source = from;
    if (JxReportStore::isUnnamed(from)) {
        source = temporaryName(folder, ".link");
        if (!placeNew(from, source))
            return false;
    }
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (source != from)
        QFile::remove(source);
    return false;
}

// An incoming file the store made, closed at the end of the scope, and
// removed then unless it was given its name: an unnamed one goes with its
// descriptor.
struct IncomingFile
{
    int descriptor = -1;
    QString path;
    bool placed = false;
    ~IncomingFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
        if (!placed && !path.isEmpty() && !JxReportStore::isUnnamed(path))
            QFile::remove(path);
    }
};

} // namespace

// Takes the rows of every worker and commits them in groups: one
// transaction, and one wait for the database's lock, for as many rows as
// came in while the last group was committed. The folder sync that makes a
// group's files durable runs on a thread of its own, so that one group's
// sync and the commit of the group before it overlap.
class JxReportStore::Writer
{
public:
    explicit Writer(JxReportDatabase *database)
        : m_database(database)
    {
        m_syncer.reset(QThread::create([this] { syncs(); }));
        m_thread.reset(QThread::create([this] { run(); }));
        m_checkpointer.reset(QThread::create([this] { checkpoints(); }));
        m_syncer->start();
        m_thread->start();
        m_checkpointer->start();
    }
    ~Writer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_checkpointDue.notify_all();
        m_syncer->wait();
        m_thread->wait();
        m_checkpointer->wait();
    }

    struct Job;
    // The files of an upload are placed: its record as received is
    // committed after the next folder sync, which covers them. Waits for
    // that commit.
    Inserted received(Job *job, QString *why) { return handOver(job, false, why); }
    // A received report's row, into the next commit: its files are
    // durable already.
    Inserted indexed(Job *job, QString *why) { return handOver(job, true, why); }

    struct Job
    {
        const Received *received = nullptr; // one or the other
        const Row *row = nullptr;
        bool synced = false;
        Inserted result = Inserted::Failed;
        QString why;
        bool done = false;
        // Its own, so that a group's end wakes only its workers. Notified
        // under the lock: the job goes as soon as its worker has it back.
        std::condition_variable answered;
    };

private:
    Inserted handOver(Job *job, bool synced, QString *why)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        job->synced = synced;
        (synced ? m_synced : m_queue).push_back(job);
        (synced ? m_syncedReady : m_wake).notify_all();
        job->answered.wait(lock, [job] { return job->done; });
        *why = job->why;
        return job->result;
    }
    static void finish(Job *job)
    {
        job->done = true;
        job->answered.notify_one();
    }
    static constexpr int maxGroup = 512;
    // About as many log pages as SQLite's own interval.
    static constexpr int checkpointRows = 64;
    // A checkpoint beside the commits never catches up with them, and the
    // log starts again only from one that did: so often, right after one,
    // the commit thread folds in the few pages left itself. About 20 MiB of
    // log at most.
    static constexpr int restartRows = 512;

    static std::vector<Job *> take(std::deque<Job *> &from)
    {
        std::vector<Job *> group;
        while (!from.empty() && int(group.size()) < maxGroup) {
            group.push_back(from.front());
            from.pop_front();
        }
        return group;
    }

    // The renames of the whole group made durable by one sync of the
    // folder, before any of its rows is committed.
    void syncs()
    {
        for (;;) {
            std::vector<Job *> group;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty())
                    break;
                group = take(m_queue);
            }
            const bool synced = syncFolder(m_database->storeDir());
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (Job *job : group) {
                    if (synced && !job->received && !job->row) {
                        // Its files were all it had to make durable.
                        job->result = Inserted::Done;
                        finish(job);
                    } else if (synced) {
                        job->synced = true;
                        m_synced.push_back(job);
                    } else {
                        job->why = QStringLiteral("cannot sync ") + m_database->storeDir();
                        finish(job);
                    }
                }
            }
            if (synced)
                m_syncedReady.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_syncsEnded = true;
        }
        m_syncedReady.notify_all();
    }

    // Every row synced meanwhile goes into the next commit.
    void run()
    {
        QSqlQuery(m_database->connection()).exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
        for (;;) {
            std::vector<Job *> group;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_syncedReady.wait(lock, [this] { return m_syncsEnded || !m_synced.empty(); });
                if (m_synced.empty())
                    break;
                group = take(m_synced);
            }
            commit(group);
            bool restart = false;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                for (Job *job : group)
                    finish(job);
                m_rowsSinceCheckpoint += int(group.size());
                m_rowsSinceRestart += int(group.size());
                if (m_rowsSinceCheckpoint >= checkpointRows)
                    m_checkpointDue.notify_one();
                restart = m_caughtUp;
                m_caughtUp = false;
            }
            // The next commit then writes the log from its beginning; if
            // this one was kept from the end, the next try comes soon.
            if (restart && checkpoint(m_database->connection())) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_rowsSinceRestart = 0;
            }
        }
        m_insert.reset(); // before the connection it was prepared on
        // The connection closes with its thread; the last one to close
        // folds the write-ahead log back into the index.
    }

    // The write-ahead log folded back into the index on a connection of its
    // own, so that it starts again from its beginning. A passive checkpoint
    // takes no writer's lock: commits go on during its syncs, which are no
    // upload's to wait for.
    void checkpoints()
    {
        QSqlDatabase db = m_database->connection();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_checkpointDue.wait(lock, [this] { return m_stop || m_rowsSinceCheckpoint >= checkpointRows; });
            if (m_stop)
                break;
            m_rowsSinceCheckpoint = 0;
            const bool restart = m_rowsSinceRestart >= restartRows;
            lock.unlock();
            checkpoint(db);
            lock.lock();
            m_caughtUp = m_caughtUp || restart;
        }
        // The connection closes with its thread; the last one to close
        // folds the write-ahead log back into the index.
    }

    // Whether the checkpoint folded in the whole log.
    static bool checkpoint(const QSqlDatabase &db)
    {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")) && query.next()
            && query.value(0).toInt() == 0 && query.value(1).toInt() == query.value(2).toInt();
    }

    bool commitOnce(QSqlDatabase &db, const std::vector<Job *> &jobs)
    {
        auto failAll = [&](const QString &why) {
            for (Job *job : jobs) {
                job->result = Inserted::Failed;
                job->why = why;
            }
            return false;
        };
        if (!db.isOpen()) {
            m_insert.reset();
            if (!db.open())
                return failAll(db.lastError().text());
        }
        if (!db.transaction())
            return failAll(db.lastError().text());
        if (!m_insert) {
            m_insert = std::make_unique<QSqlQuery>(db);
            if (!m_insert->prepare(insertReport)) {
                const QString why = m_insert->lastError().text();
                m_insert.reset();
                db.rollback();
                return failAll(why);
            }
        }
        for (Job *job : jobs) {
            job->why.clear();
            job->result = job->row ? insertIndexed(db, *job->row, &job->why, m_insert.get())
                                   : insertReceived(db, *job->received, &job->why);
            if (job->result == Inserted::Failed) {
                const QString why = job->why;
                // Prepared again next time, should the failure have been the statement's.
                m_insert.reset();
                db.rollback();
                failAll(why);
                return false;
            }
        }
        if (!db.commit()) {
            const QString why = db.lastError().text();
            db.rollback();
            return failAll(why);
        }
        return true;
    }

    void commit(const std::vector<Job *> &group)
    {
        QSqlDatabase db = m_database->connection();
        // One bad row must not fail the others: they go one by one then.
        if (!commitOnce(db, group) && group.size() > 1) {
            for (Job *job : group)
                commitOnce(db, {job});
        }
    }

    JxReportDatabase *m_database;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job *> m_queue;
    std::deque<Job *> m_synced;
    std::unique_ptr<QSqlQuery> m_insert; // the commit thread's, on its connection
    std::unique_ptr<QThread> m_syncer;
    std::condition_variable m_syncedReady;
    std::unique_ptr<QThread> m_checkpointer;
    std::condition_variable m_checkpointDue;
    int m_rowsSinceCheckpoint = 0;
    int m_rowsSinceRestart = 0;
    bool m_caughtUp = false; // by a checkpoint beside the commits, since the last restart
    bool m_stop = false;
    bool m_syncsEnded = false;
};

// Reads received reports and writes their rows, after their answer, on
// threads of their own. What it holds in memory is bounded: archives past
// the budget are read back from the store. What it has not indexed at a
// stop stays received, for the next start; what failed is tried again by
// the sweep, which also takes what another instance left.
struct JxReportStore::Pending
{
    QString guid;
    qint64 received = 0;
    QString md5;          // empty: hashed when read
    QVariant description; // the description, or null for none
    bool descriptionKnown = false;
    QByteArray archive;   // empty: read back
    qint64 sequence = 0;
    int attempts = 0;
};

class JxReportStore::Indexer
{
public:

    Indexer(JxReportStore *store, int threads)
        : m_store(store)
    {
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back(QThread::create([this, i] { run(i == 0); }));
            m_threads.back()->start();
        }
    }
    ~Indexer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto &thread : m_threads)
            thread->wait();
    }

    void add(Pending pending)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_held.contains(pending.guid))
            return;
        if (m_bytes + pending.archive.size() > budgetBytes)
            pending.archive.clear();
        m_bytes += pending.archive.size();
        pending.sequence = ++m_added;
        m_unfinished.insert(pending.sequence);
        m_held.insert(pending.guid);
        m_queue.push_back(std::move(pending));
        m_wake.notify_one();
    }

    // Until what was added before the call is indexed, or ms passed (-1:
    // no bound). False when time ran out first.
    bool waitFor(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const qint64 upTo = m_added;
        auto done = [&] { return m_unfinished.empty() || *m_unfinished.begin() > upTo; };
        if (ms < 0) {
            m_finished.wait(lock, done);
            return true;
        }
        return m_finished.wait_for(lock, std::chrono::milliseconds(ms), done);
    }

    int backlog() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_unfinished.size());
    }

    // Queued or being indexed now.
    bool holds(const QString &guid) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held.contains(guid);
    }

    // Stops the threads; gives what was still queued.
    std::deque<Pending> stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto &thread : m_threads)
            thread->wait();
        m_threads.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_queue);
    }

    static constexpr qint64 budgetBytes = 64 << 20;
    static constexpr int sweepMs = 60000;
    static constexpr int maxAttempts = 5;

private:
    void run(bool sweeps)
    {
        // Behind the threads that answer: reading a report may wait, an
        // answer should not. On Linux this sets the calling thread's nice.
        [[maybe_unused]] const int niced = ::setpriority(PRIO_PROCESS, 0, 10);
        std::unique_lock<std::mutex> lock(m_mutex);
        auto lastSweep = std::chrono::steady_clock::now();
        for (;;) {
            m_wake.wait_for(lock, std::chrono::milliseconds(sweepMs), [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                break;
            if (sweeps && std::chrono::steady_clock::now() - lastSweep >= std::chrono::milliseconds(sweepMs)) {
                lastSweep = std::chrono::steady_clock::now();
                lock.unlock();
                m_store->sweepReceived(sweepMs);
                lock.lock();
                continue;
            }
            if (m_queue.empty())
                continue;
            Pending pending = std::move(m_queue.front());
            m_queue.pop_front();
            m_bytes -= pending.archive.size();
            lock.unlock();
            const bool indexed = m_store->indexReceived(pending);
            lock.lock();
            // A database away for a moment: again soon, a few times, then
            // left to the sweep.
            if (!indexed && ++pending.attempts < maxAttempts && !m_stop) {
                m_wake.wait_for(lock, std::chrono::milliseconds(100 << pending.attempts), [this] { return m_stop; });
                m_bytes += pending.archive.size();
                m_queue.push_back(std::move(pending));
                continue;
            }
            m_held.remove(pending.guid);
            m_unfinished.erase(pending.sequence);
            m_finished.notify_all();
        }
    }

    JxReportStore *m_store;
    std::vector<std::unique_ptr<QThread>> m_threads;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Pending> m_queue;
    QSet<QString> m_held; // queued or being indexed
    std::set<qint64> m_unfinished;
    qint64 m_added = 0;
    qint64 m_bytes = 0;
    bool m_stop = false;
};

void JxReportStore::queueIndexing(const Received &received, const QByteArray &archive, bool descriptionKnown)
{
    Pending pending;
    pending.guid = received.guid;
    pending.received = received.received;
    pending.md5 = received.md5;
    pending.description = received.description;
    pending.descriptionKnown = descriptionKnown;
    pending.archive = archive;
    m_indexer->add(std::move(pending));
}

bool JxReportStore::indexReceived(Pending &pending)
{
    QByteArray data = pending.archive;
    if (data.isEmpty() && !archive(pending.guid, &data)) {
        // Gone before its row was made (removed by hand): nothing to index.
        QSqlQuery drop(m_database->connection());
        drop.prepare(QStringLiteral("DELETE FROM jx_received WHERE guid = ?"));
        drop.addBindValue(pending.guid);
        drop.exec();
        return true;
    }
    if (!pending.descriptionKnown) {
        QSqlQuery query(m_database->connection());
        query.prepare(QStringLiteral("SELECT description FROM jx_received WHERE guid = ?"));
        query.addBindValue(pending.guid);
        if (query.exec() && query.next())
            pending.description = query.value(0);
    }
    const QByteArray md5 = pending.md5.isEmpty() ? QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()
                                                 : pending.md5.toLatin1();
    const QString description = pending.description.toString();
    const Row row = makeRow(pending.guid, data, md5, pending.description.isNull() ? nullptr : &description,
                            pending.received, m_namer, m_sign);
    QString why;
    Inserted inserted = Inserted::Failed;
    if (m_writer) {
        Writer::Job job;
        job.row = &row;
        inserted = m_writer->indexed(&job, &why);
    } else {
        QSqlDatabase db = m_database->connection();
        if (db.transaction()) {
            // The row need not wait for the disk: a crash that loses it
            // keeps the report received, indexed again at the next start.
            // Nor then holds its group's counts locked for a flush.
            QSqlQuery(db).exec(QStringLiteral("SET LOCAL synchronous_commit = off"));
            inserted = insertIndexed(db, row, &why);
            if (inserted == Inserted::Failed || !db.commit()) {
                if (why.isEmpty())
                    why = db.lastError().text();
                db.rollback();
                inserted = Inserted::Failed;
            }
        } else {
            why = db.lastError().text();
        }
    }
    if (inserted == Inserted::Done) {
        reportMissing(m_namer, row);
        if (m_onIndexed)
            m_onIndexed();
    }
    if (inserted == Inserted::Failed && m_log)
        m_log("cannot index " + pending.guid.toLatin1() + " now, again later: " + why.toUtf8());
    return inserted != Inserted::Failed;
}

void JxReportStore::sweepReceived(qint64 olderThanMs)
{
    QSqlQuery query(m_database->connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT guid, received, md5 FROM jx_received WHERE received < ? ORDER BY received LIMIT 1000"));
    query.addBindValue(QDateTime::currentMSecsSinceEpoch() - olderThanMs);
    if (!query.exec())
        return;
    QList<Received> found;
    while (query.next())
        found.append({query.value(0).toString(), query.value(1).toLongLong(), query.value(2).toString(), 0, QVariant()});
    query.finish();
    for (const Received &received : std::as_const(found))
        queueIndexing(received, QByteArray(), false);
}

int JxReportStore::resumeIndexing(QString *why)
{
    QSqlDatabase db = m_database->connection();
    if (!m_database->holdsArchives() && m_database->wasLeftOpen() && !recordOrphans(why))
        return -1;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT guid, received, md5 FROM jx_received ORDER BY received"))) {
        *why = query.lastError().text();
        return -1;
    }
    QList<Received> found;
    while (query.next())
        found.append({query.value(0).toString(), query.value(1).toLongLong(), query.value(2).toString(), 0, QVariant()});
    query.finish();
    for (const Received &received : std::as_const(found))
        queueIndexing(received, QByteArray(), false);
    return int(found.size());
}

// Archives whose record a power loss took (a commit that reached the
// log only), recorded as received again.
bool JxReportStore::recordOrphans(QString *why)
{
    QSqlDatabase db = m_database->connection();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QSet<QString> known;
    if (!query.exec(QStringLiteral("SELECT guid FROM jx_reports UNION ALL SELECT guid FROM jx_received"))) {
        *why = query.lastError().text();
        return false;
    }
    while (query.next())
        known.insert(query.value(0).toString());
    query.finish();
    const QDir dir(m_database->storeDir());
    for (const QString &name : dir.entryList({QStringLiteral("*.zip")}, QDir::Files)) {
        const QString guid = name.chopped(4);
        if (known.contains(guid) || !JxUploadForm::isCrashGuid(guid.toLatin1()) || guid != guid.toLower())
            continue;
        QFile file(dir.filePath(name));
        QCryptographicHash md5(QCryptographicHash::Md5);
        if (!file.open(QIODevice::ReadOnly) || !md5.addData(&file))
            continue;
        QFile textFile(descriptionPath(guid));
        const bool hasText = textFile.open(QIODevice::ReadOnly);
        const Received received{guid, QFileInfo(file).lastModified().toMSecsSinceEpoch(),
                                QString::fromLatin1(md5.result().toHex()), file.size(),
                                hasText ? QVariant(storableText(QString::fromUtf8(textFile.readAll())))
                                        : QVariant(QMetaType::fromType<QString>())};
        if (insertReceived(db, received, why) == Inserted::Failed)
            return false;
    }
    return true;
}

bool JxReportStore::waitIndexed(int ms)
{
    return m_indexer->waitFor(ms);
}

int JxReportStore::indexingBacklog() const
{
    return m_indexer->backlog();
}

bool JxReportStore::isBeingIndexed(const QString &guid) const
{
    if (m_indexer->holds(guid))
        return true;
    QSqlQuery query(m_database->connection());
    query.prepare(QStringLiteral("SELECT 1 FROM jx_received WHERE guid = ?"));
    query.addBindValue(guid);
    return query.exec() && query.next();
}

qint64 JxReportStore::beingIndexed() const
{
    // Another instance's too, with PostgreSQL; this one's own are in its
    // queue with SQLite.
    QSqlQuery query(m_database->connection());
    const qint64 recorded = query.exec(QStringLiteral("SELECT COUNT(*) FROM jx_received")) && query.next()
        ? query.value(0).toLongLong()
        : 0;
    return m_database->holdsArchives() ? recorded : recorded + m_indexer->backlog();
}

JxReportStore::JxReportStore(JxReportDatabase *database, JxSigner sign)
    : m_database(database)
    , m_sign(std::move(sign))
    , m_writer(database->holdsArchives() ? nullptr : std::make_unique<Writer>(database))
    // Beside the threads that take uploads, never all the processors.
    , m_indexer(std::make_unique<Indexer>(this, qBound(1, QThread::idealThreadCount() / 2, 4)))
{
#ifdef O_TMPFILE
    // Unnamed files where the folder takes them and the open descriptor
    // can be linked to a name; a container without /proc cannot.
    const int probe = ::open(QFile::encodeName(database->storeDir()).constData(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (probe >= 0) {
        const QString name = temporaryName(database->storeDir(), ".probe");
        m_unnamedFiles = placeNew(unnamedPrefix + QString::number(probe), name);
        if (m_unnamedFiles)
            QFile::remove(name);
        ::close(probe);
    }
#endif
#ifdef SYNC_FILE_RANGE_WRITE
    struct stat folder {};
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!database->holdsArchives() && ::stat(QFile::encodeName(database->storeDir()).constData(), &folder) == 0
        && mounts.open(QIODevice::ReadOnly)) {
        m_writesThenCommits = writesThenCommits(
            fileSystemType(mounts.readAll(), major(folder.st_dev), minor(folder.st_dev)));
    }
#endif
}

int JxReportStore::openIncoming(QString *path) const
{
#ifdef O_TMPFILE
    if (m_unnamedFiles) {
        const int fd = ::open(QFile::encodeName(m_database->storeDir()).constData(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *path = unnamedPrefix + QString::number(fd);
            return fd;
        }
    }
#endif
    const QString named = temporaryArchivePath();
    // O_EXCL rather than O_TRUNC: ext4 flushes a truncated file when it is
    // closed.
    const int fd = ::open(QFile::encodeName(named).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        *path = named;
    return fd;
}

bool JxReportStore::isUnnamed(const QString &path)
{
    return path.startsWith(unnamedPrefix);
}

QByteArray JxReportStore::fileSystemType(const QByteArray &mountinfo, unsigned major, unsigned minor)
{
    const QByteArray device = QByteArray::number(major) + ':' + QByteArray::number(minor);
    QByteArray type;
    for (const QByteArray &line : mountinfo.split('\n')) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 10 || fields.at(2) != device)
            continue;
        const qsizetype dash = fields.indexOf("-", 6);
        if (dash > 0 && dash + 1 < fields.size())
            type = fields.at(dash + 1);
    }
    return type;
}

bool JxReportStore::writesThenCommits(const QByteArray &fileSystemType)
{
    // ext4 (ordered data, journaled allocation) and XFS (size and extents
    // logged at write completion) commit a written file's blocks with any
    // later sync of its folder. Elsewhere, ext2 or a network file system,
    // each file is synced on its own.
    return fileSystemType == "ext4" || fileSystemType == "xfs";
}

JxReportStore::~JxReportStore()
{
    // What was not indexed yet is recorded as received, for the next start;
    // with PostgreSQL it is already.
    const std::deque<Pending> left = m_indexer->stop();
    if (m_database->holdsArchives() || left.empty())
        return;
    QSqlDatabase db = m_database->connection();
    if (!db.transaction())
        return;
    QString why;
    for (const Pending &pending : left) {
        const Received received{pending.guid, pending.received, pending.md5,
                                QFileInfo(archivePath(pending.guid)).size(),
                                pending.descriptionKnown ? pending.description : QVariant(QMetaType::fromType<QString>())};
        if (insertReceived(db, received, &why) == Inserted::Failed) {
            db.rollback();
            return;
        }
    }
    db.commit();
}

JxReportStore::Insert JxReportStore::insertRow(const QString &guid, const QByteArray &archive,
                                               const QByteArray &md5, const QString *description, qint64 receivedMs, bool replace,
                                               QString *why)
{
    QSqlDatabase db = m_database->connection();
    const Row row = makeRow(guid, archive, md5, description, receivedMs, m_namer, m_sign);
    switch (insertPrepared(db, row, replace, m_database->holdsArchives() ? &archive : nullptr, why)) {
    case Inserted::Done:
        return Insert::Done;
    case Inserted::Exists:
        return Insert::Exists;
    case Inserted::Failed:
        break;
    }
    return Insert::Failed;
}

bool JxReportStore::archive(const QString &guid, QByteArray *data) const
{
    if (!m_database->holdsArchives()) {
        QFile file(archivePath(guid));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        *data = file.readAll();
        return true;
    }
    QSqlQuery query(m_database->connection());
    query.prepare(QStringLiteral("SELECT data FROM jx_archives WHERE guid = ?"));
    query.addBindValue(guid);
    if (!query.exec() || !query.next())
        return false;
    *data = query.value(0).toByteArray();
    return true;
}

bool JxReportStore::holds(const QString &guid, const QByteArray &data, const QByteArray &md5) const
{
    // The index tells most differences without reading the archive.
    QSqlQuery query(m_database->connection());
    query.prepare(QStringLiteral("SELECT archive_size, md5 FROM jx_reports WHERE guid = ? UNION ALL"
                                 " SELECT archive_size, md5 FROM jx_received WHERE guid = ?"));
    query.addBindValue(guid);
    query.addBindValue(guid);
    if (!query.exec())
        return false;
    const bool indexed = query.next();
    // Not there for a report whose row is still being made: its file tells.
    if ((indexed || m_database->holdsArchives())
        && (!indexed || query.value(0).toLongLong() != data.size() || query.value(1).toString().toLatin1() != md5))
        return false;
    query.finish();
    if (m_database->holdsArchives()) {
        QByteArray stored;
        return archive(guid, &stored) && stored == data;
    }
    // In pieces: a stored archive may be large.
    QFile file(archivePath(guid));
    if (!file.open(QIODevice::ReadOnly) || file.size() != data.size())
        return false;
    static constexpr qint64 piece = 1 << 20;
    for (qint64 at = 0; at < data.size(); at += piece) {
        const QByteArray buffer = file.read(piece);
        if (buffer.isEmpty() || QByteArrayView(data).sliced(at, buffer.size()) != buffer)
            return false;
    }
    return true;
}

QString JxReportStore::temporaryArchivePath() const
{
    return temporaryName(m_database->storeDir(), ".zip");
}

int JxReportStore::removeIncoming()
{
    QDir dir(m_database->storeDir());
    int removed = 0;
    for (const QString &name : dir.entryList({QStringLiteral(".incoming-*")}, QDir::Files | QDir::Hidden))
        removed += dir.remove(name);
    return removed;
}

JxOutcome JxReportStore::store(const JxUpload &upload, qint64 receivedMs)
{
    {
        QMutexLocker lock(&m_storing);
        while (m_storingGuids.contains(upload.crashGuid))
            m_stored.wait(&m_storing);
        m_storingGuids.insert(upload.crashGuid);
    }
    const auto done = qScopeGuard([&] {
        QMutexLocker lock(&m_storing);
        m_storingGuids.remove(upload.crashGuid);
        m_stored.wakeAll();
    });
    QString temp = upload.archiveFile;
    IncomingFile made;
    if (temp.isEmpty()) {
        made.descriptor = openIncoming(&made.path);
        QFile file;
        if (made.descriptor < 0 || !file.open(made.descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered)
            || file.write(upload.archive) != upload.archive.size()) {
            return JxOutcome::of(Unavailable, "cannot store " + upload.crashGuid.toLatin1() + ": cannot write in "
                                                  + m_database->storeDir().toUtf8());
        }
        temp = made.path;
    }
    const JxOutcome outcome = storeFiles(upload, &temp, receivedMs);
    // Not once placed: even a name that is gone waits for the folder's lock.
    made.placed = temp.isEmpty();
    if (!temp.isEmpty() && !isUnnamed(temp) && upload.archiveFile == temp)
        QFile::remove(temp);
    return outcome;
}

static constexpr qint64 mapAbove = 4 << 20;

bool JxReportStore::readIncoming(QFile &file, const JxUpload &upload, QByteArray *archive, QByteArray *md5,
                                 QString *why) const
{
    const QString temp = file.fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read ") + temp;
        return false;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // The disk writes while the archive is hashed and read; the write-out
    // below then waits for what is left of it.
    if (m_writesThenCommits && !m_database->holdsArchives())
        ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    const qint64 size = file.size();
    // A large archive is mapped, so it costs page cache, not heap; a small
    // one is read, as mapping takes the process's memory map lock, which
    // the thread reading connections needs for its page faults.
    if (size > mapAbove) {
        uchar *mapped = file.map(0, size);
        if (!mapped) {
            *why = QStringLiteral("cannot map ") + temp;
            return false;
        }
        *archive = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size);
    } else {
        *archive = file.read(size);
        if (archive->size() != size) {
            *why = QStringLiteral("cannot read ") + temp;
            return false;
        }
    }
    *md5 = upload.archiveMd5;
    if (md5->isEmpty() && size <= mapAbove) {
        *md5 = QCryptographicHash::hash(*archive, QCryptographicHash::Md5).toHex();
    } else if (md5->isEmpty()) {
        // Read in pieces rather than through the mapping, whose pages would
        // all stay resident.
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (!file.seek(0) || !hash.addData(&file) || file.pos() != size) {
            *why = QStringLiteral("cannot read ") + temp;
            return false;
        }
        *md5 = hash.result().toHex();
    }
    return true;
}

std::optional<JxOutcome> JxReportStore::repeatOf(const QString &guid, const QByteArray &archive,
                                                 const QByteArray &md5) const
{
    const QByteArray guidText = guid.toLatin1();
    QSqlQuery query(m_database->connection());
    query.prepare(QStringLiteral("SELECT 1 FROM jx_reports WHERE guid = ? UNION ALL"
                                 " SELECT 1 FROM jx_received WHERE guid = ?"));
    query.addBindValue(guid);
    query.addBindValue(guid);
    if (!query.exec())
        return JxOutcome::of(Unavailable, "cannot store " + guidText + ": " + query.lastError().text().toUtf8());
    const bool known = query.next() || m_indexer->holds(guid);
    query.finish();
    if (!known)
        return std::nullopt;
    // The first upload of a crash stays. A client that repeats it (its
    // answer got lost, say) is told it arrived; different bytes under the
    // same GUID are refused.
    if (holds(guid, archive, md5))
        return JxOutcome::of(Duplicate, "already stored " + guidText);
    return JxOutcome::of(Conflict, "a different report is stored as " + guidText);
}

// Long on purpose: each step's files must be undone on the next one's
// failure, which the incoming files' scope does in one place.
JxOutcome JxReportStore::storeFiles(const JxUpload &upload, QString *tempArchive, qint64 receivedMs)
{
    const QString temp = *tempArchive;
    const QString &guid = upload.crashGuid;
    const QByteArray guidText = guid.toLatin1();
    // A store that cannot be written now (a full disk, a database away) may
    // be again soon: the client is asked to come back.
    auto failed = [&](const QString &why) {
        return JxOutcome::of(Unavailable, "cannot store " + guidText + ": " + why.toUtf8());
    };
    QFile file(temp);
    QByteArray archive;
    QByteArray md5;
    QString why;
    if (!readIncoming(file, upload, &archive, &md5, &why))
        return failed(why);
    const qint64 size = archive.size();
    if (!upload.claimedMd5.isEmpty() && upload.claimedMd5 != md5)
        return JxOutcome::of(Invalid, "md5 does not match the archive");
    const QString description = QString::fromUtf8(upload.description);
    const QString *descriptionOrNull = upload.hasDescription ? &description : nullptr;

    if (m_database->holdsArchives())
        return storeInDatabase(upload, archive, md5, receivedMs);

    // The files first, durable with the index writer's folder sync before
    // any row: a row always has its archive, and an archive without a row
    // (a crash in between) is found by a reindex.
    const auto writeOut = m_writesThenCommits ? writeOutFile : syncFile;
    if (!writeOut(file.handle()))
        return failed(QStringLiteral("cannot sync ") + temp);
    IncomingFile text_;
    const QString &tempText = text_.path;
    if (upload.hasDescription) {
        text_.descriptor = openIncoming(&text_.path);
        QFile textFile;
        if (text_.descriptor < 0 || !textFile.open(text_.descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered)
            || textFile.write(upload.description) != upload.description.size() || !writeOut(text_.descriptor))
            return failed(QStringLiteral("cannot write a description in ") + m_database->storeDir());
    }
    const QString final = archivePath(guid);
    // An archive stored already stays as it is. The GUID is one store()'s at
    // a time, so nothing comes between the look and the placing; nothing is
    // unlinked, as ext4 is slow to hand out new inodes beside many freed just
    // now. The look is the link's or the rename's own where the system has
    // one: every lookup of a new name waits for the folder's lock behind the
    // other uploads' placings.
#ifdef RENAME_NOREPLACE
    bool placed = placeNew(temp, final);
    const bool replacing = !placed && errno == EEXIST;
    if (!placed && !replacing)
        return failed(QStringLiteral("cannot write ") + final + QStringLiteral(": ")
                      + QString::fromLocal8Bit(strerror(errno)));
#else
    bool placed = false;
    const bool replacing = QFileInfo::exists(final);
#endif
    // An archive without a row or record, left by a crash, is replaced.
    if (replacing) {
        if (const std::optional<JxOutcome> repeat = repeatOf(guid, archive, md5))
            return *repeat;
    }
    if (!placed && !placeOver(temp, final, m_database->storeDir()))
        return failed(QStringLiteral("cannot write ") + final + QStringLiteral(": ")
                      + QString::fromLocal8Bit(strerror(errno)));
    tempArchive->clear();
    // A description without its archive is left only by an upload that an
    // archive without a row shows.
    const bool textPlaced = upload.hasDescription
        ? placeOver(tempText, descriptionPath(guid), m_database->storeDir())
        : !replacing || QFile::remove(descriptionPath(guid)) || !QFile::exists(descriptionPath(guid));
    text_.placed = textPlaced;
    if (!textPlaced) {
        QFile::remove(final);
        QFile::remove(descriptionPath(guid));
        return failed(QStringLiteral("cannot write ") + descriptionPath(guid));
    }

    // The answer waits for the files, not for reading the report: its row
    // follows on the indexing threads. The synced archive is the record
    // that it was received: a record in the index would be no more
    // durable (synchronous = NORMAL); one left by a crash is found by the
    // next start, and a clean stop records what is still queued.
    const Received received{guid, receivedMs, QString::fromLatin1(md5), size,
                            descriptionOrNull ? QVariant(storableText(*descriptionOrNull))
                                              : QVariant(QMetaType::fromType<QString>())};
    Writer::Job job;
    const Inserted inserted = m_writer->received(&job, &why);
    if (inserted == Inserted::Done) {
        // A mapped archive is the file's pages: read back when indexed.
        queueIndexing(received, size > mapAbove ? QByteArray() : archive, true);
        return JxOutcome::of(Stored, "stored " + guidText + " (" + QByteArray::number(size) + " bytes)");
    }
    if (inserted == Inserted::Exists) {
        return holds(guid, archive, md5) ? JxOutcome::of(Duplicate, "already stored " + guidText)
                                         : JxOutcome::of(Conflict, "a different report is stored as " + guidText);
    }
    QFile::remove(final);
    QFile::remove(descriptionPath(guid));
    return failed(why);
}

JxOutcome JxReportStore::storeInDatabase(const JxUpload &upload, const QByteArray &archive, const QByteArray &md5,
                                         qint64 receivedMs)
{
    const QString &guid = upload.crashGuid;
    const QByteArray guidText = guid.toLatin1();
    QSqlDatabase db = m_database->connection();
    auto failed = [&](const QString &why) {
        db.rollback();
        return JxOutcome::of(Unavailable, "cannot store " + guidText + ": " + why.toUtf8());
    };
    if (!db.isOpen() || !db.transaction())
        return failed(db.lastError().text());
    // The archive's key is the GUID's: of instances that get one GUID at
    // once, the first to commit keeps it.
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO jx_archives (data, guid) VALUES (?, ?) ON CONFLICT (guid) DO NOTHING"));
    query.addBindValue(QByteArray(archive.constData(), archive.size()));
    query.addBindValue(guid);
    if (!query.exec())
        return failed(query.lastError().text());
    if (query.numRowsAffected() == 0) {
        db.rollback();
        if (holds(guid, archive, md5))
            return JxOutcome::of(Duplicate, "already stored " + guidText);
        return JxOutcome::of(Conflict, "a different report is stored as " + guidText);
    }
    query.finish();
    const Received received{guid, receivedMs, QString::fromLatin1(md5), archive.size(),
                            upload.hasDescription ? QVariant(storableText(QString::fromUtf8(upload.description)))
                                                  : QVariant(QMetaType::fromType<QString>())};
    QString why;
    if (insertReceived(db, received, &why) == Inserted::Failed)
        return failed(why);
    if (!db.commit())
        return failed(db.lastError().text());
    queueIndexing(received, archive.size() > mapAbove ? QByteArray() : QByteArray(archive.constData(), archive.size()),
                  true);
    return JxOutcome::of(Stored, "stored " + guidText + " (" + QByteArray::number(archive.size()) + " bytes)");
}

// One pass per engine over what the store holds, in the order its rows
// must be kept or dropped.
bool JxReportStore::reindex(int *indexed, QString *why)
{
    *indexed = 0;
    QSqlDatabase db = m_database->connection();
    QSqlQuery query(db);
    // What the index knows now: GUID and received time.
    QHash<QString, qint64> known;
    if (!query.exec(QStringLiteral("SELECT guid, received FROM jx_reports"))) {
        *why = query.lastError().text();
        return false;
    }
    while (query.next())
        known.insert(query.value(0).toString(), query.value(1).toLongLong());

    auto reindexOne = [&](const QString &guid, const QByteArray &data, const QString *description,
                          qint64 receivedMs) {
        if (!db.transaction()) {
            *why = db.lastError().text();
            return false;
        }
        const bool replace = known.contains(guid);
        const QByteArray md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
        QSqlQuery received(db);
        received.prepare(QStringLiteral("DELETE FROM jx_received WHERE guid = ?"));
        received.addBindValue(guid);
        if (insertRow(guid, data, md5, description, replace ? known.value(guid) : receivedMs, replace, why)
                == Insert::Failed
            || !received.exec() || !db.commit()) {
            if (why->isEmpty())
                *why = db.lastError().text();
            db.rollback();
            return false;
        }
        ++*indexed;
        return true;
    };

    if (m_database->holdsArchives()) {
        // A query per archive: a large store never sits in memory whole.
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            QByteArray data;
            QSqlQuery row(db);
            row.prepare(QStringLiteral("SELECT description FROM jx_reports WHERE guid = ?"));
            row.addBindValue(it.key());
            if (!archive(it.key(), &data) || !row.exec() || !row.next())
                continue;
            const QVariant description = row.value(0);
            const QString text = description.toString();
            if (!reindexOne(it.key(), data, description.isNull() ? nullptr : &text, it.value()))
                return false;
        }
        return true;
    }

    QSet<QString> seen;
    const QDir dir(m_database->storeDir());
    const QStringList archives = dir.entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
    for (const QString &name : archives) {
        const QString guid = name.chopped(4);
        if (!JxUploadForm::isCrashGuid(guid.toLatin1()) || guid != guid.toLower())
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        QFile textFile(descriptionPath(guid));
        const bool hasText = textFile.open(QIODevice::ReadOnly);
        const QString description = hasText ? QString::fromUtf8(textFile.readAll()) : QString();
        const qint64 modified = QFileInfo(file).lastModified().toMSecsSinceEpoch();
        if (!reindexOne(guid, data, hasText ? &description : nullptr, modified))
            return false;
        seen.insert(guid);
    }
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        if (seen.contains(it.key()))
            continue;
        QSqlQuery drop(db);
        drop.prepare(QStringLiteral("DELETE FROM jx_missing_symbols WHERE guid = ?"));
        drop.addBindValue(it.key());
        drop.exec();
        drop.prepare(QStringLiteral("DELETE FROM jx_reports WHERE guid = ?"));
        drop.addBindValue(it.key());
        drop.exec();
    }
    return true;
}

int JxReportStore::removeReceivedBefore(qint64 cutoffMs, QString *why)
{
    QSqlDatabase db = m_database->connection();
    QSqlQuery query(db);
    QStringList guids;
    if (!m_database->holdsArchives()) {
        query.prepare(QStringLiteral("SELECT guid FROM jx_reports WHERE received < ?"));
        query.addBindValue(cutoffMs);
        if (!query.exec()) {
            *why = query.lastError().text();
            return -1;
        }
        while (query.next())
            guids << query.value(0).toString();
    }
    query.prepare(QStringLiteral("DELETE FROM jx_missing_symbols WHERE guid IN"
                                 " (SELECT guid FROM jx_reports WHERE received < ?)"));
    query.addBindValue(cutoffMs);
    if (!query.exec()) {
        *why = query.lastError().text();
        return -1;
    }
    query.prepare(QStringLiteral("DELETE FROM jx_reports WHERE received < ?"));
    query.addBindValue(cutoffMs);
    if (!query.exec()) {
        *why = query.lastError().text();
        return -1;
    }
    const int removed = query.numRowsAffected();
    // The rows first: an archive without a row is found by a reindex, a row
    // without its archive would be a report that cannot be opened.
    for (const QString &guid : guids) {
        QFile::remove(archivePath(guid));
        QFile::remove(descriptionPath(guid));
    }
    return removed;
}

// The group keeps its history: the old signature, and the aliases that
// led to it, lead to the new one.
static bool leadOn(QSqlQuery &update, const QString &from, const QString &to)
{
    update.prepare(QStringLiteral("DELETE FROM jx_signature_aliases WHERE alias = ?"));
    update.addBindValue(from);
    bool ok = update.exec();
    update.prepare(QStringLiteral("INSERT INTO jx_signature_aliases (alias, signature) VALUES (?, ?)"));
    update.addBindValue(from);
    update.addBindValue(to);
    ok = ok && update.exec();
    update.prepare(QStringLiteral("UPDATE jx_signature_aliases SET signature = ? WHERE signature = ?"));
    update.addBindValue(to);
    update.addBindValue(from);
    return ok && update.exec();
}

int JxReportStore::renameMissing(const QString &buildId, QString *why, const std::function<bool()> &stop)
{
    QSqlDatabase db = m_database->connection();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT DISTINCT m.guid, r.signature FROM jx_missing_symbols m"
                                 " JOIN jx_reports r ON r.guid = m.guid WHERE m.build_id = ?"));
    query.addBindValue(buildId);
    if (!query.exec()) {
        *why = query.lastError().text();
        return -1;
    }
    QList<QPair<QString, QString>> reports;
    while (query.next())
        reports.append({query.value(0).toString(), query.value(1).toString()});
    int changed = 0;
    // One report at a time: the writer of new uploads waits for no more
    // than one short transaction.
    for (const auto &report : std::as_const(reports)) {
        if (stop && stop())
            break;
        QByteArray data;
        if (!archive(report.first, &data))
            continue;
        const JxReportContent content = JxReportContent::read(data);
        QList<QPair<QString, QString>> missing;
        const JxCrashFrames frames = indexedFrames(content, m_namer, &missing);
        const QString signature = signatureOf(content, frames, m_sign);
        if (!db.transaction()) {
            *why = db.lastError().text();
            return -1;
        }
        QSqlQuery update(db);
        update.prepare(QStringLiteral("UPDATE jx_reports SET signature = ?, frames = ? WHERE guid = ?"));
        update.addBindValue(signature);
        update.addBindValue(QString::fromUtf8(framesToJson(frames)));
        update.addBindValue(report.first);
        bool ok = update.exec() && writeMissing(db, report.first, missing, why);
        if (ok && signature != report.second) {
            ok = leadOn(update, report.second, signature);
        }
        if (!ok || !db.commit()) {
            if (why->isEmpty())
                *why = update.lastError().text().isEmpty() ? db.lastError().text() : update.lastError().text();
            db.rollback();
            return -1;
        }
        ++changed;
    }
    return changed;
}

QString JxReportStore::aliasOf(const QString &signature) const
{
    QSqlQuery query(m_database->connection());
    query.prepare(QStringLiteral("SELECT signature FROM jx_signature_aliases WHERE alias = ?"));
    query.addBindValue(signature);
    if (!query.exec() || !query.next())
        return QString();
    return query.value(0).toString();
}
