// SPDX-License-Identifier: MIT
// jxcrash-collector: a collection service for crash report uploads.
#include "JxCollectorParts.h"
#include "JxCollectorServer.h"
#include "JxSignatureRules.h"
#include "JxReportDatabase.h"
#ifdef JX_COLLECTOR_SYMBOLS
#include "JxSymbolStore.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QHostAddress>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Exit codes, as README lists them.
enum ExitCode { Stopped = 0, CannotStart = 1, BadUsage = 2 };
// What the checks give when the start is to go on.
constexpr int GoOn = -1;

// Both ends of the socket pair that handleSignals() makes: onSignal() writes a byte to end 1 and
// the event loop reads it from end 0. They sit at file scope because a handler is given nothing
// but the signal number.
static int s_signalPipe[2] = {-1, -1};

// Signal context: one write to a descriptor made before the handler was
// installed.
static void onSignal(int number)
{
    // SIGTERM and SIGINT share 's', so the reading side has two cases only: read the tokens again,
    // or stop.
    const char byte = number == SIGHUP ? 'h' : 's';
    [[maybe_unused]] const ssize_t ignored = ::write(s_signalPipe[1], &byte, 1);
}

// Prints the message and hands the code back, so that a check can report and return in one
// statement. The default suits a wrong command line; callers pass CannotStart when the machine is
// what refused.
static int failWith(const QString &message, int code = BadUsage)
{
    fprintf(stderr, "jxcrash-collector: %s\n", qPrintable(message));
    return code;
}

// A size in bytes, with an optional binary suffix: 300000, 64K, 256M, 1G.
static bool parseSize(QString text, qint64 *size)
{
    // Without a suffix the number counts plain bytes.
    qint64 unit = 1;
    // back() must not be called on an empty string, so empty text gets a null character here and
    // is refused by toLongLong() below.
    const QChar last = text.isEmpty() ? QChar() : text.back().toUpper();
    if (last == QLatin1Char('K') || last == QLatin1Char('M') || last == QLatin1Char('G')) {
        unit = last == QLatin1Char('K') ? 1 << 10 : last == QLatin1Char('M') ? 1 << 20 : 1 << 30;
        // The suffix goes before the number is parsed: "64K" leaves "64" and gives 65536, while
        // "K" alone leaves nothing and is refused.
        text.chop(1);
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Dividing the limit, rather than multiplying the value, keeps the test itself from
    // overflowing. With G the limit is 2^50 / 2^30 = 1048576, so the product below is at most
    // 2^50. A refused text leaves *size as it was.
    if (!ok || value < 0 || value > (qint64(1) << 50) / unit)
        return false;
    *size = value * unit;
    return true;
}

// Takes 0 and up; what 0 means is left to each option. A negative number, or one beyond the range
// of int, returns false and leaves *count as it was.
static bool parseCount(const QString &text, int *count)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= 0)
        *count = value;
    return ok && value >= 0;
}

// Reads 1 MiB at most. A file that cannot be opened gives the same empty array as an empty one,
// which loadTls() then reports as holding no certificate or no key.
static QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(1024 * 1024) : QByteArray();
}

// Sets the certificate and the key together, and only once both have been parsed; on failure the
// options are untouched and *why names the file at fault or the absent TLS support.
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
    // QSslKey has to be told the algorithm and comes out null when the data does not fit it, so
    // each is tried in turn. A key of another kind ends at the message below.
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

