// SPDX-License-Identifier: MIT
// What a report says of how the process ended: the fatal message, the
// failed assert or the exception, the crashing thread's registers, and the
// log of Qt messages and breadcrumbs before it.
#include <QRegularExpression>
#include <QtTest>

#include "JxCrashLog.h"
#include "JxCrashRun.h"

// Runs a separate host program that ends itself in a chosen way, then reads the files left in its
// crash folder and checks what they say. Each test first requires the host to have finished with
// exit status 0, and only then opens the crash log. Two of the tests are driven by tables whose
// columns are passed to the host as arguments or compared with the log. The third uses one fixed
// crash, a main thread segv, to compare registers with the top stack frame. The tests share no
// state, as each starts a host run of its own.
class tst_CrashMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsSaid_data();
    void endsSaid();
    void registersOfTheFault();
    void everyThread_data();
    void everyThread();
};

// The columns how and where are the host's arguments; kind, text and type are what the log's
// Message element must hold. Type is empty in the rows that throw nothing.
void tst_CrashMessages::endsSaid_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("type");
    QTest::newRow("qFatal on the main thread") << "qFatal" << "main" << "fatal" << "document model lost" << "";
    QTest::newRow("qFatal on a worker") << "qFatal" << "worker" << "fatal" << "document model lost" << "";
    // Only the start of the text is given, because the assert message goes on with a file and line
    // that would change with the host's source.
    QTest::newRow("failed Q_ASSERT on the main thread")
        << "Q_ASSERT" << "main" << "assert" << "ASSERT: \"s_documents > 0\" in file" << "";
    QTest::newRow("failed Q_ASSERT on a worker")
        << "Q_ASSERT" << "worker" << "assert" << "ASSERT: \"s_documents > 0\" in file" << "";
    QTest::newRow("exception in a slot") << "throw" << "slot" << "exception" << "document model lost" << "std::runtime_error";
    QTest::newRow("exception in a std::thread")
        << "throw" << "worker" << "exception" << "document model lost" << "std::runtime_error";
}

void tst_CrashMessages::endsSaid()
{
    QFETCH(QString, how);
    QFETCH(QString, where);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, type);
    JxCrashRun run;
    const JxCrashRun::Result result = run.run(QStringLiteral(JX_MESSAGE_HOST_PATH), {how, where});
    // The crash is deliberate, yet the host must end normally with status 0; a hang or death by
    // signal fails here, before its files are read.
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result).constData());
    const JxCrashLog log = JxCrashLog::read(run.crashFolder() + QStringLiteral("crashinfo.xml"));
    QVERIFY(log.wellFormed);
    QCOMPARE(log.attribute("Message", "Kind"), kind);
    QVERIFY2(log.attribute("Message", "Text").startsWith(text), qPrintable(log.attribute("Message", "Text")));
    QCOMPARE(log.attribute("Message", "Type"), type);

    // The message log: the warning, every breadcrumb of every thread, and
    // for a fatal message the message itself, in the order they came.
    const QString messages = QString::fromUtf8(jxReadFile(run.crashFolder() + QStringLiteral("qt_messages.txt")));
    // Skipping empty parts drops the piece after a final newline, which would otherwise be the
    // last line looked at below.
    const QStringList lines = messages.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // value(0) gives an empty string for an empty log, so this check fails cleanly and constLast()
    // below is never reached without a line.
    QVERIFY2(lines.value(0).contains(QLatin1String(" warning default [jxmessagehost ")), qPrintable(messages));
    QVERIFY(lines.value(0).endsWith(QLatin1String("] opening the document")));
    // The match is anchored at the line's end and the count is exact, so a lost, doubled or
    // cut-off breadcrumb fails. "thread 3 step 7" counts, "thread 3 step" does not.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral(" breadcrumb worker \\[\\S+ \\d+\\] thread \\d step \\d$"))).size(), 40);
    // A thrown exception is no Qt message, so those rows have no fatal line to end the log.
    if (how != QLatin1String("throw"))
        QVERIFY2(lines.constLast().contains(QLatin1String(" fatal default [")), qPrintable(lines.constLast()));

    // Listed right after "Mac Info", as "Qt Messages".
    const QString descriptor = QString::fromUtf8(jxReadFile(run.crashFolder() + QStringLiteral("crashrpt.xml")));
    const qsizetype mac = descriptor.indexOf(QLatin1String("Mac Info"));
    const qsizetype qt = descriptor.indexOf(QLatin1String("Qt Messages"));
    // indexOf gives -1 for a missing name; mac > 0 rules that out for the first, and qt > mac then
    // rules it out for the second.
    QVERIFY2(mac > 0 && qt > mac, qPrintable(descriptor));
}

