// SPDX-License-Identifier: MIT
#include "JxPendingReports_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QUuid>
#include <algorithm>

#include "JxPrivateFiles_p.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QLatin1String sArchiveSuffix(".zip");
const QLatin1String sRecordSuffix(".pending");
const QLatin1String sTemporaryPrefix(".jxtmp-");
constexpr qint64 sLargestRecord = 1024 * 1024;
// A write of another process may still be under way: its files are left
// alone this long.
constexpr qint64 sSettleSeconds = 60;

bool isGuid(const QString &text)
{
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

// Written to a new private file in the same folder, flushed to disk, then
// renamed over the target: a crash half-way leaves the old file or the new
// one, never a mix.
bool writePrivately(const QString &path, const QByteArray &data)
{
    const QString temporary = QFileInfo(path).path() + QLatin1Char('/') + sTemporaryPrefix
        + QString::number(QRandomGenerator::global()->generate64(), 16);
    QFile file;
    if (!JxPrivateFiles::openForWriting(file, temporary, JxPrivateFiles::MustBeNew))
        return false;
    bool ok = file.write(data) == data.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    ok = ok && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok)
        QFile::remove(temporary);
    return ok;
}

// Reads a regular file, never through a link, of at most maxBytes.
// O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one;
// judged by what was opened, it is then refused at once.
bool readPrivately(const QString &path, qint64 maxBytes, QByteArray *data)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    QFile file;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxBytes
        && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0
        && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!ok) {
        ::close(fd);
        return false;
    }
    *data = file.readAll();
    return data->size() == info.st_size;
}

quint32 littleEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uchar(bytes.at(at + i));
    return value;
}

