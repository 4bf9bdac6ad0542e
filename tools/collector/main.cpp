// SPDX-License-Identifier: MIT
// jxcrash-collector: a collection service for crash report uploads.
#include "JxCrashSignature.h"
#include "JxCollectorServer.h"
#include "JxGroupReview.h"
#include "JxDashboard.h"
#include "JxSignatureRules.h"
#include "JxWebhooks.h"
#include "JxReportDatabase.h"
#include "JxReportStore.h"
#ifdef JX_COLLECTOR_SYMBOLS
#include "JxCollectorLog.h"
#include "JxSymbolEndpoint.h"
#include "JxSymbolIngest.h"
#include "JxSymbolStore.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QSslSocket>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Exit codes, as README lists them.
enum ExitCode { Stopped = 0, CannotStart = 1, BadUsage = 2 };

static int s_signalPipe[2] = {-1, -1};

// Signal context: one write to a descriptor made before the handler was
// installed.
static void onSignal(int number)
{
    const char byte = number == SIGHUP ? 'h' : 's';
    [[maybe_unused]] const ssize_t ignored = ::write(s_signalPipe[1], &byte, 1);
}

// A size in bytes, with an optional binary suffix: 300000, 64K, 256M, 1G.
static bool parseSize(QString text, qint64 *size)
{
    qint64 unit = 1;
    const QChar last = text.isEmpty() ? QChar() : text.back().toUpper();
    if (last == QLatin1Char('K') || last == QLatin1Char('M') || last == QLatin1Char('G')) {
        unit = last == QLatin1Char('K') ? 1 << 10 : last == QLatin1Char('M') ? 1 << 20 : 1 << 30;
        text.chop(1);
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || value > (qint64(1) << 50) / unit)
        return false;
    *size = value * unit;
    return true;
}

static bool parseCount(const QString &text, int *count)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= 0)
        *count = value;
    return ok && value >= 0;
}

static QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(1024 * 1024) : QByteArray();
}

static bool loadTls(const QString &certPath, const QString &keyPath, JxCollectorServer::Options *options,
                    QString *why)
{
    if (!QSslSocket::supportsSsl()) {
        *why = QStringLiteral("no TLS backend for HTTPS");
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(readSmallFile(certPath), QSsl::Pem);
    if (certificates.isEmpty()) {
        *why = QStringLiteral("no PEM certificate in %1").arg(certPath);
        return false;
    }
    const QByteArray keyData = readSmallFile(keyPath);
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        const QSslKey key(keyData, algorithm, QSsl::Pem);
        if (!key.isNull()) {
            options->tlsCertificate = certificates.first();
            options->tlsKey = key;
            return true;
        }
    }
    *why = QStringLiteral("no PEM private key (RSA or EC) in %1").arg(keyPath);
    return false;
}

