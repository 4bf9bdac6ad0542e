#include "JxPendingReports_p.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QUuid>
#include <algorithm>
#include <private/qzipreader_p.h>

#include "JxPrivateFiles_p.h"

#include <fcntl.h>
#include <sys/stat.h>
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
bool readPrivately(const QString &path, qint64 maxBytes, QByteArray *data)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    QFile file;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxBytes
        && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!ok) {
        ::close(fd);
        return false;
    }
    *data = file.readAll();
    return data->size() == info.st_size;
}

bool isWholeZip(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QZipReader zip(&buffer);
    return zip.status() == QZipReader::NoError && zip.count() > 0;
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
    read.attempts = text("attempts").toInt(-1);
    read.nextAttempt = readTime(text("nextAttempt"));
    read.size = qint64(text("size").toDouble(-1));
    read.md5 = text("md5").toString().toLatin1();
    read.mailTo = text("to").toString();
    read.userEmail = text("from").toString();
    read.description = text("description").toString();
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
    return now.addSecs(delays[qBound(0, attempts - 1, last)]);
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
    report.size = bytes.size();
    report.md5 = md5Hex(bytes);
    // The archive first: a record always speaks of a whole archive.
    if (!writePrivately(archivePath(report.guid), bytes)
        || !writePrivately(recordPath(report.guid), toRecord(report)))
        return false;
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

QList<JxPendingReport> JxPendingReports::scan(const QDateTime &now)
{
    // No folder is no store, not the current directory.
    QDir dir(m_folder);
    if (m_folder.isEmpty() || !dir.exists())
        return {};
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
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
            if (QFileInfo(path).lastModified().toUTC().secsTo(now) > sSettleSeconds)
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
            remove(report.guid);
            continue;
        }
        bytes += report.size;
        kept.prepend(report);
    }
    return kept;
}