// The command line, as given and then as checked.
struct CommandLine
{
    // Written in three steps: readCommandLine() sets the plain values, checkListening() adds the
    // mode, the TLS pair and the absolute store folder, and main() lets the parts add theirs
    // before the server is built.
    JxCollectorServer::Options options;
    JxCollectorParts::Settings parts;
    QString address = QStringLiteral("127.0.0.1");
    // Wider than a port, so that 65536 is seen and refused instead of wrapping to 0 when main()
    // casts it to quint16.
    uint port = 0;
    QString storeDir = QStringLiteral("crashreports");
    bool fail = false;
    bool noAnswer = false;
    QString tlsCertificate;
    QString tlsKey;
    QString dashboard;
    bool version = false;
    QString symbolsTokenFile;
    QString debuginfod;
    QString signatureRules;
    QString sourceUrl;
    QString sourcePrefix;
    QStringList webhooks;
    QString webhookSecretFile;
    int spikeReports = 0;
    // Seconds, as typed; checkParts() hands them on as milliseconds.
    int spikeWindowSeconds = 3600;
    // Checked.
    QHostAddress listenAddress;
    // Null unless --dashboard was given and passed checkDashboard().
    QHostAddress dashboardAddress;
    uint dashboardPort = 0;
};

// Long on purpose: one row per option, in the order --help shows them,
// each with what it sets; a split would only cut the table.
static int readCommandLine(const QCoreApplication &app, CommandLine *line)
{
    JxCollectorServer::Options &options = line->options;
    JxCollectorParts::Settings &parts = line->parts;
    using Apply = std::function<bool(const QString &)>;
    // These four helpers each tie a target variable to the parser for its type. The lambdas keep
    // the bare pointer, so the target must outlive the table; the targets all belong to the
    // CommandLine that the caller owns.
    auto size = [](qint64 *to) { return Apply([to](const QString &v) { return parseSize(v, to); }); };
    auto count = [](int *to) { return Apply([to](const QString &v) { return parseCount(v, to); }); };
    auto text = [](QString *to) { return Apply([to](const QString &v) { *to = v; return true; }); };
    auto flag = [](bool *to) { return Apply([to](const QString &) { *to = true; return true; }); };
    struct Option
    {
        const char *name;
        const char *valueName; // null for a flag
        const char *help;
        // Gets the text of the option, empty for a flag, and returns false to refuse it; the loop
        // at the end of this function then names the option and the value.
        Apply apply;
        // The initializer lets a row leave the default out; an empty one adds no "Default:" to the
        // help.
        QString shown = QString(); // the default, for --help
    };
    const QString none = QStringLiteral("none");
    auto number = [](qint64 value) { return QString::number(value); };
    // Every option, in the order --help shows them; defaults come from the
    // variables they set.
    const Option table[] = {
        {"address", "address", "Address to listen on.", text(&line->address), line->address},
        {"port", "port", "Port to listen on; 0 picks a free one.",
         [line](const QString &v) { bool ok; line->port = v.toUInt(&ok); return ok && line->port <= 65535; },
         number(line->port)},
        {"path", "path", "Upload path.", text(&options.path), options.path},
        {"store", "dir", "Folder the reports are stored in.", text(&line->storeDir), line->storeDir},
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
        {"fail", nullptr, "Answer every upload with 500 and store nothing (for tests).", flag(&line->fail)},
        {"no-answer", nullptr, "Accept every upload and never answer (for tests).", flag(&line->noAnswer)},
        {"rate-limit", "N/min", "Answer 429 to a client address beyond N requests a minute.",
         [&options](QString v) {
             // "30/min" loses its last 4 characters and counts as 30, the same as a bare "30". The
             // parameter is a copy, so it may be cut.
             if (v.endsWith(QLatin1String("/min")))
                 v.chop(4);
             return parseCount(v, &options.rateLimitPerMinute);
         }, QStringLiteral("off")},
        {"tls-cert", "file", "Serve HTTPS with this PEM certificate (with --tls-key).", text(&line->tlsCertificate)},
        {"tls-key", "file", "The PEM private key of --tls-cert.", text(&line->tlsKey)},
        {"database", "url",
         "Keep the index and the archives in PostgreSQL: postgresql://[user@]host[:port]/database (or "
         "?host=/socket/folder). Without it the index is an SQLite file in the store folder.",
         text(&parts.databaseUrl), QStringLiteral("SQLite in the store folder")},
        {"reindex", nullptr, "Rebuild the index from the stored archives before listening.", flag(&parts.reindex)},
        {"keep-days", "days", "Remove reports older than this, at start and once a day.",
         [&parts](const QString &v) { return parseCount(v, &parts.keepDays) && parts.keepDays >= 1; }, QStringLiteral("keep all")},
        {"dashboard", "address:port", "Serve the dashboard on this address and port.", text(&line->dashboard), none},
        {"dashboard-token-file", "file", "File of the dashboard's access tokens: NAME TOKEN a line, or one bare token.", text(&parts.tokenFile),
         none},
#ifdef JX_COLLECTOR_SYMBOLS
        {"symbols", "dir", "Folder of the symbol store (debug files by build id).", text(&parts.symbolsDir),
         QStringLiteral("<store>/symbols")},
        {"symbols-token-file", "file",
         "Tokens allowed to POST /symbols, one a line or NAME TOKEN. Without it every symbol upload is refused.",
         text(&line->symbolsTokenFile), none},
        {"max-symbol-size", "bytes", "Largest debug file accepted by POST /symbols.", size(&parts.maxSymbolSize),
         number(parts.maxSymbolSize)},
        {"debuginfod", "url[,url...]", "debuginfod servers asked in the background for missing symbols.",
         text(&line->debuginfod), none},
#endif
        {"signature-rules", "file", "Make signatures by this rules file; --reindex applies a changed one.",
         text(&line->signatureRules), QStringLiteral("the installed rules")},
        {"source-url", "template",
         "Link each frame's file to the repository: {file}, {line} and {version} are filled in.", text(&line->sourceUrl),
         none},
        {"source-prefix", "path", "The build folder to strip from file paths for --source-url.", text(&line->sourcePrefix), none},
        {"webhook", "url", "POST new groups, regressions and spikes as JSON to this URL; repeatable.",
         [](const QString &) { return true; }, none},
        {"webhook-secret-file", "file", "Sign webhooks with HMAC-SHA256 of this file's first line.",
         text(&line->webhookSecretFile), none},
        {"spike-reports", "count", "A spike: this many reports of one group within --spike-window; 0 none.",
         count(&line->spikeReports), number(line->spikeReports)},
        {"spike-window", "seconds", "The window of a spike.",
         [line](const QString &v) { return parseCount(v, &line->spikeWindowSeconds) && line->spikeWindowSeconds >= 1; },
         number(line->spikeWindowSeconds)},
        {"version", nullptr, "Print the version and exit.", flag(&line->version)},
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Receives crash report uploads, stores and indexes them, and shows them on a dashboard."));
    parser.addHelpOption();
    QList<QCommandLineOption> parsed;
    // Appends one parsed option per row, in the order of the table: the loop that applies the
    // values pairs the two by index.
    for (const Option &option : table) {
        const QString name = QString::fromLatin1(option.name);
        QString help = QString::fromLatin1(option.help);
        if (!option.shown.isEmpty())
            help += QStringLiteral(" Default: %1.").arg(option.shown);
        // Giving a value name is what makes the parser expect a value; without one the option is a
        // flag.
        parsed.append(option.valueName ? QCommandLineOption(name, help, QString::fromLatin1(option.valueName))
                                       : QCommandLineOption(name, help));
    }
    parser.addOptions(parsed);
    // Does not return for --help or for an option it does not know: it prints its text and ends
    // the process itself.
    parser.process(app);

    // Options that were not given are skipped, so their variables keep the defaults that --help
    // showed.
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        if (!parser.isSet(parsed.at(i)))
            continue;
        const Option &option = table[i];
        // For an option given more than once, value() returns the last one. That is why the row
        // for --webhook accepts any text and stores nothing: its values are gathered after the
        // loop.
        const QString value = option.valueName ? parser.value(parsed.at(i)) : QString();
        // With --port 70000 this prints "--port: not a valid port: 70000". The value name is null
        // for a flag, but the flag helper never returns false, so it does not get into the
        // message.
        if (!option.apply(value))
            return failWith(QStringLiteral("--%1: not a valid %2: %3")
                                .arg(QLatin1String(option.name), QLatin1String(option.valueName), value));
    }

    // Repeatable: every one given.
    line->webhooks = parser.values(QStringLiteral("webhook"));
    return GoOn;
}

