/*
 * Keeps crash reports as an archive plus an index row that is derived from it. store() takes a new
 * upload, reindex() builds the rows again from the archives, and both go through insertRow(),
 * which parses the archive and must run inside the caller's transaction. Depending on
 * holdsArchives(), the bytes live in jx_archives or as files in the store folder. A database
 * transaction does not cover files, so the order of file and row operations is what keeps a row
 * from losing its archive: files are written before the commit and removed after the rows.
 */
#include "JxReportStore.h"

#include "JxCrashSignature.h"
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
#include <QVariant>

namespace {

// QSaveFile writes to a temporary file and puts it in place on commit(). If any step fails, the
// path keeps what it had before, never a half-written file.
bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

// PostgreSQL's text refuses NUL, and a null string would be bound as NULL.
QString storableText(const QString &text)
{
    QString out = text;
    out.remove(QChar(0));
    // An empty text must stay distinct from NULL: most text columns are NOT NULL, and in the
    // description column NULL means there was none.
    return out.isNull() ? QStringLiteral("") : out;
}

} // namespace

JxReportStore::JxReportStore(JxReportDatabase *database)
    : m_database(database)
{
}

QString JxReportStore::archivePath(const QString &guid) const
{
    return QDir(m_database->storeDir()).filePath(guid + QStringLiteral(".zip"));
}

QString JxReportStore::descriptionPath(const QString &guid) const
{
    return QDir(m_database->storeDir()).filePath(guid + QStringLiteral(".txt"));
}

// Fields that are empty, and line numbers that are not positive, are left out to keep the rows
// small. framesFromJson() reads a missing key as an empty string or 0, so such a frame comes back
// with the same meaning. The keys are stored in existing rows and must match in both methods.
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
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Text that is not a JSON array gives an empty list instead of an error.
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
        frames.append(frame);
    }
    return frames;
}

// Needs an open transaction and never ends it: after Failed the caller has to roll back, as the
// report row may already be in without its archive. Exists means that another row has the GUID and
// nothing was inserted.
JxReportStore::Insert JxReportStore::insertRow(const QString &guid, const QByteArray &archive,
                                               const QByteArray &md5, const QString *description, qint64 receivedMs, bool replace,
                                               QString *why)
{
    QSqlDatabase db = m_database->connection();
    const JxReportContent content = JxReportContent::read(archive);
    QSqlQuery query(db);
    // Without this, the INSERT below would meet the old row and do nothing.
    if (replace) {
        query.prepare(QStringLiteral("DELETE FROM jx_reports WHERE guid = ?"));
        query.addBindValue(guid);
        if (!query.exec()) {
            *why = query.lastError().text();
            return Insert::Failed;
        }
    }
    // ON CONFLICT leaves the GUID to whoever inserted it first, another
    // instance included; the row count tells who that was.
    query.prepare(QStringLiteral(
        "INSERT INTO jx_reports (guid, received, app_name, app_version, operating_system, reason, signature,"
        " readable, why, description, archive_size, md5, frames)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (guid) DO NOTHING"));
    query.addBindValue(guid);
    query.addBindValue(receivedMs);
    query.addBindValue(storableText(content.appName));
    query.addBindValue(storableText(content.appVersion));
    query.addBindValue(storableText(content.operatingSystem));
    query.addBindValue(storableText(content.reason));
    // An archive that cannot be read is still stored. All of them share one fixed signature and so
    // form one group.
    query.addBindValue(content.readable ? storableText(JxCrashSignature::compute(content.frames))
                                        : signatureOfUnreadable());
    query.addBindValue(content.readable ? 1 : 0);
    query.addBindValue(storableText(content.why));
    // A null string variant is bound as NULL, which marks a report without a description.
    query.addBindValue(description ? QVariant(storableText(*description)) : QVariant(QMetaType::fromType<QString>()));
    query.addBindValue(qint64(archive.size()));
    query.addBindValue(QString::fromLatin1(md5));
    query.addBindValue(QString::fromUtf8(framesToJson(content.frames)));
    if (!query.exec()) {
        *why = query.lastError().text();
        return Insert::Failed;
    }
    if (query.numRowsAffected() == 0)
        return Insert::Exists;
    if (m_database->holdsArchives()) {
        // A replaced row took its archive row with it (ON DELETE CASCADE).
        query.prepare(QStringLiteral("INSERT INTO jx_archives (data, guid) VALUES (?, ?)"));
        // The order follows the statement, which names data before guid.
        query.addBindValue(archive);
        query.addBindValue(guid);
        if (!query.exec()) {
            *why = query.lastError().text();
            return Insert::Failed;
        }
    }
    return Insert::Done;
}

// False covers both an archive that does not exist and one that could not be read; *data is left
// alone then.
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

// Compares size and MD5 from the index first and the bytes last, so an MD5 match alone is not
// enough to call two archives the same.
bool JxReportStore::holds(const QString &guid, const QByteArray &data, const QByteArray &md5) const
{
    // The index tells most differences without reading the archive.
    QSqlQuery query(m_database->connection());
    query.prepare(QStringLiteral("SELECT archive_size, md5 FROM jx_reports WHERE guid = ?"));
    query.addBindValue(guid);
    if (!query.exec() || !query.next() || query.value(0).toLongLong() != data.size()
        || query.value(1).toString().toLatin1() != md5)
        return false;
    if (m_database->holdsArchives()) {
        QByteArray stored;
        return archive(guid, &stored) && stored == data;
    }
    // In pieces: a stored archive may be large.
    QFile file(archivePath(guid));
    // With equal sizes, the slices taken in the loop stay within data.
    if (!file.open(QIODevice::ReadOnly) || file.size() != data.size())
        return false;
    // 1 MiB at a time. An archive of 2.5 MiB takes three reads, the last one of half a MiB. An
    // empty read before the end is a read error and counts as different.
    static constexpr qint64 piece = 1 << 20;
    for (qint64 at = 0; at < data.size(); at += piece) {
        const QByteArray buffer = file.read(piece);
        if (buffer.isEmpty() || QByteArrayView(data).sliced(at, buffer.size()) != buffer)
            return false;
    }
    return true;
}

