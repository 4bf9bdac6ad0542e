// SPDX-License-Identifier: MIT
#ifndef JXREPORTSTORE_H
#define JXREPORTSTORE_H

#include "JxCrashFrame.h"
#include "JxOutcome.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QWaitCondition>
#include <functional>
#include <memory>
#include <optional>

class JxReportDatabase;
class QFile;
struct JxReportContent;
struct JxUpload;

// Names a report's frames from debug files, for the index; the service's
// symbol store is one. Called by every thread that stores, at once.
class JxFrameNamer
{
public:
    virtual ~JxFrameNamer() = default;
    struct Named
    {
        JxCrashFrames frames; // inlined entries before their frame
        // Modules that had no symbols for a frame: (path, build id).
        QList<QPair<QString, QString>> missing;
    };
    // Only what is at hand: never a network request.
    virtual Named name(const JxReportContent &content) = 0;
    // After a report's row is written with these build ids missing.
    virtual void reportedMissing(const QStringList &buildIds) { Q_UNUSED(buildIds) }
};

// A readable report's signature from its indexed frames and, for an
// exception that nothing caught, its type (empty for any other crash).
// Triage makes the rules, above the store; the store only keeps what it
// gives.
using JxSigner = std::function<QString(const JxCrashFrames &frames, const QString &exceptionType)>;

// Stores uploads and indexes them so that the index and the archives never
// disagree. store() answers once the archive is durable and the report is
// recorded as received (jx_received); reading it, its signature and its row
// follow on indexing threads of their own, which take it out of the
// received in the row's transaction. With SQLite the archive and
// description are files of the store folder, written and synced before the
// record, which one writer thread commits for every worker in groups, as it
// does the rows. With PostgreSQL the archive and its record are one
// transaction. GUID uniqueness is the database's. At start resumeIndexing()
// finishes what was received and not indexed.
class JxReportStore
{
public:
    JxReportStore(JxReportDatabase *database, JxSigner sign);
    ~JxReportStore();

    // A temporary name in the store folder for an archive streaming in.
    QString temporaryArchivePath() const;
    // A new file of the store folder, open for writing, for an archive
    // streaming in; the caller fills it and hands its path to store() while
    // the descriptor is still open. Unnamed where the system makes such
    // files: its path names the open descriptor, making it takes no lock of
    // the folder, and a crash leaves nothing behind. Named with
    // temporaryArchivePath() otherwise. -1 when it cannot be made.
    int openIncoming(QString *path) const;
    static bool isUnnamed(const QString &path);
    // Every incoming file named, as where the system has no unnamed ones.
    void useNamedFiles() { m_unnamedFiles = false; }
    // Removes the temporary files of uploads cut short by a stop or a
    // crash; for the start, when no upload is under way. Gives how many.
    int removeIncoming();

    // Stored; Duplicate for the same archive again; Conflict for another
    // under a stored GUID; Invalid when its claimed MD5 does not match;
    // Unavailable when the disk or the database fails now. The reason is
    // the log's text. Uploads of one GUID are stored one at a time,
    // whichever threads call.
    JxOutcome store(const JxUpload &upload, qint64 receivedMs);

    // Set before the first store(); not owned.
    void setNamer(JxFrameNamer *namer) { m_namer = namer; }
    // What the indexing threads cannot do now, for the service's log.
    void setLog(std::function<void(const QByteArray &)> log) { m_log = std::move(log); }
    // After each report's row is written, on an indexing thread.
    void setOnIndexed(std::function<void()> onIndexed) { m_onIndexed = std::move(onIndexed); }

    // Queues what was received and not indexed: a stop, a crash, or with
    // SQLite a power loss that took records from the log, found as the
    // index was left (the archives without a row or record). Gives how many.
    int resumeIndexing(QString *why);
    // Until what was received before the call is indexed, or ms passed
    // (-1: no bound); false when the time ran out.
    bool waitIndexed(int ms = -1);
    // Received reports not indexed yet, by this store.
    int indexingBacklog() const;
    // Answered and not indexed yet, by any instance: one, or how many.
    bool isBeingIndexed(const QString &guid) const;
    qint64 beingIndexed() const;