// The checks share one contract: GoOn to continue, anything else is the exit code, with the
// message already printed. This one must run first, as it also gives the parts their store folder.
static int checkListening(CommandLine *line)
{
    JxCollectorServer::Options &options = line->options;
    // Only a numeric address is parsed, with no name lookup, so a host name ends up null and is
    // refused.
    line->listenAddress = QHostAddress(line->address);
    if (line->listenAddress.isNull())
        return failWith(QStringLiteral("not an address: %1").arg(line->address));
    // "upload" becomes "/upload", and an empty path becomes "/".
    if (!options.path.startsWith(QLatin1Char('/')))
        options.path.prepend(QLatin1Char('/'));
    // parseCount() lets 0 through because other counts use it for "none" or "automatic"; with 0
    // connections the service could take no upload.
    if (options.maxConnections < 1)
        return failWith(QStringLiteral("--max-connections must be at least 1"));
    if (line->fail && line->noAnswer)
        return failWith(QStringLiteral("--fail and --no-answer exclude each other"));
    if (line->fail)
        options.mode = JxCollectorServer::Mode::Fail;
    if (line->noAnswer)
        options.mode = JxCollectorServer::Mode::NoAnswer;
    // Unequal emptiness means that exactly one of the two was given.
    if (line->tlsCertificate.isEmpty() != line->tlsKey.isEmpty())
        return failWith(QStringLiteral("--tls-cert and --tls-key go together"));
    if (!line->tlsCertificate.isEmpty()) {
        QString why;
        if (!loadTls(line->tlsCertificate, line->tlsKey, &options, &why))
            return failWith(why);
    }
    // Made absolute once and given to both the server and the parts, so that the two agree on the
    // folder and main() prints its full path.
    options.storeDir = QDir(line->storeDir).absolutePath();
    line->parts.storeDir = options.storeDir;
    // mkpath() also succeeds when the folder is already there. A failure lies with the machine and
    // not with the usage, hence the other exit code.
    if (!QDir().mkpath(options.storeDir))
        return failWith(QStringLiteral("cannot create the store folder %1").arg(options.storeDir), CannotStart);
    return GoOn;
}