// Long on purpose: the option table, then the start in the order it
// happens, each step's failure its own exit; split, the steps would only
// pass their many locals along.
int main(int argc, char **argv)
{
    // The store, its index and the symbols hold what users sent: readable
    // by this service alone, whatever the caller's umask.
    ::umask(S_IRWXG | S_IRWXO);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jxcrash-collector"));

    JxCollectorServer::Options options;
    QString address = QStringLiteral("127.0.0.1");
    uint port = 0;
    QString storeDir = QStringLiteral("crashreports");
    bool fail = false;
    bool noAnswer = false;
    QString tlsCertificate;
    QString tlsKey;
    QString databaseUrl;
    bool reindex = false;
    int keepDays = 0;
    QString dashboard;
    QString tokenFile;
    bool version = false;
    QString symbolsDir;
    QString symbolsTokenFile;
    qint64 maxSymbolSize = qint64(2) << 30;
    QString debuginfod;
    // Triage: signatures, source links and notifications.
    QString signatureRules;
    QString sourceUrl;
    QString sourcePrefix;
    QString webhookSecretFile;
    int spikeReports = 0;
    int spikeWindowSeconds = 3600;

    using Apply = std::function<bool(const QString &)>;
    auto size = [](qint64 *to) { return Apply([to](const QString &v) { return parseSize(v, to); }); };
    auto count = [](int *to) { return Apply([to](const QString &v) { return parseCount(v, to); }); };
    auto text = [](QString *to) { return Apply([to](const QString &v) { *to = v; return true; }); };
    auto flag = [](bool *to) { return Apply([to](const QString &) { *to = true; return true; }); };
    struct Option
    {
        const char *name;
        const char *valueName; // null for a flag
        const char *help;
        Apply apply;
        QString shown = QString(); // the default, for --help
    };
    const QString none = QStringLiteral("none");
    auto number = [](qint64 value) { return QString::number(value); };
    // Every option, in the order --help shows them; defaults come from the
    // variables they set.
    const Option table[] = {
        {"address", "address", "Address to listen on.", text(&address), address},
        {"port", "port", "Port to listen on; 0 picks a free one.",
         [&port](const QString &v) { bool ok; port = v.toUInt(&ok); return ok && port <= 65535; }, number(port)},
        {"path", "path", "Upload path.", text(&options.path), options.path},
        {"store", "dir", "Folder the reports are stored in.", text(&storeDir), storeDir},
        {"max-body", "bytes", "Largest request body accepted.", size(&options.maxBody), number(options.maxBody)},
        {"max-buffered", "bytes", "Request bytes held in memory across all connections.",
         size(&options.maxBuffered), number(options.maxBuffered)},
        {"max-description", "bytes", "Bytes of a description kept; the rest is cut with a mark.",
         size(&options.maxDescription), number(options.maxDescription)},
        {"max-connections", "count", "Connections open at once.", count(&options.maxConnections),
         number(options.maxConnections)},
        {"max-connections-per-client", "count", "Connections open at once from one address; 0 no bound.",
         count(&options.maxConnectionsPerClient), number(options.maxConnectionsPerClient)},
        {"header-timeout", "ms", "Time for a request's header section to arrive; 0 none.",
         count(&options.headerTimeoutMs), number(options.headerTimeoutMs)},
        {"min-body-rate", "bytes",
         "Bytes a second a body must bring in each --rate-window once it is --header-timeout old; 0 none.",
         size(&options.minBodyRate), number(options.minBodyRate)},
        {"rate-window", "ms", "The window the body rate is judged over.", count(&options.rateWindowMs),
         number(options.rateWindowMs)},
        {"idle-timeout", "ms", "Drop a connection on which nothing moves this long; 0 never.",
         count(&options.idleTimeoutMs), number(options.idleTimeoutMs)},
        {"drain-timeout", "ms", "On SIGTERM or SIGINT, time for the requests in progress to end.",
         count(&options.drainTimeoutMs), number(options.drainTimeoutMs)},
        {"workers", "count", "Threads that sync and index uploads; 0 one per processor.", count(&options.workers),
         number(options.workers)},
        {"connection-threads", "count", "Threads that read and answer uploads; 0 half the processors, at most 4.",
         count(&options.connectionThreads), number(options.connectionThreads)},
        {"fail", nullptr, "Answer every upload with 500 and store nothing (for tests).", flag(&fail)},
        {"no-answer", nullptr, "Accept every upload and never answer (for tests).", flag(&noAnswer)},
        {"rate-limit", "N/min", "Answer 429 to a client address beyond N requests a minute.",
         [&options](QString v) {
             if (v.endsWith(QLatin1String("/min")))
                 v.chop(4);
             return parseCount(v, &options.rateLimitPerMinute);
         }, QStringLiteral("off")},
        {"tls-cert", "file", "Serve HTTPS with this PEM certificate (with --tls-key).", text(&tlsCertificate)},
        {"tls-key", "file", "The PEM private key of --tls-cert.", text(&tlsKey)},
        {"database", "url",
         "Keep the index and the archives in PostgreSQL: postgresql://[user@]host[:port]/database (or "
         "?host=/socket/folder). Without it the index is an SQLite file in the store folder.",
         text(&databaseUrl), QStringLiteral("SQLite in the store folder")},
        {"reindex", nullptr, "Rebuild the index from the stored archives before listening.", flag(&reindex)},
        {"keep-days", "days", "Remove reports older than this, at start and once a day.",
         [&keepDays](const QString &v) { return parseCount(v, &keepDays) && keepDays >= 1; }, QStringLiteral("keep all")},
        {"dashboard", "address:port", "Serve the dashboard on this address and port.", text(&dashboard), none},
        {"dashboard-token-file", "file", "File of the dashboard's access tokens: NAME TOKEN a line, or one bare token.", text(&tokenFile),
         none},
#ifdef JX_COLLECTOR_SYMBOLS
        {"symbols", "dir", "Folder of the symbol store (debug files by build id).", text(&symbolsDir),
         QStringLiteral("<store>/symbols")},
        {"symbols-token-file", "file",
         "Tokens allowed to POST /symbols, one a line or NAME TOKEN. Without it every symbol upload is refused.",
         text(&symbolsTokenFile), none},
        {"max-symbol-size", "bytes", "Largest debug file accepted by POST /symbols.", size(&maxSymbolSize),
         number(maxSymbolSize)},
        {"debuginfod", "url[,url...]", "debuginfod servers asked in the background for missing symbols.",
         text(&debuginfod), none},
#endif
        {"signature-rules", "file", "Make signatures by this rules file; --reindex applies a changed one.",
         text(&signatureRules), QStringLiteral("the installed rules")},
        {"source-url", "template",
         "Link each frame's file to the repository: {file}, {line} and {version} are filled in.", text(&sourceUrl),
         none},
        {"source-prefix", "path", "The build folder to strip from file paths for --source-url.", text(&sourcePrefix), none},
        {"webhook", "url", "POST new groups, regressions and spikes as JSON to this URL; repeatable.",
         [](const QString &) { return true; }, none},
        {"webhook-secret-file", "file", "Sign webhooks with HMAC-SHA256 of this file's first line.",
         text(&webhookSecretFile), none},
        {"spike-reports", "count", "A spike: this many reports of one group within --spike-window; 0 none.",
         count(&spikeReports), number(spikeReports)},
        {"spike-window", "seconds", "The window of a spike.",
         [&spikeWindowSeconds](const QString &v) { return parseCount(v, &spikeWindowSeconds) && spikeWindowSeconds >= 1; },
         number(spikeWindowSeconds)},
        {"version", nullptr, "Print the version and exit.", flag(&version)},
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Receives crash report uploads, stores and indexes them, and shows them on a dashboard."));
    parser.addHelpOption();
    QList<QCommandLineOption> parsed;
    for (const Option &option : table) {
        const QString name = QString::fromLatin1(option.name);
        QString help = QString::fromLatin1(option.help);
        if (!option.shown.isEmpty())
            help += QStringLiteral(" Default: %1.").arg(option.shown);
        parsed.append(option.valueName ? QCommandLineOption(name, help, QString::fromLatin1(option.valueName))
                                       : QCommandLineOption(name, help));
    }
    parser.addOptions(parsed);
    parser.process(app);

    auto failWith = [](const QString &message, int code = BadUsage) {
        fprintf(stderr, "jxcrash-collector: %s\n", qPrintable(message));
        return code;
    };
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        if (!parser.isSet(parsed.at(i)))
            continue;
        const Option &option = table[i];
        const QString value = option.valueName ? parser.value(parsed.at(i)) : QString();
        if (!option.apply(value))
            return failWith(QStringLiteral("--%1: not a valid %2: %3")
                                .arg(QLatin1String(option.name), QLatin1String(option.valueName), value));
    }

    if (version) {
        printf("jxcrash-collector %s\n", JX_COLLECTOR_VERSION);
        return Stopped;
    }
    const QHostAddress listenAddress(address);
    if (listenAddress.isNull())
        return failWith(QStringLiteral("not an address: %1").arg(address));
    if (!options.path.startsWith(QLatin1Char('/')))
        options.path.prepend(QLatin1Char('/'));
    if (options.maxConnections < 1)
        return failWith(QStringLiteral("--max-connections must be at least 1"));
    if (fail && noAnswer)
        return failWith(QStringLiteral("--fail and --no-answer exclude each other"));
    if (fail)
        options.mode = JxCollectorServer::Mode::Fail;
    if (noAnswer)
        options.mode = JxCollectorServer::Mode::NoAnswer;
    if (tlsCertificate.isEmpty() != tlsKey.isEmpty())
        return failWith(QStringLiteral("--tls-cert and --tls-key go together"));
    if (!tlsCertificate.isEmpty()) {
        QString why;
        if (!loadTls(tlsCertificate, tlsKey, &options, &why))
            return failWith(why);
    }
    options.storeDir = QDir(storeDir).absolutePath();
    if (!QDir().mkpath(options.storeDir))
        return failWith(QStringLiteral("cannot create the store folder %1").arg(options.storeDir), CannotStart);

    QHostAddress dashboardAddress;
    uint dashboardPort = 0;
    QList<JxDashboard::Token> tokens;
    if (!dashboard.isEmpty()) {
        const qsizetype colon = dashboard.lastIndexOf(QLatin1Char(':'));
        QString host = dashboard.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        dashboardAddress = QHostAddress(host);
        bool ok = false;
        dashboardPort = dashboard.mid(colon + 1).toUInt(&ok);
        if (colon < 0 || dashboardAddress.isNull() || !ok || dashboardPort > 65535)
            return failWith(QStringLiteral("expected --dashboard address:port, not %1").arg(dashboard));
        // Reports hold what users wrote: nobody sees them without the token.
        if (tokenFile.isEmpty())
            return failWith(QStringLiteral("--dashboard needs --dashboard-token-file"));
        QString why;
        if (!JxDashboard::readTokenFile(tokenFile, &tokens, &why))
            return failWith(why);
    }

    if (!databaseUrl.isEmpty()) {
        QUrl checked;
        QString why;
        if (!JxReportDatabase::parseUrl(databaseUrl, &checked, &why))
            return failWith(why);
    }
    // Before any signature is made, the reindex's included.
    if (!signatureRules.isEmpty()) {
        JxSignatureRules rules;
        QString why;
        if (!rules.load(signatureRules, &why))
            return failWith(QStringLiteral("--signature-rules: %1").arg(why));
        JxSignatureRules::setActive(rules);
    }
    JxWebhooks::Options webhookOptions;
    for (const QString &url : parser.values(QStringLiteral("webhook"))) {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid() || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))
            || parsed.host().isEmpty())
            return failWith(QStringLiteral("--webhook: not an http or https URL: %1").arg(url));
        webhookOptions.urls << parsed;
    }
    if (!webhookSecretFile.isEmpty()) {
        QString why;
        if (webhookOptions.urls.isEmpty())
            return failWith(QStringLiteral("--webhook-secret-file needs --webhook"));
        if (!JxWebhooks::readSecretFile(webhookSecretFile, &webhookOptions.secret, &why))
            return failWith(why);
    }
    webhookOptions.spikeReports = spikeReports;
    webhookOptions.spikeWindowMs = qint64(spikeWindowSeconds) * 1000;
    JxDashboardPages::SourceLinks sourceLinks{sourceUrl, sourcePrefix};
    if (!sourceUrl.isEmpty()) {
        const QUrl parsed(QString(sourceUrl).remove(QLatin1Char('{')).remove(QLatin1Char('}')));
        if (!parsed.isValid() || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
            return failWith(QStringLiteral("--source-url: not an http or https URL template: %1").arg(sourceUrl));
    }

    JxReportDatabase database(options.storeDir, databaseUrl);
    QString why;
    bool created = false;
    if (!database.open(&why, &created))
        return failWith(why, CannotStart);
#ifdef JX_COLLECTOR_SYMBOLS
    // The debuginfod client reads the environment: set before any thread
    // starts, the index's writer included.
    QList<JxSymbolToken> symbolTokens;
    if (!symbolsTokenFile.isEmpty() && !JxSymbolUpload::readTokenFile(symbolsTokenFile, &symbolTokens, &why))
        return failWith(why);
    if (symbolsDir.isEmpty())
        symbolsDir = QDir(options.storeDir).filePath(QStringLiteral("symbols"));
    symbolsDir = QDir(symbolsDir).absolutePath();
    if (!QDir().mkpath(symbolsDir))
        return failWith(QStringLiteral("cannot create the symbol folder %1").arg(symbolsDir), CannotStart);
    JxSymbolStore symbols(symbolsDir);
    JxSymbolStore::Debuginfod debuginfodOptions;
    for (const QString &url : debuginfod.split(QLatin1Char(','), Qt::SkipEmptyParts))
        debuginfodOptions.urls << url.trimmed();
    if (!debuginfodOptions.urls.isEmpty())
        symbols.setDebuginfod(debuginfodOptions);
#endif
    // Regressions and ends of ignores, found off every request's path;
    // before the store, whose indexing threads poke it until they end.
    JxGroupReview review(&database);
    JxReportStore reports(&database, JxCrashSignature::sign);
    reports.removeIncoming();
#ifdef JX_COLLECTOR_SYMBOLS
    JxSymbolIngest ingest(&symbols, &reports, !debuginfodOptions.urls.isEmpty());
    ingest.setLog([](const QByteArray &text) { JxCollectorLog::line("- - - - " + text); });
    reports.setNamer(&ingest);
    JxSymbolEndpoint symbolEndpoint(&symbols, symbolTokens, maxSymbolSize);
    options.symbols = &symbolEndpoint;
#endif
    // A store from before the index gets one the first time.
    if (reindex || (created && !database.holdsArchives())) {
        int indexed = 0;
        // Instances started together with --reindex take turns.
        const JxReportDatabase::Exclusive alone(&database, JxReportDatabase::Task::Reindex, true, &why);
        if (!alone.held())
            return failWith(QStringLiteral("reindex failed: %1").arg(why), CannotStart);
        if (!reports.reindex(&indexed, &why))
            return failWith(QStringLiteral("reindex failed: %1").arg(why), CannotStart);
        printf("indexed %d reports\n", indexed);
    }
    reports.setLog([](const QByteArray &text) { JxCollectorLog::line("- - - - " + text); });
    // What was answered and not indexed when the last run ended, indexed
    // now beside the new uploads.
    const int resumed = reports.resumeIndexing(&why);
    if (resumed < 0)
        return failWith(QStringLiteral("cannot resume indexing: %1").arg(why), CannotStart);
    if (resumed > 0)
        JxCollectorLog::line("- - - - indexing " + QByteArray::number(resumed) + " reports received before the start");
    QTimer retention;
    if (keepDays > 0) {
        auto removeOld = [&reports, &database, keepDays] {
            QString why;
            // One instance of those on a database removes; the others find
            // the task taken and leave it.
            const JxReportDatabase::Exclusive alone(&database, JxReportDatabase::Task::Retention, false, &why);
            if (!alone.held())
                return;
            const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - qint64(keepDays) * 24 * 60 * 60 * 1000;
            const int removed = reports.removeReceivedBefore(cutoff, &why);
            if (removed < 0)
                fprintf(stderr, "jxcrash-collector: removing old reports failed: %s\n", qPrintable(why));
            else if (removed > 0)
                fprintf(stderr, "jxcrash-collector: removed %d reports older than %d days\n", removed, keepDays);
        };
        removeOld();
        retention.setInterval(24 * 60 * 60 * 1000);
        QObject::connect(&retention, &QTimer::timeout, removeOld);
        retention.start();
    }
    options.reports = &reports;
    reports.setOnIndexed([&review] { review.poke(); });

    std::unique_ptr<JxDashboard> dashboardPages;
    if (!tokens.isEmpty()) {
        dashboardPages = std::make_unique<JxDashboard>(&database, &reports, tokens);
        dashboardPages->setSourceLinks(sourceLinks);
        dashboardPages->setReview(&review);
        options.dashboard = dashboardPages.get();
    }
    std::unique_ptr<JxWebhooks> webhooks;
    if (!webhookOptions.urls.isEmpty()) {
        webhooks = std::make_unique<JxWebhooks>(&database, webhookOptions);
    }
    JxCollectorServer server(options);
    // Before the port is told: a stop sent as soon as "listening on" is read
    // must find its handler, not end the process by the default action. A
    // stop lets the uploads in progress end; the index closes with the store
    // below, after the last of its threads.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0)
        return failWith(QStringLiteral("cannot make the signal pipe"), CannotStart);
    QSocketNotifier stopNotifier(s_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &server, [&] {
        char byte = 's';
        [[maybe_unused]] const ssize_t ignored = ::read(s_signalPipe[0], &byte, 1);
        if (byte == 'h') {
            // The token file again; a file that cannot be read keeps the
            // tokens there were.
            QList<JxDashboard::Token> again;
            QString why;
            if (!dashboardPages)
                JxCollectorLog::line("- - - - SIGHUP: no token file to read again");
            else if (!JxDashboard::readTokenFile(tokenFile, &again, &why))
                JxCollectorLog::line("- - - - SIGHUP: tokens kept: " + why.toUtf8());
            else {
                dashboardPages->setTokens(again);
                JxCollectorLog::line("- - - - SIGHUP: " + QByteArray::number(again.size()) + " dashboard tokens");
            }
            return;
        }
        stopNotifier.setEnabled(false);
        server.stop();
    });
    QObject::connect(&server, &JxCollectorServer::drained, &app, &QCoreApplication::quit);
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const quint16 listening = server.start(listenAddress, quint16(port));
    if (listening == 0)
        return failWith(QStringLiteral("cannot listen on %1:%2").arg(address).arg(port), CannotStart);

    // Scripts and tests read the port from this line.
    printf("listening on %s:%u%s%s\n", qPrintable(listenAddress.toString()), listening, qPrintable(options.path),
           options.tlsCertificate.isNull() ? "" : " (HTTPS)");
    printf("store %s\n", qPrintable(options.storeDir));
    printf("%s\n", server.limitsText().constData());
    printf("index %s\n", qPrintable(database.describe()));
#ifdef JX_COLLECTOR_SYMBOLS
    printf("symbols %s, %lld tokens, up to %lld bytes, debuginfod %s\n", qPrintable(symbolsDir),
           qlonglong(symbolTokens.size()), qlonglong(maxSymbolSize),
           debuginfodOptions.urls.isEmpty() ? "off" : qPrintable(debuginfodOptions.urls.join(QLatin1Char(' '))));
#endif
    if (dashboardPages) {
        const quint16 dashboardListening = server.startDashboard(dashboardAddress, quint16(dashboardPort));
        if (dashboardListening == 0)
            return failWith(
                QStringLiteral("cannot listen on %1:%2").arg(dashboardAddress.toString()).arg(dashboardPort),
                CannotStart);
        printf("dashboard on %s:%u\n", qPrintable(dashboardAddress.toString()), dashboardListening);
    }
    fflush(stdout);

    const int code = app.exec();
    return code == 0 ? Stopped : CannotStart;
}