// Returns the HTTP status and puts the answer for the client in *text. The insert comes first
// because it decides who owns the GUID; files are touched only after it succeeded, so a repeated
// upload cannot overwrite those of the first.
int JxReportStore::store(const JxUpload &upload, qint64 receivedMs, QByteArray *text)
{
    const QString &guid = upload.crashGuid;
    const QByteArray guidText = guid.toLatin1();
    QSqlDatabase db = m_database->connection();
    // A store that cannot be written now (a full disk, a database away) may
    // be again soon: 503 asks the client to come back.
    auto failed = [&](const QString &why) {
        db.rollback();
        *text = "cannot store " + guidText + ": " + why.toUtf8();
        return 503;
    };
    if (!db.isOpen())
        return failed(db.lastError().text());
    if (!db.transaction())
        return failed(db.lastError().text());

    QString why;
    const QString description = QString::fromUtf8(upload.description);
    const QByteArray md5 = QCryptographicHash::hash(upload.archive, QCryptographicHash::Md5).toHex();
    const Insert inserted = insertRow(guid, upload.archive, md5, upload.hasDescription ? &description : nullptr,
                                      receivedMs, false, &why);
    if (inserted == Insert::Failed)
        return failed(why);
    if (inserted == Insert::Exists) {
        // Nothing was inserted. Ending the transaction here lets holds() read the archive without
        // keeping a transaction open.
        db.rollback();
        // The first upload of a crash stays. A client that repeats it (its
        // answer got lost, say) is told it arrived; different bytes under
        // the same GUID are refused.
        if (holds(guid, upload.archive, md5)) {
            *text = "already stored " + guidText;
            return 200;
        }
        *text = "a different report is stored as " + guidText;
        return 409;
    }
    if (!m_database->holdsArchives()) {
        // The files before the commit: a row always has its archive. A file
        // left by a failed commit is picked up by the next reindex.
        if (upload.hasDescription && !writeFile(descriptionPath(guid), upload.description))
            return failed(QStringLiteral("cannot write ") + descriptionPath(guid));
        if (!writeFile(archivePath(guid), upload.archive)) {
            // The description was written just before; without its archive it would be left
            // behind, as reindex() looks only for archives.
            QFile::remove(descriptionPath(guid));
            return failed(QStringLiteral("cannot write ") + archivePath(guid));
        }
    }
    if (!db.commit()) {
        const QString error = db.lastError().text();
        // The row is gone with the failed commit, so its files go too, and the client can send the
        // report again.
        if (!m_database->holdsArchives()) {
            QFile::remove(archivePath(guid));
            QFile::remove(descriptionPath(guid));
        }
        return failed(error);
    }
    *text = "stored " + guidText + " (" + QByteArray::number(upload.archive.size()) + " bytes)";
    return 200;
}

// Parses every archive again, so that rows follow the current parser and signature rules. It stops
// at the first report that cannot be written; the ones before it stay committed, and *indexed
// tells how many.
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

    // One transaction per report: the old row and the new one change places at once, and the index
    // is not locked for the whole run.
    auto reindexOne = [&](const QString &guid, const QByteArray &data, const QString *description,
                          qint64 receivedMs) {
        if (!db.transaction()) {
            *why = db.lastError().text();
            return false;
        }
        // A known report keeps its received time. Only one that is new to the index takes the time
        // passed in.
        const bool replace = known.contains(guid);
        const QByteArray md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
        if (insertRow(guid, data, md5, description, replace ? known.value(guid) : receivedMs, replace, why)
                == Insert::Failed
            || !db.commit()) {
            // insertRow() sets why when it fails, so an empty one means that the commit did.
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
            // Archive and description must be in memory before reindexOne() runs, since replacing
            // the row deletes both from the database.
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
        // Other zip files in the folder are ignored. Names with capitals are skipped as well, so
        // that one GUID cannot appear in two spellings.
        if (!JxUploadForm::isCrashGuid(guid.toLatin1()) || guid != guid.toLower())
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        QFile textFile(descriptionPath(guid));
        const bool hasText = textFile.open(QIODevice::ReadOnly);
        const QString description = hasText ? QString::fromUtf8(textFile.readAll()) : QString();
        // The file's time is the closest thing to a received time for an archive that has no row.
        const qint64 modified = QFileInfo(file).lastModified().toMSecsSinceEpoch();
        if (!reindexOne(guid, data, hasText ? &description : nullptr, modified))
            return false;
        seen.insert(guid);
    }
    // Drops the rows whose archive was not read above. Only GUIDs known at the start are looked
    // at, so a report that was stored during the run keeps its row.
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        if (seen.contains(it.key()))
            continue;
        QSqlQuery drop(db);
        drop.prepare(QStringLiteral("DELETE FROM jx_reports WHERE guid = ?"));
        drop.addBindValue(it.key());
        drop.exec();
    }
    return true;
}

// Returns the number of reports removed, or -1 on failure. A report received exactly at cutoffMs
// stays.
int JxReportStore::removeReceivedBefore(qint64 cutoffMs, QString *why)
{
    QSqlDatabase db = m_database->connection();
    QSqlQuery query(db);
    QStringList guids;
    // The GUIDs name the files to remove and can no longer be queried once the rows are gone.
    // Archives in the database need no list, as they are deleted along with their rows.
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
