// jxcrash-collector: a collection service for crash report uploads.
#include "JxCollectorServer.h"
#include "JxDashboard.h"
#include "JxReportDatabase.h"
#include "JxReportStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QHostAddress>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jxcrash-collector"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Receives crash report uploads, stores and indexes them, and shows them on a dashboard."));
    parser.addHelpOption();
    const QCommandLineOption addressOption(QStringLiteral("address"), QStringLiteral("Address to listen on."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption pathOption(QStringLiteral("path"), QStringLiteral("Upload path."), QStringLiteral("path"),
                                        QStringLiteral("/crashupload"));
    const QCommandLineOption storeOption(QStringLiteral("store"), QStringLiteral("Folder the reports are stored in."),
                                         QStringLiteral("dir"), QStringLiteral("crashreports"));
    const QCommandLineOption maxBodyOption(QStringLiteral("max-body"), QStringLiteral("Largest request body accepted."),
                                           QStringLiteral("bytes"), QString::number(64 * 1024 * 1024));
    const QCommandLineOption idleOption(QStringLiteral("idle-timeout"),
                                        QStringLiteral("Drop a connection idle this long; 0 never."),
                                        QStringLiteral("ms"), QStringLiteral("30000"));
    const QCommandLineOption failOption(QStringLiteral("fail"),
                                        QStringLiteral("Answer every upload with 500 and store nothing (for tests)."));
    const QCommandLineOption noAnswerOption(QStringLiteral("no-answer"),
                                            QStringLiteral("Accept every upload and never answer (for tests)."));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("Keep the index and the archives in PostgreSQL: postgresql://[user@]host[:port]/database "
                       "(or ?host=/socket/folder). Without it the index is an SQLite file in the store folder."),
        QStringLiteral("url"));
    const QCommandLineOption reindexOption(QStringLiteral("reindex"),
                                           QStringLiteral("Rebuild the index from the stored archives before listening."));
    const QCommandLineOption keepDaysOption(QStringLiteral("keep-days"),
                                            QStringLiteral("Remove reports older than this, at start and once a day."),
                                            QStringLiteral("days"));
    const QCommandLineOption dashboardOption(QStringLiteral("dashboard"),
                                             QStringLiteral("Serve the dashboard on this address and port."),
                                             QStringLiteral("address:port"));
    const QCommandLineOption tokenFileOption(QStringLiteral("dashboard-token-file"),
                                             QStringLiteral("File whose first line is the dashboard's access token."),
                                             QStringLiteral("file"));
    parser.addOptions({addressOption, portOption, pathOption, storeOption, maxBodyOption, idleOption, failOption,
                       noAnswerOption, databaseOption, reindexOption, keepDaysOption, dashboardOption,
                       tokenFileOption});
    parser.process(app);

    auto fail = [](const QString &message) {
        fprintf(stderr, "jxcrash-collector: %s\n", qPrintable(message));
        return 2;
    };

    const QHostAddress address(parser.value(addressOption));
    if (address.isNull())
        return fail(QStringLiteral("not an address: %1").arg(parser.value(addressOption)));
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("not a port: %1").arg(parser.value(portOption)));

    JxCollectorServer::Options options;
    options.path = parser.value(pathOption);
    if (!options.path.startsWith(QLatin1Char('/')))
        options.path.prepend(QLatin1Char('/'));
    options.maxBody = parser.value(maxBodyOption).toLongLong(&ok);
    if (!ok || options.maxBody < 0)
        return fail(QStringLiteral("not a size: %1").arg(parser.value(maxBodyOption)));
    options.idleTimeoutMs = parser.value(idleOption).toInt(&ok);
    if (!ok || options.idleTimeoutMs < 0)
        return fail(QStringLiteral("not a time: %1").arg(parser.value(idleOption)));
    if (parser.isSet(failOption) && parser.isSet(noAnswerOption))
        return fail(QStringLiteral("--fail and --no-answer exclude each other"));
    if (parser.isSet(failOption))
        options.mode = JxCollectorServer::Mode::Fail;
    if (parser.isSet(noAnswerOption))
        options.mode = JxCollectorServer::Mode::NoAnswer;
    options.storeDir = QDir(parser.value(storeOption)).absolutePath();
    if (!QDir().mkpath(options.storeDir))
        return fail(QStringLiteral("cannot create the store folder %1").arg(options.storeDir));

    int keepDays = 0;
    if (parser.isSet(keepDaysOption)) {
        keepDays = parser.value(keepDaysOption).toInt(&ok);
        if (!ok || keepDays < 1)
            return fail(QStringLiteral("not a number of days: %1").arg(parser.value(keepDaysOption)));
    }
    QHostAddress dashboardAddress;
    uint dashboardPort = 0;
    QByteArray token;
    if (parser.isSet(dashboardOption)) {
        const QString value = parser.value(dashboardOption);
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        QString host = value.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        dashboardAddress = QHostAddress(host);
        dashboardPort = value.mid(colon + 1).toUInt(&ok);
        if (colon < 0 || dashboardAddress.isNull() || !ok || dashboardPort > 65535)
            return fail(QStringLiteral("expected --dashboard address:port, not %1").arg(value));
        // Reports hold what users wrote: nobody sees them without the token.
        if (!parser.isSet(tokenFileOption))
            return fail(QStringLiteral("--dashboard needs --dashboard-token-file"));
        QString why;
        if (!JxDashboard::readTokenFile(parser.value(tokenFileOption), &token, &why))
            return fail(why);
    }

    QString databaseUrl = parser.value(databaseOption);
    if (!databaseUrl.isEmpty()) {
        QUrl checked;
        QString why;
        if (!JxReportDatabase::parseUrl(databaseUrl, &checked, &why))
            return fail(why);
    }
    JxReportDatabase database(options.storeDir, databaseUrl);
    QString why;
    bool created = false;
    if (!database.open(&why, &created))
        return fail(why);
    JxReportStore reports(&database);
    // A store from before the index gets one the first time.
    if (parser.isSet(reindexOption) || (created && !database.holdsArchives())) {
        int indexed = 0;
        if (!reports.reindex(&indexed, &why))
            return fail(QStringLiteral("reindex failed: %1").arg(why));
        printf("indexed %d reports\n", indexed);
    }
    QTimer retention;
    if (keepDays > 0) {
        auto removeOld = [&reports, keepDays] {
            QString why;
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

    JxCollectorServer server(options);
    const quint16 listening = server.start(address, quint16(port));
    if (listening == 0)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(address.toString()).arg(port));

    // Scripts and tests read the port from this line.
    printf("listening on %s:%u%s\n", qPrintable(address.toString()), listening, qPrintable(options.path));
    printf("store %s\n", qPrintable(options.storeDir));
    printf("index %s\n", qPrintable(database.describe()));

    JxDashboard dashboard(&database, &reports, token);
    if (!token.isEmpty()) {
        const quint16 dashboardListening = dashboard.start(dashboardAddress, quint16(dashboardPort));
        if (dashboardListening == 0)
            return fail(QStringLiteral("cannot listen on %1:%2").arg(dashboardAddress.toString()).arg(dashboardPort));
        printf("dashboard on %s:%u\n", qPrintable(dashboardAddress.toString()), dashboardListening);
    }
    fflush(stdout);
    return app.exec();
}
