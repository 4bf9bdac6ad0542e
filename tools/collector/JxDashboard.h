// SPDX-License-Identifier: MIT
#ifndef JXDASHBOARD_H
#define JXDASHBOARD_H

#include "JxHttpConnection.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>

class JxReportDatabase;
class JxReportQueries;
class JxReportStore;

// The team's view of the stored reports, served by the collector's
// connection layer on an address of its own. Every request needs the token:
// as "Authorization: Bearer TOKEN", or once as "?token=TOKEN", which is
// swapped for a random session cookie that expires. Pages are rendered from
// the index; the archive is read only for the page of one of its files.
// Any number of threads may call handle() at once.
class JxDashboard
{
public:
    JxDashboard(JxReportDatabase *database, JxReportStore *store, const QByteArray &token, bool secure = false);
    ~JxDashboard();

    JxHttpResponse handle(const QHostAddress &peer, const JxHttpRequest &request);
    // A short page of its own, logged like the others.
    JxHttpResponse plain(const QHostAddress &peer, const JxHttpRequest &request, int status, const QString &text);

    // Reads the token: the file's first line, trimmed. False when the file
    // cannot be read or holds no token.
    static bool readTokenFile(const QString &path, QByteArray *token, QString *why);
    // Equal or not, in a time that does not depend on where they differ.
    static bool sameToken(const QByteArray &given, const QByteArray &expected);

    static constexpr int GroupPageSize = 1000;
    static constexpr int DescriptionStart = 120;
    // The most of one file of an archive inflated for a page or a download.
    static constexpr qint64 FileDownloadBytes = 32 * 1024 * 1024;
    // The part of a long description or file one page shows.
    static constexpr qint64 TextPageBytes = 256 * 1024;
    static constexpr qint64 SessionMs = 8 * 60 * 60 * 1000;
    static constexpr int MaxSessions = 1024;

private:
    bool authorised(const JxHttpRequest &request, bool *fromQuery);
    QByteArray newSession();

    JxReportDatabase *m_database;
    JxReportStore *m_store;
    JxReportQueries *m_queries;
    QByteArray m_token;
    bool m_secure;
    QMutex m_sessionsLock;
    QHash<QByteArray, qint64> m_sessions; // digest of the cookie -> expiry, ms since the epoch
};

#endif
