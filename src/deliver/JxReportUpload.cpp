// SPDX-License-Identifier: MIT
#include "JxReportUpload_p.h"

#include <QBuffer>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A service that asks for more than this is not waited for longer: the
// report would otherwise sit out its whole life in the folder.
constexpr qint64 sLongestRetryAfterSeconds = 24 * 60 * 60;

// Tries the forms in order and returns the first that parses. The result is invalid when none
// does, which retryAfter checks for.
QDateTime httpDate(const QByteArray &value)
{
    // IMF-fixdate, and the two obsolete forms clients must still read. The
    // weekday says nothing the date does not.
    const QString text = QString::fromLatin1(value).simplified();
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    // "Sun, 06 Nov 1994 08:49:37 GMT" is cut after the comma. The form without a comma loses its
    // first word instead, and simplified() has already reduced the double space before a one-digit
    // day, so "MMM d" matches.
    const QString date = comma >= 0 ? text.mid(comma + 1).trimmed() : text.section(QLatin1Char(' '), 1);
    static const char *const formats[] = {"dd MMM yyyy hh:mm:ss 'GMT'", "dd-MMM-yy hh:mm:ss 'GMT'",
                                          "MMM d hh:mm:ss yyyy"};
    // Month names are English whatever the user's locale.
    const QLocale c = QLocale::c();
    for (const char *format : formats) {
        QDateTime time = c.toDateTime(date, QString::fromLatin1(format));
        if (!time.isValid())
            continue;
        // The quoted 'GMT' is matched as plain text only, so the time comes back as local. This
        // relabels the same clock reading as UTC without shifting it.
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
    // The buffer may live on the stack because the body is complete before the other overload
    // returns.
    QBuffer buffer;
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    return makePost(address, buffer, fields);
}

CJxNetworkAccessManager::PostRequest JxReportUpload::makePost(const QString &address, QIODevice &archive,
                                                              const Fields &fields)
{
    CJxNetworkAccessManager::PostRequest post;
    post.requestId = 0;
    post.request = QNetworkRequest(uploadUrl(address));
    post.request.setHeader(QNetworkRequest::ContentTypeHeader,
                           QByteArrayLiteral("application/x-www-form-urlencoded"));
    post.body = formBody(archive, fields);
    post.urlEncoded = true;
    post.multipart = false;
    return post;
}

QDateTime JxReportUpload::retryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    // An invalid time means the service named none; keepPending then works out its own delay.
    if (text.isEmpty())
        return {};
    QDateTime at;
    bool isNumber = true;
    // A sign is no digit, so "-5" goes to httpDate and ends as invalid.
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
    // A date already past becomes now, and "172800" (two days) is cut to one day.
    return qBound(now, at, now.addSecs(sLongestRetryAfterSeconds));
}

JxReportUpload::Outcome JxReportUpload::outcomeOf(QNetworkReply *reply, const QDateTime &now)
{
    Outcome outcome;
    outcome.sent = reply->error() == QNetworkReply::NoError;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP response the status is 0, so retryAt stays invalid.
    if (!outcome.sent && (status == 429 || status == 503))
        outcome.retryAt = retryAfter(reply->rawHeader("Retry-After"), now);
    return outcome;
}
