// SPDX-License-Identifier: MIT
#ifndef JXSYMBOLUPLOADER_H
#define JXSYMBOLUPLOADER_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// Sends debug files to a collector's symbol store, one request a file, each
// streamed from disk with a bearer token.
class JxSymbolUploader
{
public:
    // The first token of a token file: one a line, or "NAME TOKEN"; blank
    // lines and # comments skipped.
    static bool readToken(const QString &tokenFile, QByteArray *token, QString *error);

    JxSymbolUploader(const QUrl &url, const QByteArray &token);
    // Sends each file and prints "BUILD-ID FILE: ANSWER" for it to out;
    // whether every one was stored or already there.
    bool upload(const QStringList &files, FILE *out);

    // Without progress for this long, a transfer is given up.
    static const int s_stallMs = 120000;

private:
    QUrl m_url;
    QByteArray m_token;
};

#endif