static int checkDashboard(CommandLine *line)
{
    const QString &dashboard = line->dashboard;
    // Without a dashboard its token file is not read here, even if one was named.
    if (dashboard.isEmpty())
        return GoOn;
    // An IPv6 address has colons of its own, so the port is what follows the last one; the
    // brackets that set such an address apart are taken off before it is parsed.
    const qsizetype colon = dashboard.lastIndexOf(QLatin1Char(':'));
    QString host = dashboard.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    line->dashboardAddress = QHostAddress(host);
    bool ok = false;
    line->dashboardPort = dashboard.mid(colon + 1).toUInt(&ok);
    // Without any colon, left(-1) and mid(0) both give the whole text; the test for a negative
    // position refuses that case whatever the two parsed to.
    if (colon < 0 || line->dashboardAddress.isNull() || !ok || line->dashboardPort > 65535)
        return failWith(QStringLiteral("expected --dashboard address:port, not %1").arg(dashboard));
    // Reports hold what users wrote: nobody sees them without the token.
    if (line->parts.tokenFile.isEmpty())
        return failWith(QStringLiteral("--dashboard needs --dashboard-token-file"));
    QString why;
    // Read at the start, so that a bad file ends the process before any port is open. SIGHUP has
    // the parts read their tokens again later.
    if (!JxDashboard::readTokenFile(line->parts.tokenFile, &line->parts.tokens, &why))
        return failWith(why);
    return GoOn;
}