// The instruction pointer is frame 0's address: the stack begins at the
// fault, with none of the handler's frames nor the trampoline above it.
void tst_CrashMessages::registersOfTheFault()
{
    JxCrashRun run;
    const JxCrashRun::Result result = run.run(QStringLiteral(JX_MESSAGE_HOST_PATH), {QStringLiteral("segv"), QStringLiteral("main")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result).constData());
    const JxCrashLog log = JxCrashLog::read(run.crashFolder() + QStringLiteral("crashinfo.xml"));
    QVERIFY(log.wellFormed);
    // A plain segv says nothing before it ends, so the element must be absent rather than empty.
    QVERIFY(!log.first.contains(QStringLiteral("Message")));
    const int fault = log.findFrame(QStringLiteral("(anonymous namespace)::faultInDocument()"));
    // Index 0 also makes the frames lookup below valid, since a function that was not found could
    // not pass.
    QVERIFY2(fault == 0, qPrintable(log.functions.join(QLatin1Char('\n'))));
#if defined(__x86_64__)
    // rip and cr2 exist only on x86-64. Both addresses are parsed as hexadecimal numbers, so a 0x
    // prefix or leading zeros do not matter: 0x00401a equals 401a.
    const QString pc = log.attribute("Registers", "rip");
    QCOMPARE(pc.toULongLong(nullptr, 16), jxValue(log.frames[fault], "Address").toULongLong(nullptr, 16));
    QCOMPARE(log.attribute("Registers", "cr2").toULongLong(nullptr, 16), 0ULL); // the null write's address
#endif
}

// An empty crashedName means the name is not compared; that row still requires exactly one crashed
// thread and its frames.
void tst_CrashMessages::everyThread_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("crashedName");
    QTest::newRow("the main thread reports") << "worker-loop" << "crashing";
    QTest::newRow("the helper reports, the main thread blocked") << "worker" << "";
    QTest::newRow("the main thread crashes") << "main" << "jxmessagehost";
}

// Every thread of a 40-thread host, named, the crashing one marked.
void tst_CrashMessages::everyThread()
{
    QFETCH(QString, where);
    QFETCH(QString, crashedName);
    JxCrashRun run;
    const JxCrashRun::Result result =
        run.run(QStringLiteral(JX_MESSAGE_HOST_PATH), {QStringLiteral("segv"), where, QStringLiteral("--threads")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result).constData());
    QFile file(run.crashFolder() + QStringLiteral("crashinfo.xml"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList names;
    QStringList crashed;
    QString current;
    // Frames are counted by thread name, so threads sharing a name add to one count.
    QMap<QString, int> frames;
    QStringList crashedFrames;
    bool inCrashed = false;
    bool inThreads = false;
    // A parse error also ends this loop, which is why hasError() is checked after it, before the
    // collected lists are trusted.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("Threads"))
            inThreads = true;
        // Frames that come before the Threads element are passed over, so they count for no
        // thread.
        if (!inThreads || !xml.isStartElement())
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("Thread")) {
            current = jxValue(a, "Name");
            names << current;
            // Set anew at each Thread, so the frames that follow belong to the crashed list only
            // until the next thread begins.
            inCrashed = jxValue(a, "Crashed") == QLatin1String("true");
            if (inCrashed)
                crashed << current;
        } else if (xml.name() == QLatin1String("Frame")) {
            ++frames[current];
            if (inCrashed)
                crashedFrames << jxValue(a, "Function");
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The 40 workers and the main thread make 41; more are allowed, as libraries may start threads
    // of their own.
    QVERIFY2(names.size() >= 41, qPrintable(names.join(QLatin1Char(','))));
    for (int i = 0; i < 40; ++i) {
        // The number is padded to two digits: 7 gives worker-07, 12 gives worker-12.
        const QString name = QStringLiteral("worker-%1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY2(names.contains(name), qPrintable(name));
        QVERIFY(frames.value(name) > 0);
    }
    // Exactly one, which also makes constFirst() below valid.
    QCOMPARE(crashed.size(), 1);
    if (!crashedName.isEmpty())
        QCOMPARE(crashed.constFirst(), crashedName);
    // Walked from its signal context, whoever walks it: from the fault down,
    // not from the handler it waits in.
    QVERIFY2(crashedFrames.value(0).startsWith(QLatin1String("(anonymous namespace)::faultInDocument()")),
             qPrintable(crashedFrames.join(QLatin1Char('\n'))));
}

// No GUI application is needed here, since the crash happens in the host's process.
QTEST_GUILESS_MAIN(tst_CrashMessages)
#include "tst_crashmessages.moc"
