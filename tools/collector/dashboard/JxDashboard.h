// SPDX-License-Identifier: MIT
#ifndef JXDASHBOARD_H
#define JXDASHBOARD_H

#include "JxDashboardPages.h"
#include "JxGroupStates.h"
#include "JxHttpConnection.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QUrlQuery>
#include <functional>
#include <optional>

class QJsonObject;
class JxReportDatabase;
class JxReportQueries;
class JxReportStore;
class JxGroupReview;

// The team's view of the stored reports, served by the collector's
// connection layer on an address of its own. Every request needs the token:
// as "Authorization: Bearer TOKEN", or once as "?token=TOKEN", which is
// swapped for a random session cookie that expires, signs out, or ends with
// its token. Sessions are kept in the index, so that every instance on one
// database knows them. Pages are rendered from
// the index; the archive is read only for the page of one of its files.
// State changes come by POST: from a page with the session's anti-forgery
// token and a matching Origin, or from the API with a bearer token. Each
// token has a name, which the groups' history shows.
// Any number of threads may call handle() at once.
class JxDashboard
{
public:
    struct Token
    {
        QByteArray name;
        QByteArray secret;
    };
    JxDashboard(JxReportDatabase *database, JxReportStore *store, const QList<Token> &tokens, bool secure = false);
    JxDashboard(JxReportDatabase *database, JxReportStore *store, const QByteArray &token, bool secure = false);
    ~JxDashboard();

    // The tokens from now on, for a token file read again: the sessions of
    // a token no longer there end. Any thread.
    void setTokens(const QList<Token> &tokens);

    // body: a POST's form or JSON, at most MaxBodyBytes.
    JxHttpResponse handle(const QHostAddress &peer, const JxHttpRequest &request, const QByteArray &body = {});
    // Before the first request.
    void setSourceLinks(const JxDashboardPages::SourceLinks &links) { m_links = links; }
    // The review whose look a page waits for, bounded; not owned.
    void setReview(JxGroupReview *review) { m_review = review; }
    // A short page of its own, logged like the others.
    JxHttpResponse plain(const QHostAddress &peer, const JxHttpRequest &request, int status, const QString &text);

    // Reads "NAME TOKEN" lines, or a single bare token (named "dashboard").
    // False when the file cannot be read or a line holds no valid token.
    static bool readTokenFile(const QString &path, QList<Token> *tokens, QString *why);
    static bool parseTokens(const QByteArray &text, QList<Token> *tokens, QString *why);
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
    static constexpr int MaxTokens = 256;
    static constexpr qint64 MaxBodyBytes = 16 * 1024;
    static constexpr int GroupsPageSize = 50;
    // The latest reports whose most common stack the group page shows.
    static constexpr int SampleStacks = 100;
    // The freezes a hang group's page counts, the latest.
    static constexpr int FreezeDurations = 500;
    static constexpr int FreshBacklog = 64;
    static constexpr int FreshWaitMs = 2000;

    struct Identity
    {
        QString name;
        bool fromQuery = false;
        bool fromCookie = false;
        QByteArray csrf; // the session's anti-forgery token
        // The digest of the session's cookie; with fromQuery, of the token
        // the session is made for.
        QByteArray session;
    };

private:
    bool authorised(const JxHttpRequest &request, Identity *identity);
    QByteArray newSession(const QString &name, const QByteArray &tokenDigest, QByteArray *csrf);
    bool sessionOf(const QByteArray &cookie, Identity *identity);

    // One request on its way through a route.
    struct Call
    {
        const QHostAddress &peer;
        const JxHttpRequest &request;
        const QByteArray &body;
        Identity identity;
        QList<QPair<QByteArray, QByteArray>> extra; // headers every answer gets
        qint64 now = 0;
        QUrlQuery query;
        QString value(const char *name) const;
    };
    enum class Access { Token, Session };
    struct Route
    {
        const char *method;
        const char *pattern;
        Access access;
        JxHttpResponse (JxDashboard::*handler)(Call &call);
    };
    static const Route s_routes[];
    // The route for method and path; allowed: the methods of the path's routes.
    static const Route *route(const QByteArray &method, const QString &path, QByteArray *allowed);
    std::optional<JxHttpResponse> refusal(Call &call);
    JxHttpResponse page(Call &call, int status, const QByteArray &body) const;
    JxHttpResponse failed(Call &call, const QString &why) const;
    JxHttpResponse notFound(Call &call, const QString &what) const;

    JxHttpResponse groupsPage(Call &call);
    JxHttpResponse groupPage(Call &call);
    JxHttpResponse symbolsPage(Call &call);
    JxHttpResponse reportPage(Call &call);
    JxHttpResponse changeGroup(Call &call);
    JxHttpResponse signOut(Call &call);
    JxHttpResponse json(Call &call, int status, const QJsonObject &object,
                        const QList<QPair<QByteArray, QByteArray>> &headers = {}) const;
    JxHttpResponse apiGroups(Call &call);
    JxHttpResponse apiGroup(Call &call);
    JxHttpResponse apiChange(Call &call);
    JxHttpResponse apiReport(Call &call);
    // The index of the token that matches given, -1 for none; caller holds m_tokensLock.
    int matchToken(const QByteArray &given) const;

    JxReportDatabase *m_database;
    JxReportStore *m_store;
    JxReportQueries *m_queries;
    JxGroupStates *m_states;
    QList<Token> m_tokens;
    JxDashboardPages::SourceLinks m_links;
    JxGroupReview *m_review = nullptr;
    bool m_secure;
    mutable QMutex m_tokensLock;
};

JxHttpResponse jsonResponse(int status, const QJsonObject &object, const QList<QPair<QByteArray, QByteArray>> &extra = {});
QJsonObject jsonError(const QString &text);

#endif
