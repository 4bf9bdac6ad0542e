// SPDX-License-Identifier: MIT
// The log of Qt messages and breadcrumbs that a report carries: what it
// keeps, what it cuts, the handlers it chains, and writers on many threads.
#include <QRegularExpression>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>

#include "JxMessageLog_p.h"
#include "crMessageLog.h"

namespace {

// Counted atomically because Qt calls a message handler on whichever thread logs. Each message of
// the whole run counts, so a test compares differences and not totals.
std::atomic<int> s_hostBefore{0};
std::atomic<int> s_hostAfter{0};
// Holds what qInstallMessageHandler() returned when hostHandlerAfter went in, that is, the handler
// in place just before it. hostHandlerAfter passes each message on through this pointer.
QtMessageHandler s_replacedByHost = nullptr;

void hostHandlerBefore(QtMsgType, const QMessageLogContext &, const QString &)
{
    ++s_hostBefore;
}

void hostHandlerAfter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ++s_hostAfter;
    s_replacedByHost(type, context, message);
}

QStringList lines()
{
    // Skipping empty parts drops the piece after the final newline, so an empty log gives an empty
    // list and not one empty line.
    return QString::fromUtf8(JxMessageLog::text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs init() before each test function and each data row, so every row starts with empty
// rings. The handlers are installed once and stay for the whole run, which is why the tests can
// log with plain qDebug() or qWarning() and then read the result through lines().
class tst_MessageLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void keepsTheLast_data();
    void keepsTheLast();
    void sizeLimits_data();
    void sizeLimits();
    void lineLayout();
    void textsCutWhole_data();
    void textsCutWhole();
    void handlersBeforeAndAfterStillCalled();
    void breadcrumbsFromManyThreads();
    void failedAssertRecorded();
};

void tst_MessageLog::initTestCase()
{
    // A host handler of its own, then the library, then another that chains.
    qInstallMessageHandler(hostHandlerBefore);
    // The order is the point: the log must call the handler it replaced, and must still be reached
    // through the one installed after it.
    JxMessageLog::install();
    s_replacedByHost = qInstallMessageHandler(hostHandlerAfter);
}

void tst_MessageLog::init()
{
    // This also undoes the sizes that keepsTheLast(), sizeLimits() and the thread test set.
    QCOMPARE(crSetMessageLogSize(200), 0); // empty rings for every test
}

void tst_MessageLog::keepsTheLast_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("breadcrumbs");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("fewer than the size") << 5 << 2 << 1 << QStringList{"m0", "m1", "b0"};
    // The size counts for messages and breadcrumbs separately: with size 2, four messages and
    // three breadcrumbs leave four lines, m2 and m3 from one ring, b1 and b2 from the other.
    QTest::newRow("the last of each ring, in order") << 2 << 4 << 3 << QStringList{"m2", "m3", "b1", "b2"};
    QTest::newRow("off") << 0 << 3 << 3 << QStringList{};
}

void tst_MessageLog::keepsTheLast()
{
    QFETCH(int, size);
    QFETCH(int, messages);
    QFETCH(int, breadcrumbs);
    QFETCH(QStringList, kept);
    QCOMPARE(crSetMessageLogSize(size), 0);
    for (int i = 0; i < messages; ++i)
        qDebug("m%d", i);
    for (int i = 0; i < breadcrumbs; ++i)
        QCOMPARE(crAddBreadcrumb("test", QByteArray("b" + QByteArray::number(i)).constData()), size > 0 ? 0 : -1);
    QStringList texts;
    // The line's header ends at the first "] "; everything after it is the text, even if the text
    // holds another "] ".
    for (const QString &line : lines())
        texts << line.section(QLatin1String("] "), 1);
    QCOMPARE(texts, kept);
}

void tst_MessageLog::sizeLimits_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("result");
    QTest::newRow("negative") << -1 << -1;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("largest") << 100000 << 0;
    QTest::newRow("above the largest") << 100001 << -1;
}

void tst_MessageLog::sizeLimits()
{
    QFETCH(int, size);
    QFETCH(int, result);
    QCOMPARE(crSetMessageLogSize(size), result);
    // A null text is refused at each size, also right after a valid size was set.
    QCOMPARE(crAddBreadcrumb(nullptr, nullptr), -1);
}

