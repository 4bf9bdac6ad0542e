// SPDX-License-Identifier: MIT
// Every thread of another process, walked from outside: named, marked, and
// bounded in threads, frames and time.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "JxCrashLog.h"
#include "JxThreadUnwinder_p.h"

// Starts one host process with 40 worker threads and has JxThreadUnwinder walk its stacks from the
// test process. The same host serves every test function and is asked to end by closing its
// standard input. One test checks a full walk through the XML made from it, the other what the
// limits do to the thread count, the cut flag and the stack depth.
class tst_ThreadUnwinder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void everyThreadNamedAndWalked();
    void limits_data();
    void limits();

private:
    QProcess m_host;
};

void tst_ThreadUnwinder::initTestCase()
{
    m_host.start(QStringLiteral(JX_THREADS_HOST_PATH), {QStringLiteral("40")});
    QVERIFY(m_host.waitForStarted(10000));
    QVERIFY(m_host.waitForReadyRead(10000));
    QCOMPARE(m_host.readLine().trimmed(), QByteArray("ready"));
    // The main thread said so just before it waits: give it the moment to.
    QTest::qWait(200);
}

void tst_ThreadUnwinder::cleanupTestCase()
{
    m_host.closeWriteChannel();
    if (!m_host.waitForFinished(10000))
        m_host.kill();
}

void tst_ThreadUnwinder::everyThreadNamedAndWalked()
{
    const qint64 pid = m_host.processId();
    const qint64 crashed = pid; // as if the main thread had crashed
    // Starts as true so that the check below passes only if unwind() itself clears it.
    bool cut = true;
    const QList<JxUnwoundThread> threads = JxThreadUnwinder::unwind(pid, crashed, {}, &cut);
    QVERIFY(!cut);
    // The 40 workers and the main thread.
    QCOMPARE(threads.size(), 41);

    // appendThreads() adds elements to a string, so the test supplies the single root element that
    // the XML reader needs.
    QString xml = QStringLiteral("<Exception>");
    JxThreadUnwinder::appendThreads(xml, pid, threads, cut);
    xml += QStringLiteral("\n</Exception>");
    QXmlStreamReader reader(xml);
    QSet<QString> names;
    int crashedThreads = 0;
    QString thread;
    QMap<QString, QStringList> functions;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = reader.attributes();
        if (reader.name() == QLatin1String("Thread")) {
            thread = jxValue(a, "Name");
            names << thread;
            QVERIFY2(!a.hasAttribute(QLatin1String("Problem")), qPrintable(jxValue(a, "Problem")));
            if (jxValue(a, "Crashed") == QLatin1String("true")) {
                ++crashedThreads;
                QCOMPARE(jxValue(a, "Id").toLongLong(), crashed);
            }
        } else if (reader.name() == QLatin1String("Frame")) {
            // Frames are filed under the name of the last Thread element read, which works because
            // a thread's frames come after its start tag.
            functions[thread] << jxValue(a, "Function");
            QVERIFY(jxValue(a, "Address").startsWith(QLatin1String("0x")));
        }
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(crashedThreads, 1);
    // The number is padded to two digits, so 7 gives worker-07.
    for (int i = 0; i < 40; ++i)
        QVERIFY2(names.contains(QStringLiteral("worker-%1").arg(i, 2, 10, QLatin1Char('0'))), qPrintable(QString::number(i)));
    QVERIFY2(functions.value(QStringLiteral("worker-07")).contains(QStringLiteral("waitInWorker()")),
             qPrintable(functions.value(QStringLiteral("worker-07")).join(QLatin1Char(','))));
    QVERIFY2(functions.value(QStringLiteral("jxthreadshost")).contains(QStringLiteral("waitForInput()")),
             qPrintable(functions.value(QStringLiteral("jxthreadshost")).join(QLatin1Char(','))));
    QVERIFY(functions.value(QStringLiteral("jxthreadshost")).contains(QStringLiteral("main")));
}

void tst_ThreadUnwinder::limits_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<int>("expectedThreads");
    QTest::addColumn<bool>("expectedCut");
    QTest::newRow("threads") << 5 << 256 << 1000 << 5 << true;
    // Short stacks do not count as a cut: all 41 threads are still returned, and the frame limit
    // shows in each thread's problem text instead.
    QTest::newRow("frames") << 256 << 3 << 1000 << 41 << false;
    // With no time budget not one thread is walked, and the empty list must be reported as cut.
    QTest::newRow("no time") << 256 << 256 << 0 << 0 << true;
}

void tst_ThreadUnwinder::limits()
{
    QFETCH(int, threads);
    QFETCH(int, frames);
    QFETCH(int, budgetMs);
    QFETCH(int, expectedThreads);
    QFETCH(bool, expectedCut);
    bool cut = false;
    // No thread has the id 0, so none is taken as the crashed one here.
    const QList<JxUnwoundThread> walked = JxThreadUnwinder::unwind(m_host.processId(), 0, {threads, frames, budgetMs}, &cut);
    QCOMPARE(walked.size(), expectedThreads);
    QCOMPARE(cut, expectedCut);
    for (const JxUnwoundThread &t : walked) {
        QVERIFY(t.pcs.size() <= frames);
        // A stack that reached the limit must say why it ends there; in the "frames" row that is
        // any stack with three addresses.
        if (t.pcs.size() == frames)
            QVERIFY(!t.problem.isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_ThreadUnwinder)
#include "tst_threadunwinder.moc"
