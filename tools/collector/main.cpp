// jxcrash-collector: a collection service for crash report uploads.
#include "JxCollectorServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QHostAddress>
#include <cstdio>

static QByteArray readFile(const QString &path)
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
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(readFile(certPath), QSsl::Pem);
    if (certificates.isEmpty()) {
        *why = QStringLiteral("no PEM certificate in %1").arg(certPath);
        return false;
    }
    const QByteArray keyData = readFile(keyPath);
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jxcrash-collector"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Receives crash report uploads and stores each archive as <crashguid>.zip."));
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
    const QCommandLineOption rateOption(QStringLiteral("rate-limit"),
                                        QStringLiteral("Answer 429 to a client address beyond N requests a minute."),
                                        QStringLiteral("N/min"));
    const QCommandLineOption certOption(QStringLiteral("tls-cert"),
                                        QStringLiteral("Serve HTTPS with this PEM certificate (with --tls-key)."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("tls-key"),
                                       QStringLiteral("The PEM private key of --tls-cert."), QStringLiteral("file"));
    parser.addOptions({addressOption, portOption, pathOption, storeOption, maxBodyOption, idleOption, failOption,
                       noAnswerOption, rateOption, certOption, keyOption});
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
    if (parser.isSet(rateOption)) {
        QString rate = parser.value(rateOption);
        if (rate.endsWith(QLatin1String("/min")))
            rate.chop(4);
        options.rateLimitPerMinute = rate.toInt(&ok);
        if (!ok || options.rateLimitPerMinute < 0)
            return fail(QStringLiteral("not a rate: %1").arg(parser.value(rateOption)));
    }
    if (parser.isSet(certOption) != parser.isSet(keyOption))
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));
    if (parser.isSet(certOption)) {
        QString why;
        if (!loadTls(parser.value(certOption), parser.value(keyOption), &options, &why))
            return fail(why);
    }
    options.storeDir = QDir(parser.value(storeOption)).absolutePath();
    if (!QDir().mkpath(options.storeDir))
        return fail(QStringLiteral("cannot create the store folder %1").arg(options.storeDir));

    JxCollectorServer server(options);
    const quint16 listening = server.start(address, quint16(port));
    if (listening == 0)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(address.toString()).arg(port));

    // Scripts and tests read the port from this line.
    printf("listening on %s:%u%s%s\n", qPrintable(address.toString()), listening, qPrintable(options.path),
           options.tlsCertificate.isNull() ? "" : " (HTTPS)");
    printf("store %s\n", qPrintable(options.storeDir));
    fflush(stdout);
    return app.exec();
}
