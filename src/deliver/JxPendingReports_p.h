// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXPENDINGREPORTS_P_H
#define JXPENDINGREPORTS_P_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class QMutex;

// One report that has not reached the service yet: its archive
// <guid>.zip in the fallback folder and the record <guid>.pending beside it.
struct JxPendingReport
{
    QString guid;
    bool agreed = false;   // the user (or the stored choice) said Send
    QDateTime created;     // UTC
    int attempts = 0;      // failed sends so far
    QDateTime nextAttempt; // UTC; not sent before
    QDateTime claimedUntil; // UTC; a send of some process is under way until then
    qint64 size = 0;        // of the archive, to tell a truncated one
    QByteArray md5;        // of the archive, lower-case hexadecimal
    // The form fields as the crash left them.
    QString mailTo;
    QString userEmail;
    QString description;
};

// What the folder holds at most; the oldest reports go first.
struct JxPendingLimits
{
    int maxCount = 20;
    qint64 maxBytes = 50 * 1024 * 1024;
    qint64 maxAgeSeconds = 30 * 24 * 60 * 60;
};

// The pending reports of one folder. Every write goes to a private file
// that is renamed into place, so that a reader sees a whole record or none.
// Every file is opened without waiting and read only when it is a regular
// one: a FIFO or a device under a report's name is damage, not a reader's
// hang.
class JxPendingReports
{
public:
    using Limits = JxPendingLimits;

    explicit JxPendingReports(const QString &folder, const Limits &limits = Limits());
    ~JxPendingReports();
    JxPendingReports(const JxPendingReports &) = delete;
    JxPendingReports &operator=(const JxPendingReports &) = delete;

    // Held by whoever reads or changes the store of this process.
    // This, the constructor and destructor, keep() (with the
    // lockAcrossProcesses() it takes, bounded) and nextAttemptAfter(): not
    // async-signal-safe, yet the crash path runs them in signal context (the
    // map in SignalHandler.cpp says where). The rest never runs in a signal
    // handler.
    static QMutex &lock();

    // The lock across processes: an advisory lock on the folder itself, held
    // until this object goes. Waits at most waitMs for another process that
    // holds it. True when held, or when the folder's file system has no such
    // locks (then nothing better can be had). A folder that does not exist
    // yet holds no reports to share.
    bool lockAcrossProcesses(int waitMs);
    static constexpr int hostWaitMs = 2000;
    static constexpr int crashWaitMs = 1000;

    QString folder() const { return m_folder; }
    QString archivePath(const QString &guid) const;
    QString recordPath(const QString &guid) const;

    // Copies the archive into the folder and writes its record, then prunes.
    bool keep(const QString &archive, JxPendingReport report);
    // Rewrites the record of a report that is still there.
    bool update(const JxPendingReport &report);
    void remove(const QString &guid);

    enum ScanMode {
        Tidy,     // the damaged and those over the limits are removed
        LookOnly, // nothing changes: the lock across processes is not held
    };
    // The whole reports, oldest first, once the damaged ones are left out and
    // the limits are applied.
    QList<JxPendingReport> scan(const QDateTime &now, ScanMode mode = Tidy);

    // Marks report as being sent by this process, for as long as a send may
    // take: another process's scan still lists it, but its sender leaves it
    // alone. Only under the lock across processes.
    bool claim(JxPendingReport *report, const QDateTime &now);
    // Whether a send of report is under way somewhere. A claim further ahead
    // than any send takes is from a clock set back, and no longer holds.
    static bool isClaimed(const JxPendingReport &report, const QDateTime &now);
    static constexpr qint64 claimSeconds = 11 * 60;

    // One failed send more, saturating: a count at its end stays there.
    static int oneMoreAttempt(int attempts);

    // The archive's bytes when they are what the record says and a readable
    // ZIP archive; empty otherwise.
    QByteArray readArchive(const JxPendingReport &report) const;

    static QByteArray toRecord(const JxPendingReport &report);
    static bool fromRecord(const QByteArray &data, JxPendingReport *report);

    // When a report that failed for the attempts-th time is tried again.
    static QDateTime nextAttemptAfter(int attempts, const QDateTime &now);

private:
    void adoptOrphan(const QString &guid, const QDateTime &now);

    QString m_folder;
    Limits m_limits;
    int m_folderLock = -1; // the folder, opened for its advisory lock
};

#endif
