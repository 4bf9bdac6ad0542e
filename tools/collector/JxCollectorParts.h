// SPDX-License-Identifier: MIT
#ifndef JXCOLLECTORPARTS_H
#define JXCOLLECTORPARTS_H

#include "JxCollectorServer.h"
#include "JxDashboard.h"
#include "JxDashboardPages.h"
#include "JxWebhooks.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

class JxGroupReview;
class JxReportDatabase;
class JxReportStore;
class JxSymbolEndpoint;
class JxSymbolIngest;
class JxSymbolStore;
struct JxSymbolToken;

// What the front serves, made in the order the parts lean on each other:
// the index, the symbol store, the group review, the report store with its
// indexing threads, the symbol ingestion and endpoint, the reindex and what
// a last run left unindexed, retention, the dashboard and the webhooks.
// They go in the reverse order, after the front.
class JxCollectorParts
{
public:
    // As the command line gives it, checked.
    struct Settings
    {
        QString storeDir;
        QString databaseUrl;
        bool reindex = false;
        int keepDays = 0;              // 0: keep all
        QList<JxDashboard::Token> tokens; // none: no dashboard
        QString tokenFile;
        JxDashboardPages::SourceLinks sourceLinks;
        JxWebhooks::Options webhooks; // no URL: none
        QString symbolsDir;           // empty: <store>/symbols
        QList<JxSymbolToken> symbolTokens;
        qint64 maxSymbolSize = qint64(2) << 30;
        QStringList debuginfod;
    };

    explicit JxCollectorParts(const Settings &settings);
    ~JxCollectorParts();

    // Makes every part; false, with why, when the service cannot start.
    bool open(QString *why);
    // What the front is to serve.
    void serveFrom(JxCollectorServer::Options *options) const;
    bool hasDashboard() const { return bool(m_dashboard); }
    // SIGHUP: the token file again; one that cannot be read keeps the
    // tokens there were.
    void readTokensAgain();
    // The lines the start prints after the limits.
    QByteArray describe() const;

private:
    bool openSymbols(QString *why);
    // A reindex when asked or when the store is older than its index,
    // then what the last run received and did not index.
    bool indexAtStart(QString *why);
    void removeOld();

    Settings m_settings;
    std::unique_ptr<JxReportDatabase> m_database;
#ifdef JX_COLLECTOR_SYMBOLS
    std::unique_ptr<JxSymbolStore> m_symbols;
#endif
    // Regressions and ends of ignores, found off every request's path;
    // before the store, whose indexing threads poke it until they end.
    std::unique_ptr<JxGroupReview> m_review;
    std::unique_ptr<JxReportStore> m_reports;
#ifdef JX_COLLECTOR_SYMBOLS
    std::unique_ptr<JxSymbolIngest> m_ingest;
    std::unique_ptr<JxSymbolEndpoint> m_symbolEndpoint;
#endif
    bool m_created = false;
    QTimer m_retention;
    std::unique_ptr<JxDashboard> m_dashboard;
    std::unique_ptr<JxWebhooks> m_webhooks;
};

#endif
