// SPDX-License-Identifier: MIT
#include "JxCollectorParts.h"

#include "JxCollectorLog.h"
#include "JxCrashSignature.h"
#include "JxGroupReview.h"
#include "JxReportDatabase.h"
#include "JxReportStore.h"
#ifdef JX_COLLECTOR_SYMBOLS
#include "JxSymbolEndpoint.h"
#include "JxSymbolIngest.h"
#include "JxSymbolStore.h"
#endif

#include <QDateTime>
#include <QDir>
#include <cstdio>

static void logLine(const QByteArray &text)
{
    JxCollectorLog::line("- - - - " + text);
}

JxCollectorParts::JxCollectorParts(const Settings &settings)
    : m_settings(settings)
{
}

JxCollectorParts::~JxCollectorParts()
{
#ifdef JX_COLLECTOR_SYMBOLS
    // The store's indexing threads name frames through the ingestion, whose
    // own thread renames reports in the store: that thread ends first, then
    // the store's, then the ingestion.
    if (m_ingest)
        m_ingest->stop();
    // Member order alone would destroy the ingestion first, as it is declared after the store,
    // while the store's threads still use it as their namer. After an open() that failed early
    // these pointers are null and resetting them does nothing.
    m_reports.reset();
    m_ingest.reset();
#endif
}

// Makes the parts in the order they need each other. On the first failure it returns false with
// the reason in why, and the parts made so far stay until the destructor.
bool JxCollectorParts::open(QString *why)
{
    m_database = std::make_unique<JxReportDatabase>(m_settings.storeDir, m_settings.databaseUrl);
    if (!m_database->open(why, &m_created) || !openSymbols(why))
        return false;
    m_review = std::make_unique<JxGroupReview>(m_database.get());
    m_reports = std::make_unique<JxReportStore>(m_database.get(), JxCrashSignature::sign);
    m_reports->removeIncoming();
#ifdef JX_COLLECTOR_SYMBOLS
    m_ingest = std::make_unique<JxSymbolIngest>(m_symbols.get(), m_reports.get(), !m_settings.debuginfod.isEmpty());
    m_ingest->setLog(logLine);
    // The store and the ingestion refer to each other, so one link is set after both exist. It is
    // in place before indexAtStart(), so a reindex already has the namer.
    m_reports->setNamer(m_ingest.get());
    m_symbolEndpoint
        = std::make_unique<JxSymbolEndpoint>(m_symbols.get(), m_settings.symbolTokens, m_settings.maxSymbolSize);
#endif
    if (!indexAtStart(why))
        return false;
    if (m_settings.keepDays > 0) {
        // Once now, then every 24 hours, 86,400,000 ms, which fits the timer's int. A service
        // restarted more often than daily still removes what is due.
        removeOld();
        m_retention.setInterval(24 * 60 * 60 * 1000);
        QObject::connect(&m_retention, &QTimer::timeout, [this] { removeOld(); });
        m_retention.start();
    }
    m_reports->setOnIndexed([review = m_review.get()] { review->poke(); });
    // Without tokens m_dashboard stays null, and the other methods go by that null.
    if (!m_settings.tokens.isEmpty()) {
        m_dashboard = std::make_unique<JxDashboard>(m_database.get(), m_reports.get(), m_settings.tokens);
        m_dashboard->setSourceLinks(m_settings.sourceLinks);
        m_dashboard->setReview(m_review.get());
    }
    if (!m_settings.webhooks.urls.isEmpty())
        m_webhooks = std::make_unique<JxWebhooks>(m_database.get(), m_settings.webhooks);
    return true;
}

// The debuginfod client reads the environment: set before any thread
// starts, the index's writer included.
bool JxCollectorParts::openSymbols(QString *why)
{
#ifdef JX_COLLECTOR_SYMBOLS
    // A reference into the settings, so the resolved path is kept there for describe(). With no
    // folder given, a store in /srv/crashes gets /srv/crashes/symbols.
    QString &folder = m_settings.symbolsDir;
    if (folder.isEmpty())
        folder = QDir(m_settings.storeDir).filePath(QStringLiteral("symbols"));
    folder = QDir(folder).absolutePath();
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("cannot create the symbol folder %1").arg(folder);
        return false;
    }
    m_symbols = std::make_unique<JxSymbolStore>(folder);
    JxSymbolStore::Debuginfod debuginfod;
    debuginfod.urls = m_settings.debuginfod;
    if (!debuginfod.urls.isEmpty())
        m_symbols->setDebuginfod(debuginfod);