// An archive with at least one entry whose directory and local headers are
// where the end record says: what a cut or overwritten copy is not. The
// entries' data is the service's to check.
bool isWholeZip(const QByteArray &bytes)
{
    const qsizetype endSize = 22;
    qsizetype end = -1;
    for (qsizetype at = bytes.size() - endSize; at >= 0 && at >= bytes.size() - endSize - 0xFFFF; --at) {
        if (littleEndian(bytes, at, 4) == 0x06054b50 && at + endSize + littleEndian(bytes, at + 20, 2) == bytes.size()) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return false;
    const quint32 count = littleEndian(bytes, end + 10, 2);
    qsizetype at = littleEndian(bytes, end + 16, 4);
    if (count == 0 || at + qsizetype(littleEndian(bytes, end + 12, 4)) > end)
        return false;
    for (quint32 i = 0; i < count; ++i) {
        if (at + 46 > end || littleEndian(bytes, at, 4) != 0x02014b50)
            return false;
        const qsizetype local = littleEndian(bytes, at + 42, 4);
        if (local + 30 > end || littleEndian(bytes, local, 4) != 0x04034b50)
            return false;
        at += 46 + littleEndian(bytes, at + 28, 2) + littleEndian(bytes, at + 30, 2) + littleEndian(bytes, at + 32, 2);
    }
    return true;
}

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime readTime(const QJsonValue &value)
{
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

} // namespace

JxPendingReports::JxPendingReports(const QString &folder, const Limits &limits)
    : m_folder(folder)
    , m_limits(limits)
{
}

JxPendingReports::~JxPendingReports()
{
    // Closing the folder ends the advisory lock.
    if (m_folderLock >= 0)
        ::close(m_folderLock);
}

bool JxPendingReports::lockAcrossProcesses(int waitMs)
{
    if (m_folderLock >= 0)
        return true;
    if (m_folder.isEmpty())
        return true;
    // The folder itself carries the lock: no lock file to plant, to leave
    // behind, or to find as a FIFO.
    const int fd = ::open(QFile::encodeName(QDir::cleanPath(m_folder)).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    // Polled rather than waited for: a holder that is stopped must not hold
    // the caller (the host's main thread, or a crash) for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_folderLock = fd;
            return true;
        }
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            // A file system without these locks.
            ::close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int JxPendingReports::oneMoreAttempt(int attempts)
{
    return attempts >= INT_MAX ? INT_MAX : std::max(attempts, 0) + 1;
}

bool JxPendingReports::isClaimed(const JxPendingReport &report, const QDateTime &now)
{
    if (!report.claimedUntil.isValid())
        return false;
    const qint64 left = now.secsTo(report.claimedUntil);
    return left > 0 && left <= claimSeconds;
}

bool JxPendingReports::claim(JxPendingReport *report, const QDateTime &now)
{
    JxPendingReport claimed = *report;
    claimed.claimedUntil = now.addSecs(claimSeconds);
    if (!update(claimed))
        return false;
    *report = claimed;
    return true;
}

QMutex &JxPendingReports::lock()
{
    static QMutex mutex;
    return mutex;
}

QString JxPendingReports::archivePath(const QString &guid) const
{
    return QDir(m_folder).filePath(guid + sArchiveSuffix);
}

QString JxPendingReports::recordPath(const QString &guid) const
{
    return QDir(m_folder).filePath(guid + sRecordSuffix);
}

QByteArray JxPendingReports::toRecord(const JxPendingReport &report)
{
    QJsonObject record;
    record.insert(QStringLiteral("format"), 1);
    record.insert(QStringLiteral("guid"), report.guid);
    record.insert(QStringLiteral("agreed"), report.agreed);
    record.insert(QStringLiteral("created"), isoTime(report.created));
    record.insert(QStringLiteral("attempts"), report.attempts);
    record.insert(QStringLiteral("nextAttempt"), isoTime(report.nextAttempt));
    record.insert(QStringLiteral("size"), double(report.size));
    record.insert(QStringLiteral("md5"), QString::fromLatin1(report.md5));
    record.insert(QStringLiteral("to"), report.mailTo);
    record.insert(QStringLiteral("from"), report.userEmail);
    record.insert(QStringLiteral("description"), report.description);
    if (report.claimedUntil.isValid())
        record.insert(QStringLiteral("claimedUntil"), isoTime(report.claimedUntil));
    return QJsonDocument(record).toJson(QJsonDocument::Indented);
}

bool JxPendingReports::fromRecord(const QByteArray &data, JxPendingReport *report)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject record = document.object();
    const auto text = [&record](const char *key) { return record.value(QLatin1String(key)); };
    if (text("format").toInt() != 1 || !text("agreed").isBool() || !text("attempts").isDouble()
        || !text("size").isDouble() || !text("to").isString() || !text("from").isString()
        || !text("description").isString())
        return false;
    JxPendingReport read;
    read.guid = text("guid").toString();
    read.agreed = text("agreed").toBool();
    read.created = readTime(text("created"));
    // Saturated, not refused: a count as high as it goes is still a report
    // the user agreed to, not damage.
    const double attempts = text("attempts").toDouble(-1);
    read.attempts = attempts >= 0 && attempts == std::floor(attempts)
        ? (attempts >= double(INT_MAX) ? INT_MAX : int(attempts))
        : -1;
    read.nextAttempt = readTime(text("nextAttempt"));
    read.size = qint64(text("size").toDouble(-1));
    read.md5 = text("md5").toString().toLatin1();
    read.mailTo = text("to").toString();
    read.userEmail = text("from").toString();
    read.description = text("description").toString();
    read.claimedUntil = readTime(text("claimedUntil"));
    const bool md5Ok = read.md5.size() == 32
        && std::all_of(read.md5.cbegin(), read.md5.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!isGuid(read.guid) || !read.created.isValid() || !read.nextAttempt.isValid() || read.attempts < 0
        || read.size <= 0 || !md5Ok)
        return false;
    *report = read;
    return true;
}

QDateTime JxPendingReports::nextAttemptAfter(int attempts, const QDateTime &now)
{
    // The crash's own attempt failing needs no wait: the next start of the
    // host comes late enough. After that the service gets ever more time.
    static const qint64 delays[] = {0, 60, 10 * 60, 60 * 60, 24 * 60 * 60};
    const int last = int(std::size(delays)) - 1;
    return now.addSecs(delays[attempts <= 1 ? 0 : std::min(attempts - 1, last)]);
}

bool JxPendingReports::keep(const QString &archive, JxPendingReport report)
{
    if (m_folder.isEmpty())
        return false;
    // Never over an existing file: an earlier crash's copy stays as it is.
    const QFileInfo target(archivePath(report.guid));
    if (target.exists() || target.isSymLink())
        return false;
    QByteArray bytes;
    if (!readPrivately(archive, m_limits.maxBytes, &bytes) || bytes.isEmpty() || !isGuid(report.guid))
        return false;
    if (!QDir(m_folder).exists() && !QDir().mkdir(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    // The new report's files are its own; the lock only guards the pruning
    // of the others, which waits for a later start when it is not had.
    const bool heldBefore = m_folderLock >= 0;
    const bool locked = lockAcrossProcesses(crashWaitMs);
    // Held no longer than the keep when it was taken for it.
    const auto release = qScopeGuard([this, heldBefore] {
        if (!heldBefore && m_folderLock >= 0) {
            ::close(m_folderLock);
            m_folderLock = -1;
        }
    });
    report.size = bytes.size();
    report.md5 = md5Hex(bytes);
    // The archive first: a record always speaks of a whole archive.
    if (!writePrivately(archivePath(report.guid), bytes)
        || !writePrivately(recordPath(report.guid), toRecord(report)))
        return false;
    if (locked)
        scan(QDateTime::currentDateTimeUtc());
    return true;
}

bool JxPendingReports::update(const JxPendingReport &report)
{
    if (m_folder.isEmpty())
        return false;
    // Discarded meanwhile: it stays gone.
    if (!QFileInfo::exists(archivePath(report.guid)))
        return false;
    return writePrivately(recordPath(report.guid), toRecord(report));
}

void JxPendingReports::remove(const QString &guid)
{
    // The record first: an archive without one is never sent by itself.
    QFile::remove(recordPath(guid));
    QFile::remove(archivePath(guid));
}

QByteArray JxPendingReports::readArchive(const JxPendingReport &report) const
{
    QByteArray bytes;
    if (!readPrivately(archivePath(report.guid), report.size, &bytes) || bytes.size() != report.size
        || md5Hex(bytes) != report.md5 || !isWholeZip(bytes))
        return QByteArray();
    return bytes;
}

// An archive without a record: a fallback copy of an earlier version, or a
// keep that ended before its record. It becomes a report that waits for the
// user's agreement.
void JxPendingReports::adoptOrphan(const QString &guid, const QDateTime &now)
{
    const QFileInfo info(archivePath(guid));
    if (info.lastModified().toUTC().secsTo(now) < sSettleSeconds)
        return;
    QByteArray bytes;
    if (!readPrivately(info.filePath(), m_limits.maxBytes, &bytes) || !isWholeZip(bytes)) {
        remove(guid);
        return;
    }
    JxPendingReport report;
    report.guid = guid;
    report.created = info.lastModified().toUTC();
    report.nextAttempt = now;
    report.size = bytes.size();
    report.md5 = md5Hex(bytes);
    writePrivately(recordPath(guid), toRecord(report));
}

QList<JxPendingReport> JxPendingReports::scan(const QDateTime &now, ScanMode mode)
{
    // No folder is no store, not the current directory.
    QDir dir(m_folder);
    if (m_folder.isEmpty() || !dir.exists())
        return {};
    const bool tidy = mode == Tidy;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (!tidy)
            break;
        if (!name.endsWith(sArchiveSuffix))
            continue;
        const QString guid = name.chopped(sArchiveSuffix.size());
        if (isGuid(guid) && !names.contains(guid + sRecordSuffix))
            adoptOrphan(guid, now);
    }

    QList<JxPendingReport> reports;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString path = dir.filePath(name);
        if (name.startsWith(sTemporaryPrefix)) {
            if (tidy && QFileInfo(path).lastModified().toUTC().secsTo(now) > sSettleSeconds)
                QFile::remove(path);
            continue;
        }
        if (!name.endsWith(sRecordSuffix))
            continue;
        const QString guid = name.chopped(sRecordSuffix.size());
        if (!isGuid(guid))
            continue;
        QByteArray data;
        JxPendingReport report;
        const QFileInfo archive(archivePath(guid));
        // A damaged entry is never sent: it goes, archive and record.
        if (!readPrivately(path, sLargestRecord, &data) || !fromRecord(data, &report) || report.guid != guid
            || archive.isSymLink() || !archive.isFile() || archive.size() != report.size) {
            if (tidy)
                remove(guid);
            continue;
        }
        reports.append(report);
    }

    // The newest are kept while they fit in the limits; the oldest go first.
    std::sort(reports.begin(), reports.end(),
              [](const JxPendingReport &a, const JxPendingReport &b) { return a.created > b.created; });
    QList<JxPendingReport> kept;
    qint64 bytes = 0;
    for (const JxPendingReport &report : qAsConst(reports)) {
        const bool fits = kept.size() < m_limits.maxCount && bytes + report.size <= m_limits.maxBytes
            && report.created.secsTo(now) <= m_limits.maxAgeSeconds;
        if (!fits) {
            if (tidy)
                remove(report.guid);
            continue;
        }
        bytes += report.size;
        kept.prepend(report);
    }
    return kept;
}
