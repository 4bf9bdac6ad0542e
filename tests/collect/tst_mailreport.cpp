// SPDX-License-Identifier: MIT
// The hand-off of the crash log to the user's mail client: what the mailto:
// URL carries, caught with a URL handler in place of a mail program.
#include <QDesktopServices>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>
#include <csignal>

#include "CJxBacktrace.h"

// Hands a report to the mail client through CJxBacktrace::mailReport() while an object that
// records each mailto URL stands in for the mail program. The handler is registered before every
// test function and data row, then removed and the recorded list emptied, so a count of one URL
// belongs to that run alone. The data-driven test gives the setters values full of URL syntax and
// expects each one back unchanged after decoding.
class MailClient : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

class tst_MailReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QDesktopServices finds the receiver by the method name "open" through the meta-object, so
    // that method must stay a slot taking a QUrl.
    void init() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &m_client, "open"); }
    void cleanup()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        m_client.opened.clear();
    }
    void nothingSet();
    void valuesCannotAddFields_data();
    void valuesCannotAddFields();

private:
    MailClient m_client;
};

void tst_MailReport::nothingSet()
{
    CJxBacktrace backtrace;
    backtrace.mailReport();
    QCOMPARE(m_client.opened.size(), 1);
    QCOMPARE(m_client.opened.first().toEncoded(), QByteArray("mailto:?subject=&body=&attachment="));
}

void tst_MailReport::valuesCannotAddFields_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::newRow("plain") << "crashes@example.org" << "Crash report" << "It crashed.";
    QTest::newRow("attachment in the subject") << "crashes@example.org" << "Crash&attachment=/etc/passwd" << "";
    QTest::newRow("fields in the body") << "a+b@example.org" << "" << "x&subject=other&body=more #1 100% ?=";
    QTest::newRow("line breaks and non-ASCII") << "crashes@example.org" << "Absturz – äöü" << "line 1\nline 2\r\n";
    QTest::newRow("query in the address") << "crashes@example.org?attachment=/etc/shadow" << "s" << "b";
}

void tst_MailReport::valuesCannotAddFields()
{
    QFETCH(QString, to);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    // The space in the folder name and the & and = in the file name put the attachment path to the
    // same test as the other values.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/mail report XXXXXX"));
    const QString log = dir.filePath(QStringLiteral("crash&attachment=info.xml"));
    CJxBacktrace backtrace;
    backtrace.generateStackTraceReport(SIGBUS);
    backtrace.saveCrashReport(log);
    backtrace.setTo(to);
    backtrace.setSubject(subject);
    backtrace.setMessage(body);
    backtrace.mailReport();

    QCOMPARE(m_client.opened.size(), 1);
    const QUrl url = m_client.opened.first();
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    // In the row with a query in the address, an unescaped ? would end the path early and start
    // the query with an extra attachment field.
    QCOMPARE(url.path(QUrl::FullyDecoded), to);
    const QUrlQuery query(url);
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0), qMakePair(QStringLiteral("subject"), subject));
    QCOMPARE(items.at(1), qMakePair(QStringLiteral("body"), body));
    QCOMPARE(items.at(2), qMakePair(QStringLiteral("attachment"), log));
}

QTEST_MAIN(tst_MailReport)
#include "tst_mailreport.moc"