#else
    Q_UNUSED(why)
#endif
    return true;
}

bool JxCollectorParts::indexAtStart(QString *why)
{
    // A store from before the index gets one the first time.
    if (m_settings.reindex || (m_created && !m_database->holdsArchives())) {
        int indexed = 0;
        // Instances started together with --reindex take turns.
        const JxReportDatabase::Exclusive alone(m_database.get(), JxReportDatabase::Task::Reindex, true, why);
        // Unless the task is held, no reindex is tried. Either failure ends the start, with its
        // reason kept inside the longer message. The task is given up at the end of this block,
        // before the resume below.
        if (!alone.held() || !m_reports->reindex(&indexed, why)) {
            *why = QStringLiteral("reindex failed: %1").arg(*why);
            return false;
        }
        printf("indexed %d reports\n", indexed);
    }
    m_reports->setLog(logLine);
    // What was answered and not indexed when the last run ended, indexed
    // now beside the new uploads.
    const int resumed = m_reports->resumeIndexing(why);
    if (resumed < 0) {
        *why = QStringLiteral("cannot resume indexing: %1").arg(*why);
        return false;
    }
    if (resumed > 0)
        logLine("indexing " + QByteArray::number(resumed) + " reports received before the start");
    return true;
}

void JxCollectorParts::removeOld()
{
    QString why;
    // One instance of those on a database removes; the others find the
    // task taken and leave it.
    const JxReportDatabase::Exclusive alone(m_database.get(), JxReportDatabase::Task::Retention, false, &why);
    if (!alone.held())
        return;
    const int days = m_settings.keepDays;
    // The cast makes the product 64 bits wide: 30 days are 2,592,000,000 ms, more than an int
    // holds.
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - qint64(days) * 24 * 60 * 60 * 1000;
    const int removed = m_reports->removeReceivedBefore(cutoff, &why);
    // A failure here is only printed: open() does not stop for it, and the next round tries again.
    if (removed < 0)
        fprintf(stderr, "jxcrash-collector: removing old reports failed: %s\n", qPrintable(why));
    else if (removed > 0)
        fprintf(stderr, "jxcrash-collector: removed %d reports older than %d days\n", removed, days);
}

// Hands out bare pointers, so this object must outlive the server. The dashboard may be null, and
// startDashboard() then returns 0 without listening.
void JxCollectorParts::serveFrom(JxCollectorServer::Options *options) const
{
    options->reports = m_reports.get();
    options->dashboard = m_dashboard.get();
#ifdef JX_COLLECTOR_SYMBOLS
    options->symbols = m_symbolEndpoint.get();
#endif
}

void JxCollectorParts::readTokensAgain()
{
    // Read into a list of its own, so a file that fails leaves the tokens in use untouched. A
    // service started without tokens has no dashboard, and the signal does not make one.
    QList<JxDashboard::Token> again;
    QString why;
    if (!m_dashboard)
        logLine("SIGHUP: no token file to read again");
    else if (!JxDashboard::readTokenFile(m_settings.tokenFile, &again, &why))
        logLine("SIGHUP: tokens kept: " + why.toUtf8());
    else {
        m_dashboard->setTokens(again);
        logLine("SIGHUP: " + QByteArray::number(again.size()) + " dashboard tokens");
    }
}

QByteArray JxCollectorParts::describe() const
{
    // Needs a successful open(): the database must exist and the symbol folder be resolved. Of the
    // symbol tokens only the number is printed.
    QByteArray lines = "index " + m_database->describe().toUtf8() + '\n';
#ifdef JX_COLLECTOR_SYMBOLS
    lines += "symbols " + m_settings.symbolsDir.toUtf8() + ", " + QByteArray::number(m_settings.symbolTokens.size())
        + " tokens, up to " + QByteArray::number(m_settings.maxSymbolSize) + " bytes, debuginfod "
        + (m_settings.debuginfod.isEmpty() ? QByteArray("off") : m_settings.debuginfod.join(QLatin1Char(' ')).toUtf8())
        + '\n';
#endif
    return lines;
}