void tst_MessageLog::lineLayout()
{
    QLoggingCategory category("jx.sync");
    qCWarning(category) << "two\nlines";
    crAddBreadcrumb(nullptr, "opened");
    // Split here without skipping empty parts, so that the piece after the last newline counts as
    // the fourth.
    const QStringList all = QString::fromUtf8(JxMessageLog::text()).split(QLatin1Char('\n'));
    const QString thread = QString::number(gettid());
    QCOMPARE(all.size(), 4); // the message, its second line, the breadcrumb, the end
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
    QVERIFY2(time.match(all[0]).hasMatch(), qPrintable(all[0]));
    // Cutting at the first space drops the timestamp, which was matched above and differs on each
    // run.
    QCOMPARE(all[0].section(QLatin1Char(' '), 1), QStringLiteral("warning jx.sync [tst_messagelog %1] two").arg(thread));
    QCOMPARE(all[1], QStringLiteral("    lines"));
    QCOMPARE(all[2].section(QLatin1Char(' '), 1), QStringLiteral("breadcrumb - [tst_messagelog %1] opened").arg(thread));
}

void tst_MessageLog::textsCutWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("keptBytes");
    QTest::newRow("ASCII") << QString(5000, QLatin1Char('a')) << 1024;
    // 341 of the 3-byte characters fit; the 342nd would cross the limit.
    QTest::newRow("no character cut") << QString(1000, QChar(0x20AC)) << 1023;
    // Each character takes 4 bytes in UTF-8, so 256 of them fill the 1024 bytes exactly.
    QTest::newRow("surrogate pairs") << QString::fromUtf8(QByteArray(4000, 'x')).replace(QLatin1Char('x'), QString::fromUtf8("\xF0\x9F\x98\x80")) << 1024;
}

void tst_MessageLog::textsCutWhole()
{
    QFETCH(QString, text);
    QFETCH(int, keptBytes);
    // Without noquote() Qt would put quotation marks around the text; they would use up part of
    // the limit and the kept text would no longer be a prefix.
    qWarning().noquote() << text;
    crAddBreadcrumb(nullptr, text.toUtf8().constData());
    const QStringList all = lines();
    QCOMPARE(all.size(), 2);
    for (const QString &line : all) {
        const QByteArray kept = line.section(QLatin1String("] "), 1).toUtf8();
        QCOMPARE(kept.size(), keptBytes);
        QVERIFY(text.toUtf8().startsWith(kept));
    }
}

void tst_MessageLog::handlersBeforeAndAfterStillCalled()
{
    const int before = s_hostBefore;
    const int after = s_hostAfter;
    qInfo("seen by all three");
    QCOMPARE(s_hostBefore.load(), before + 1);
    QCOMPARE(s_hostAfter.load(), after + 1);
    QVERIFY(lines().constLast().endsWith(QLatin1String("] seen by all three")));
}

void tst_MessageLog::breadcrumbsFromManyThreads()
{
    const int threads = 8;
    const int each = 100;
    // Exactly 8 * 100 = 800 places, so a single lost breadcrumb shows in the count.
    QCOMPARE(crSetMessageLogSize(threads * each), 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &go] {
            // The workers wait here until all of them exist, so that their writes overlap.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < each; ++i)
                crAddBreadcrumb("worker", QByteArray("thread " + QByteArray::number(t) + " crumb " + QByteArray::number(i)).constData());
        });
    go = true;
    for (std::thread &worker : workers)
        worker.join();

    // Every breadcrumb is there, whole, and each thread's in its own order.
    const QRegularExpression crumb(QStringLiteral("^\\S+ breadcrumb worker \\[\\S+ (\\d+)\\] thread (\\d) crumb (\\d+)$"));
    QList<int> next(threads, 0);
    QSet<QString> tids;
    const QStringList all = lines();
    QCOMPARE(all.size(), threads * each);
    for (const QString &line : all) {
        const QRegularExpressionMatch m = crumb.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        const int t = m.captured(2).toInt();
        // Counts up per thread from 0: a missing, repeated or reordered crumb breaks the sequence.
        QCOMPARE(m.captured(3).toInt(), next[t]++);
        tids << m.captured(1);
    }
    // All workers are alive until the gate opens, so the system cannot give one thread's id to
    // another.
    QCOMPARE(tids.size(), threads);
}

// Qt words a failed Q_ASSERT so, and sends it as a fatal message before
// the abort; the handler is called here the way Qt calls it.
void tst_MessageLog::failedAssertRecorded()
{
    QCOMPARE(JxMessageLog::crashMessage().kind, QString());
    const QString text = QStringLiteral("ASSERT: \"model\" in file document.cpp, line 42");
    // Called directly because a real fatal message would end the test process.
    JxMessageLog::handleMessage(QtFatalMsg, QMessageLogContext(), text);
    const JxMessageLog::CrashMessage message = JxMessageLog::crashMessage();
    QCOMPARE(message.kind, QStringLiteral("assert"));
    QCOMPARE(message.text, text);
    QCOMPARE(message.type, QString());
}

QTEST_GUILESS_MAIN(tst_MessageLog)
#include "tst_messagelog.moc"
