// SPDX-License-Identifier: MIT
#include "JxReportUpload_p.h"

#include "JxMailBase64Codec.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

CJxNetworkAccessManager::Parameter formField(const char *name, const QByteArray &value)
{
    return CJxNetworkAccessManager::Parameter{CJxString::from_ansi_str(name), value};
}

// The archive as Base64 text between double quotes, with every "+" as "%2B"
// and every "/" as "%2F": the service undoes exactly these, the host
// form-encodes on top. Read, hashed, encoded and escaped slice by slice into
// the one value: for a large report every whole copy on the way is as large
// as the archive.
QByteArray quotedAndEscaped(QIODevice &archive, QByteArray *md5)
{
    // A multiple of 3, so that no slice but the last ends in padding.
    const qint64 slice = 3 * 16 * 1024;
    const qint64 size = qMax<qint64>(0, archive.size() - archive.pos());
    const qint64 base64Size = (size + 2) / 3 * 4;
    QByteArray value;
    // "+" and "/" are 2 of the 64 symbols, and each grows by two bytes.
    value.reserve(base64Size + base64Size / 8 + 2);
    value += '"';
    JxMailBase64Codec codec(JxMailBase64Codec::Binary, -1);
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray bytes(slice, Qt::Uninitialized);
    for (;;) {
        // Whole slices even from a device that hands out less at a time.
        qint64 filled = 0;
        while (filled < slice) {
            const qint64 got = archive.read(bytes.data() + filled, slice - filled);
            if (got <= 0)
                break;
            filled += got;
        }
        if (filled == 0)
            break;
        const QByteArray piece = QByteArray::fromRawData(bytes.constData(), filled);
        hash.addData(piece);
        value += codec.encode(piece).toPercentEncoding("=");
        if (filled < slice)
            break;
    }
    value += '"';
    *md5 = hash.result().toHex();
    return value;
}

// A service that asks for more than this is not waited for longer: the
// report would otherwise sit out its whole life in the folder.
constexpr qint64 sLongestRetryAfterSeconds = 24 * 60 * 60;

QDateTime httpDate(const QByteArray &value)
{
    // IMF-fixdate, and the two obsolete forms clients must still read. The
    // weekday says nothing the date does not.
    const QString text = QString::fromLatin1(value).simplified();
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    const QString date = comma >= 0 ? text.mid(comma + 1).trimmed() : text.section(QLatin1Char(' '), 1);
    static const char *const formats[] = {"dd MMM yyyy hh:mm:ss 'GMT'", "dd-MMM-yy hh:mm:ss 'GMT'",
                                          "MMM d hh:mm:ss yyyy"};
    const QLocale c = QLocale::c();
    for (const char *format : formats) {
        QDateTime time = c.toDateTime(date, QString::fromLatin1(format));
        if (!time.isValid())
            continue;
        time.setTimeSpec(Qt::UTC);
        // Two-digit years count from 1970.
        if (time.date().year() < 1970)
            time = time.addYears(100);
        return time;
    }
    return {};
}

} // namespace

QUrl JxReportUpload::uploadUrl(const QString &address)
{
    if (address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return QUrl(address);
    return QUrl(QStringLiteral("http://") + address);
}

CJxNetworkAccessManager::PostRequest JxReportUpload::makePost(const QString &address, const QByteArray &archive,
                                                              const Fields &fields)
{
    QBuffer buffer;
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    return makePost(address, buffer, fields);
}

CJxNetworkAccessManager::PostRequest JxReportUpload::makePost(const QString &address, QIODevice &archive,
                                                              const Fields &fields)
{
    QByteArray md5;
    QByteArray crashrpt = quotedAndEscaped(archive, &md5);

    CJxNetworkAccessManager::PostRequest post;
    post.requestId = 0;
    post.request = QNetworkRequest(uploadUrl(address));
    post.request.setHeader(QNetworkRequest::ContentTypeHeader,
                           QByteArrayLiteral("application/x-www-form-urlencoded"));
    post.parameters.append(formField("crashrpt", crashrpt));
    crashrpt.clear();
    post.parameters.append(formField("md5", md5));
    post.parameters.append(formField("to", fields.mailTo.toLatin1()));
    post.parameters.append(formField("from", fields.userEmail.toLatin1()));
    post.parameters.append(formField("crashguid", fields.crashGuid.toLatin1()));
    // What the user typed in the dialog, so that the service sees it too.
    post.parameters.append(formField("description", fields.description.toUtf8()));
    post.urlEncoded = true;
    post.multipart = false;
    return post;
}

QDateTime JxReportUpload::retryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return {};
    QDateTime at;
    bool isNumber = true;
    for (const char c : text)
        isNumber = isNumber && c >= '0' && c <= '9';
    if (isNumber) {
        // Digits beyond what a day needs only say "long".
        const qint64 seconds = text.size() > 9 ? sLongestRetryAfterSeconds : text.toLongLong();
        at = now.addSecs(seconds);
    } else {
        at = httpDate(text);
        if (!at.isValid())
            return {};
    }
    return qBound(now, at, now.addSecs(sLongestRetryAfterSeconds));
}

JxReportUpload::Outcome JxReportUpload::outcomeOf(QNetworkReply *reply, const QDateTime &now)
{
    Outcome outcome;
    outcome.sent = reply->error() == QNetworkReply::NoError;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!outcome.sent && (status == 429 || status == 503))
        outcome.retryAt = retryAfter(reply->rawHeader("Retry-After"), now);
    return outcome;
}
