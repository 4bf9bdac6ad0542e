// SPDX-License-Identifier: MIT
#include "JxCollectorLog.h"

#include <QDateTime>
#include <algorithm>
#include <QList>
#include <QMutex>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>

namespace {

// Held by addSecret and masked while they use s_secrets. It is not recursive, so nothing called
// under it may call either of them; word, which addSecret calls, takes no lock.
QMutex s_secretsLock;
QList<QByteArray> s_secrets;

} // namespace

// Bytes outside 0x21 to 0x7e become % and two hex digits: a space is %20, a line feed %0A. Empty
// text gives "-", so the fields after it keep their place in the line.
QByteArray JxCollectorLog::word(const QByteArray &text)
{
    if (text.isEmpty())
        return "-";
    QByteArray word;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 0x7f)
            word += c;
        else
            word += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
    }
    return word;
}

void JxCollectorLog::addSecret(const QByteArray &secret)
{
    if (secret.size() < minSecret)
        return;
    const QMutexLocker lock(&s_secretsLock);
    // The word form differs from the percent-encoded one when a secret has punctuation: "a/b c" is
    // a%2Fb%20c in one and a/b%20c in the other.
    for (const QByteArray &form : {secret, QUrl::toPercentEncoding(secret), word(secret)}) {
        if (!s_secrets.contains(form))
            s_secrets.append(form);
    }
    // The longest first: a secret holding another is masked whole.
    std::sort(s_secrets.begin(), s_secrets.end(), [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
}

QByteArray JxCollectorLog::masked(const QByteArray &text)
{
    QByteArray out = text;
    const QMutexLocker lock(&s_secretsLock);
    for (const QByteArray &secret : std::as_const(s_secrets))
        out.replace(secret, "***");
    return out;
}

QByteArray JxCollectorLog::url(const QUrl &url)
{
    QUrl shown = url;
    if (!shown.userName().isEmpty())
        shown.setUserName(QStringLiteral("***"));
    if (!shown.password().isEmpty())
        shown.setPassword(QStringLiteral("***"));
    if (shown.hasQuery()) {
        QUrlQuery query(shown);
        QUrlQuery hidden;
        for (const auto &item : query.queryItems(QUrl::FullyEncoded))
            hidden.addQueryItem(item.first, QStringLiteral("***"));
        shown.setQuery(hidden);
    }
    // The path may hold a secret too, so the whole URL is masked once more.
    return masked(shown.toEncoded());
}

void JxCollectorLog::line(const QByteArray &fields)
{
    // The time is UTC, with milliseconds.
    const QByteArray text = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1() + ' ' + masked(fields) + '\n';
    fputs(text.constData(), stderr);
    fflush(stderr);
}
