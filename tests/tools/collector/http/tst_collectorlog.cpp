// SPDX-License-Identifier: MIT
// What the log may show of a URL or a line: never a password or a token.
#include "JxCollectorLog.h"

#include <QUrl>
#include <QtTest>

class tst_CollectorLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void url_data();
    void url();
    void maskedSecrets();
};

void tst_CollectorLog::url_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("user and password") << "http://user:secret@hooks.example/hook" << QByteArray("http://***:***@hooks.example/hook");
    QTest::newRow("password alone") << "https://:s3cr%40t@hooks.example:8443/" << QByteArray("https://:***@hooks.example:8443/");
    QTest::newRow("query values") << "http://hooks.example/h?token=abc&channel=ops" << QByteArray("http://hooks.example/h?token=***&channel=***");
    QTest::newRow("nothing to hide") << "http://127.0.0.1:9/hook" << QByteArray("http://127.0.0.1:9/hook");
}

void tst_CollectorLog::url()
{
    QFETCH(QString, given);
    QFETCH(QByteArray, shown);
    QCOMPARE(JxCollectorLog::url(QUrl(given)), shown);
}

void tst_CollectorLog::maskedSecrets()
{
    JxCollectorLog::addSecret("short");
    JxCollectorLog::addSecret("token-0123456789");
    JxCollectorLog::addSecret("token-0123456789-longer");
    JxCollectorLog::addSecret("pass word/+");
    QCOMPARE(JxCollectorLog::masked("GET /?t=token-0123456789 200"), QByteArray("GET /?t=*** 200"));
    // The longer one whole, not its known prefix and a tail.
    QCOMPARE(JxCollectorLog::masked("token-0123456789-longer"), QByteArray("***"));
    // As a URL or a log word carries it.
    QCOMPARE(JxCollectorLog::masked("pass%20word%2F%2B and pass%20word/+"), QByteArray("*** and ***"));
    // Too short to mask without garbling every line.
    QCOMPARE(JxCollectorLog::masked("short"), QByteArray("short"));
    // A URL's other secrets, already added, go too.
    QCOMPARE(JxCollectorLog::url(QUrl(QStringLiteral("http://h/token-0123456789/x"))), QByteArray("http://h/***/x"));
}

QTEST_GUILESS_MAIN(tst_CollectorLog)
#include "tst_collectorlog.moc"