// The index, the signatures, the notifications and the symbols.
static int checkParts(CommandLine *line)
{
    JxCollectorParts::Settings &parts = line->parts;
    QString why;
    QUrl checked;
    // The parsed URL is dropped: this only turns a bad one into a usage error now, before the
    // parts are opened with the text as given.
    if (!parts.databaseUrl.isEmpty() && !JxReportDatabase::parseUrl(parts.databaseUrl, &checked, &why))
        return failWith(why);
    // Before any signature is made, the reindex's included.
    if (!line->signatureRules.isEmpty()) {
        // Loaded into a local object first, so the rules in force are replaced only by a file that
        // loaded as a whole.
        JxSignatureRules rules;
        if (!rules.load(line->signatureRules, &why))
            return failWith(QStringLiteral("--signature-rules: %1").arg(why));
        JxSignatureRules::setActive(rules);
    }
    for (const QString &url : std::as_const(line->webhooks)) {
        // Strict mode refuses a malformed URL, where the default mode would try to mend it.
        const QUrl parsed(url, QUrl::StrictMode);
        // The host is tested on its own because a URL can carry the right scheme and still name
        // nowhere to connect to.
        if (!parsed.isValid() || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))
            || parsed.host().isEmpty())
            return failWith(QStringLiteral("--webhook: not an http or https URL: %1").arg(url));
        parts.webhooks.urls << parsed;
    }
    if (!line->webhookSecretFile.isEmpty()) {
        // A secret with no webhook to sign for is taken as a mistake in the command line.
        if (parts.webhooks.urls.isEmpty())
            return failWith(QStringLiteral("--webhook-secret-file needs --webhook"));
        if (!JxWebhooks::readSecretFile(line->webhookSecretFile, &parts.webhooks.secret, &why))
            return failWith(why);
    }
    parts.webhooks.spikeReports = line->spikeReports;
    // Widened before the multiplication: 3600 becomes 3600000, and anything above 2147483 seconds
    // would overflow an int.
    parts.webhooks.spikeWindowMs = qint64(line->spikeWindowSeconds) * 1000;
    parts.sourceLinks = {line->sourceUrl, line->sourcePrefix};
    if (!line->sourceUrl.isEmpty()) {
        // Braces have no place in a URL, so they are taken out of a copy, "{file}" turning into
        // "file", and the copy is checked. The template itself keeps its placeholders.
        const QUrl parsed(QString(line->sourceUrl).remove(QLatin1Char('{')).remove(QLatin1Char('}')));
        if (!parsed.isValid() || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
            return failWith(QStringLiteral("--source-url: not an http or https URL template: %1").arg(line->sourceUrl));
    }
#ifdef JX_COLLECTOR_SYMBOLS
    if (!line->symbolsTokenFile.isEmpty()
        && !JxSymbolUpload::readTokenFile(line->symbolsTokenFile, &parts.symbolTokens, &why))
        return failWith(why);
    // Spaces around the commas are trimmed and empty entries skipped, so "a, b," gives two
    // servers.
    for (const QString &url : line->debuginfod.split(QLatin1Char(','), Qt::SkipEmptyParts))
        parts.debuginfod << url.trimmed();
#endif
    return GoOn;
}

// Before the port is told: a stop sent as soon as "listening on" is read
// must find its handler, not end the process by the default action. A stop
// lets the uploads in progress end; SIGHUP reads the token file again.
static bool handleSignals(JxCollectorServer *server, JxCollectorParts *parts, QSocketNotifier **notifier)
{
    // Must exist before the first sigaction() below, because onSignal() writes to it. SOCK_CLOEXEC
    // keeps both ends out of any program this process starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0)
        return false;
    // The work is done here, in the event loop, because a signal handler may call only a few
    // functions. The server is the parent, so the notifier goes away with it.
    auto *stops = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, server);
    QObject::connect(stops, &QSocketNotifier::activated, server, [server, parts, stops] {
        // Starts as a stop, so a read that fails stops the service rather than being lost.
        char byte = 's';
        [[maybe_unused]] const ssize_t ignored = ::read(s_signalPipe[0], &byte, 1);
        // Returns with the notifier still enabled, so SIGHUP can be sent any number of times and a
        // stop is still heard after it.
        if (byte == 'h')
            return parts->readTokensAgain();
        // Later signals are no longer read, so a second SIGTERM during the drain does not call
        // stop() again.
        stops->setEnabled(false);
        server->stop();
    });
    *notifier = stops;
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Writing to a connection the client has closed then fails with an error for that connection
    // alone, where the default action would end the whole process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// Starts in a fixed order: command line, checks, parts, server, signal handlers, ports, and last