    // A report recorded as received: its archive is durable, its row follows.
    struct Received
    {
        QString guid;
        qint64 received = 0;
        QString md5;
        qint64 archiveSize = 0;
        QVariant description; // null for none
    };
    // Names again the reports that lacked buildId's symbols, and updates
    // their frames, signatures and missing modules. A report whose
    // signature changes leaves an alias from the old signature to the new.
    // Gives how many reports changed, -1 on a database failure. Stops
    // between reports once stop says so.
    int renameMissing(const QString &buildId, QString *why, const std::function<bool()> &stop = {});
    // Where a signature's reports went when symbols renamed them; empty
    // when it is no alias.
    QString aliasOf(const QString &signature) const;

    // Indexes again every archive of the store; rows whose archive is gone
    // are dropped. The received time of a known report is kept.
    bool reindex(int *indexed, QString *why);

    // Removes reports received before cutoffMs, archive and row together.
    int removeReceivedBefore(qint64 cutoffMs, QString *why);

    // The archive of a stored report; false when there is none.
    bool archive(const QString &guid, QByteArray *data) const;

    // The type /proc/self/mountinfo gives the device major:minor; empty
    // when no line names it.
    static QByteArray fileSystemType(const QByteArray &mountinfo, unsigned major, unsigned minor);
    // Whether a file written out without a sync of its own is made durable,
    // blocks and size, by a later sync of its folder on this file system.
    static bool writesThenCommits(const QByteArray &fileSystemType);
    // Whether the store's folder is on such a file system.
    bool writesOutOnly() const { return m_writesThenCommits; }

    static QString signatureOfUnreadable() { return QStringLiteral("unreadable"); }
    static QByteArray framesToJson(const JxCrashFrames &frames);
    static JxCrashFrames framesFromJson(const QByteArray &json);

private:
    enum class Insert { Done, Exists, Failed };
    // md5 is the archive's digest in hex, hashed once by the caller.
    Insert insertRow(const QString &guid, const QByteArray &archive, const QByteArray &md5,
                     const QString *description, qint64 receivedMs, bool replace, QString *why);
    // Whether the report stored under guid has exactly these archive bytes.
    bool holds(const QString &guid, const QByteArray &data, const QByteArray &md5) const;
    QString archivePath(const QString &guid) const;
    QString descriptionPath(const QString &guid) const;
    // Clears tempArchive once it is renamed.
    JxOutcome storeFiles(const JxUpload &upload, QString *tempArchive, qint64 receivedMs);
    // The incoming archive, read or mapped, and its digest in hex.
    bool readIncoming(QFile &file, const JxUpload &upload, QByteArray *archive, QByteArray *md5, QString *why) const;
    // For a GUID whose archive is there: Duplicate or Conflict when it is a
    // report's, none for one a crash left without row or record.
    std::optional<JxOutcome> repeatOf(const QString &guid, const QByteArray &archive, const QByteArray &md5) const;
    JxOutcome storeInDatabase(const JxUpload &upload, const QByteArray &archive, const QByteArray &md5,
                              qint64 receivedMs);

    class Writer;
    class Indexer;
    struct Pending;
    void queueIndexing(const Received &received, const QByteArray &archive, bool descriptionKnown);
    bool indexReceived(Pending &pending);
    void sweepReceived(qint64 olderThanMs);
    bool recordOrphans(QString *why);
    JxReportDatabase *m_database;
    JxFrameNamer *m_namer = nullptr;
    JxSigner m_sign;
    // The GUIDs being stored: between the look for an archive and its
    // rename, no other upload of that GUID may come.
    QMutex m_storing;
    QWaitCondition m_stored;
    QSet<QString> m_storingGuids;
    std::function<void(const QByteArray &)> m_log;
    std::function<void()> m_onIndexed;
    std::unique_ptr<Writer> m_writer;
    std::unique_ptr<Indexer> m_indexer; // after the writer: it goes first
    bool m_writesThenCommits = false;
    bool m_unnamedFiles = false;
};

#endif
