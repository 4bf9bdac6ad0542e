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
    qint64 size = 0;       // of the archive, to tell a truncated one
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
class JxPendingReports
{
public:
    using Limits = JxPendingLimits;

    explicit JxPendingReports(const QString &folder, const Limits &limits = Limits());

    // Held by whoever reads or changes the store of this process.
    // This, the constructor, keep() and nextAttemptAfter(): not
    // async-signal-safe, yet the crash path runs them in signal context (the
    // map in SignalHandler.cpp says where). The rest never runs in a signal
    // handler.
    static QMutex &lock();

    QString folder() const { return m_folder; }
    QString archivePath(const QString &guid) const;
    QString recordPath(const QString &guid) const;

    // Copies the archive into the folder and writes its record, then prunes.
    bool keep(const QString &archive, JxPendingReport report);
    // Rewrites the record of a report that is still there.
    bool update(const JxPendingReport &report);
    void remove(const QString &guid);

    // The whole reports, oldest first, once the damaged ones are removed and
    // the limits are applied.
    QList<JxPendingReport> scan(const QDateTime &now);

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
};

#endif