// the lines that scripts read. A failure on the way returns an exit code before the event loop
// runs.
int main(int argc, char **argv)
{
    // The store, its index and the symbols hold what users sent: readable
    // by this service alone, whatever the caller's umask.
    ::umask(S_IRWXG | S_IRWXO);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jxcrash-collector"));

    CommandLine line;
    if (const int code = readCommandLine(app, &line); code != GoOn)
        return code;
    // Answered before the checks, so that --version creates no folder and needs no valid options.
    if (line.version) {
        printf("jxcrash-collector %s\n", JX_COLLECTOR_VERSION);
        return Stopped;
    }
    // The order matters: checkListening() settles the store folder, and all three must have
    // finished before the settings are handed to the parts. The first failure ends the start.
    for (auto check : {checkListening, checkDashboard, checkParts}) {
        if (const int code = check(&line); code != GoOn)
            return code;
    }
    // The parts go after the front, which serves them.
    JxCollectorParts parts(line.parts);
    QString why;
    if (!parts.open(&why))
        return failWith(why, CannotStart);
    JxCollectorServer::Options &options = line.options;
    // Has to come before the server is constructed, since the server is given the options there.
    parts.serveFrom(&options);
    JxCollectorServer server(options);
    QSocketNotifier *stops = nullptr;
    if (!handleSignals(&server, &parts, &stops))
        return failWith(QStringLiteral("cannot make the signal pipe"), CannotStart);
    // A stop signal does not quit at once: it calls stop() on the server, and the event loop ends
    // only when the server reports that it has drained.
    QObject::connect(&server, &JxCollectorServer::drained, &app, &QCoreApplication::quit);
    // Returns the port really in use, which is how --port 0 can be reported; 0 stands for failure.
    const quint16 listening = server.start(line.listenAddress, quint16(line.port));
    if (listening == 0)
        return failWith(QStringLiteral("cannot listen on %1:%2").arg(line.address).arg(line.port), CannotStart);

    // Scripts and tests read the port from this line.
    printf("listening on %s:%u%s%s\n", qPrintable(line.listenAddress.toString()), listening, qPrintable(options.path),
           options.tlsCertificate.isNull() ? "" : " (HTTPS)");
    printf("store %s\n", qPrintable(options.storeDir));
    printf("%s\n%s", server.limitsText().constData(), parts.describe().constData());
    if (parts.hasDashboard()) {
        // Opened after the upload port. If it fails the process ends, rather than running on
        // without the dashboard that was asked for.
        const quint16 dashboardListening = server.startDashboard(line.dashboardAddress, quint16(line.dashboardPort));
        if (dashboardListening == 0)
            return failWith(QStringLiteral("cannot listen on %1:%2")
                                .arg(line.dashboardAddress.toString())
                                .arg(line.dashboardPort),
                            CannotStart);
        printf("dashboard on %s:%u\n", qPrintable(line.dashboardAddress.toString()), dashboardListening);
    }
    // Output to a pipe or a file is held in a buffer, so without this a script waiting for the
    // port would see nothing while the service runs.
    fflush(stdout);

    const int code = app.exec();
    // quit() makes exec() return 0; any other code is reported as CannotStart.
    return code == 0 ? Stopped : CannotStart;
}
