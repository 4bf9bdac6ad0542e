// SPDX-License-Identifier: MIT
#ifndef JXTESTUPLOADS_H
#define JXTESTUPLOADS_H

#include "CJxNetworkAccessManager.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

// Upload bodies as the library posts them, and the dashboard's pages read
// back over HTTP.
namespace JxTestUploads {

// 36 lower-case characters without braces; the collector answers 400 to a GUID in braces.
inline QByteArray newGuid()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

// The archive's MD5 is taken over its raw bytes, not over the Base64 text. Without a description
// the form has no such field at all.
inline QByteArray body(const QByteArray &archive, const QByteArray &guid, const QByteArray &description = QByteArray())
{
    QByteArray base64 = archive.toBase64();
    // The library's own escaping, under the form's: "+" becomes %2B here, and encodeForm escapes
    // that value once more.
    base64.replace("+", "%2B").replace("/", "%2F");
    auto field = [](const char *name, const QByteArray &value) {
        return CJxNetworkAccessManager::Parameter{CJxString::from_ansi_str(name), value};
    };
    QList<CJxNetworkAccessManager::Parameter> fields{
        field("crashrpt", '"' + base64 + '"'),
        field("md5", QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex()),
        field("to", "crashes@example.org"), field("from", QByteArray()), field("crashguid", guid)};
    // Tests for null, not for empty, so QByteArray("") still sends an empty description.
    if (!description.isNull())
        fields.append(field("description", description));
    return CJxNetworkAccessManager::encodeForm(fields);
}

struct Page
{
    // -1 when no HTTP status came, as after a failed connection or a timeout.
    int status = -1;
    QByteArray body;
    QByteArray contentType;
    QByteArray disposition;
};

inline Page get(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &token = QByteArray())
{
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    // Ends a reply that stalls, and with it the loop below.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply already finished has emitted its signal, and the loop would wait for it without end.
    if (reply->isRunning())
        loop.exec();
    Page page;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    page.status = status.isValid() ? status.toInt() : -1;
    page.body = reply->readAll();
    page.contentType = reply->rawHeader("Content-Type");
    page.disposition = reply->rawHeader("Content-Disposition");
    reply->deleteLater();
    return page;
}

} // namespace JxTestUploads

#endif
