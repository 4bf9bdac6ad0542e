// SPDX-License-Identifier: MIT
#include "JxSymbolUploader.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cstdio>

#include "JxFrameEnricher_p.h"

// Picks a bearer token out of a text file and posts files one after another to a single URL,
// printing a result line for each. The token reader is static, so a caller can run it first and
// pass its result to the constructor; upload then puts that token in every request. Each transfer
// is waited for in a local event loop, so upload blocks and at most one file is in flight. A file
// that fails doesn't stop the ones after it, but it makes the final result false.
bool JxSymbolUploader::readToken(const QString &tokenFile, QByteArray *token, QString *error)
{
    QFile file(tokenFile);
    if (!QFileInfo(tokenFile).isFile() || QFileInfo(tokenFile).size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the token file %1").arg(tokenFile);
        return false;
    }
    for (const QByteArray &raw : file.readAll().split('\n')) {
        // Tabs and repeated blanks become single spaces and the ends are trimmed, so the split
        // below yields no empty fields.
        const QByteArray line = raw.simplified();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(' ');
        // The last field serves both forms: "abc" and "ci abc" each give "abc". A line of three or
        // more words is passed over and the search goes on.
        if (fields.size() <= 2) {
            *token = fields.last();
            return true;
        }
    }
    *error = QStringLiteral("the token file %1 holds no token").arg(tokenFile);
    return false;
}

JxSymbolUploader::JxSymbolUploader(const QUrl &url, const QByteArray &token)
    : m_url(url)
    , m_token(token)
{
}

bool JxSymbolUploader::upload(const QStringList &files, FILE *out)
{
    QNetworkAccessManager network;
    bool allStored = true;
    for (const QString &path : files) {
        // The id read locally is what gets printed unless the server's answer names one.
        QString buildId = JxFrameEnricher::buildIdOfFile(path);
        QString answer;
        bool stored = false;
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            answer = QStringLiteral("cannot be read");
        } else {
            QNetworkRequest request(m_url);
            request.setRawHeader("Authorization", "Bearer " + m_token);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
            request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
            request.setTransferTimeout(s_stallMs);
            // The file is read as it is sent, never whole into memory.
            QNetworkReply *reply = network.post(request, &file);
            // The post only makes progress while events run. Waiting here also keeps the file
            // object alive until the request has finished reading from it.
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // At most 64 KiB of the answer is parsed. A body that isn't a JSON object gives an
            // empty one, so a plain 403 prints as "refused (403)" with no reason after it.
            const QJsonObject json = QJsonDocument::fromJson(reply->read(64 * 1024)).object();
            if (json.contains(QStringLiteral("buildId")))
                buildId = json.value(QStringLiteral("buildId")).toString();
            if (status == 201) {
                answer = QStringLiteral("stored");
                stored = true;
            } else if (status == 200) {
                answer = QStringLiteral("already there");
                // Counts as success, so sending the same files again still returns true.
                stored = true;
            } else if (status != 0) {
                const QString error = json.value(QStringLiteral("error")).toString();
                answer = QStringLiteral("refused (%1)").arg(status) + (error.isEmpty() ? QString() : QStringLiteral(": ") + error);
            } else {
                // Status 0 means no HTTP status arrived, as after a failed connection or a
                // timeout, so the network error is the only explanation to print.
                answer = QStringLiteral("failed: ") + reply->errorString();
            }
            reply->deleteLater();
        }
        allStored = allStored && stored;
        std::fprintf(out, "%s %s: %s\n", buildId.isEmpty() ? "-" : qPrintable(buildId), qPrintable(path),
                     qPrintable(answer));
        std::fflush(out);
    }
    return allStored;
}
