// SPDX-License-Identifier: MIT
// Frames of functions that end in a call that never returns: the return
// address is the next function's first byte, and the frame must still be
// named after the caller, with the offset and line of the call.
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include "JxCrashLog.h"
#include "JxCrashRun.h"

namespace {

// The line of the host's source that makes the row's call.
int callLine(const QString &row)
{
    return jxMarkedLine(QStringLiteral(JX_NORETURN_HOST_SOURCE), QStringLiteral("// the call: ") + row);
}

// A frame's text line as the capture writes it.
QString textLine(const QXmlStreamAttributes &frame)
{
    return jxValue(frame, "ModuleName") + QStringLiteral(": ") + jxValue(frame, "Function") + jxValue(frame, "Offset")
        + QStringLiteral("  ") + jxValue(frame, "Address");
}

} // namespace

class tst_NoReturnCallers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namedByTheCall_data();
    void namedByTheCall();
    void namedByTheCallOffline();
    void faultNamedAtItsInstruction();
};

void tst_NoReturnCallers::namedByTheCall_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("neighbour");
    QTest::newRow("abort") << "callsAbort()" << "nextAfterAbort";
    QTest::newRow("qFatal") << "callsQFatal()" << "nextAfterQFatal";
    QTest::newRow("Q_ASSERT") << "callsAssert()" << "nextAfterAssert";
    QTest::newRow("throw") << "callsThrow()" << "nextAfterThrow";
    QTest::newRow("std::terminate") << "callsTerminate()" << "nextAfterTerminate";
    QTest::newRow("_exit") << "callsExit()" << "nextAfterExit";
}

void tst_NoReturnCallers::namedByTheCall()
{
    QFETCH(QString, caller);
    QFETCH(QString, neighbour);
    const QString row = QString::fromLatin1(QTest::currentDataTag());

    JxCrashRun run;
    const QString capturedFile = run.root() + QStringLiteral("/captured.txt");
    const JxCrashRun::Result result = run.run(QStringLiteral(JX_NORETURN_HOST_PATH), {row, capturedFile});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result).constData());
    const QStringList captured = QString::fromUtf8(jxReadFile(capturedFile)).split(QLatin1Char('\n'));
    const JxCrashLog log = JxCrashLog::read(run.crashFolder() + QStringLiteral("/crashinfo.xml"));
    QVERIFY(log.wellFormed);
    QCOMPARE(log.frames.size(), captured.size());

    // The layout this test is about: the capture named the caller's frame
    // after its neighbour, at offset 0.
    qsizetype at = -1;
    for (qsizetype i = 0; i < captured.size() && at < 0; ++i)
        if (captured[i].contains(QStringLiteral(": ") + neighbour))
            at = i;
    // A sanitized build lays code out otherwise: where no neighbour begins
    // at the return address, this row has nothing to show.
    if (at < 0 && qEnvironmentVariableIsSet("JX_SANITIZED"))
        QSKIP("the sanitized build puts no function right after this call");
    QVERIFY2(at >= 0, qPrintable(QStringLiteral("the neighbour was not at the return address:\n") + captured.join(QLatin1Char('\n'))));

    const QXmlStreamAttributes &frame = log.frames[at];
    QCOMPARE(jxValue(frame, "Function"), caller);
    QVERIFY(jxValue(frame, "Offset").toLongLong() > 0);
    QCOMPARE(QFileInfo(jxValue(frame, "File")).fileName(), QStringLiteral("jxnoreturnhost.cpp"));
    QCOMPARE(jxValue(frame, "Line").toInt(), callLine(row));
    QCOMPARE(log.findFrame(neighbour), -1);

    // Every other frame keeps its captured name and offset, byte for byte,
    // unless the capture had no name for it or had named it after the
    // function that follows it (offset 0), as in Qt's own fatal path.
    const QRegularExpression unnamed(QStringLiteral(": -?\\d+  0x[0-9a-f]+$"));
    const QRegularExpression nextFunction(QStringLiteral("\\D0  0x[0-9a-f]+$"));
    for (qsizetype i = 0; i < captured.size(); ++i) {
        if (i == at || textLine(log.frames[i]) == captured[i] || unnamed.match(captured[i]).hasMatch())
            continue;
        QVERIFY2(nextFunction.match(captured[i]).hasMatch() && jxValue(log.frames[i], "Offset").toLongLong() > 0,
                 qPrintable(captured[i] + QStringLiteral(" became ") + textLine(log.frames[i])));
        qInfo("renamed: %s -> %s", qPrintable(captured[i]), qPrintable(textLine(log.frames[i])));
    }
}

// A log whose frame still carries the neighbour's name (made where no debug
// information was read) gets the caller's name from the symboliser.
void tst_NoReturnCallers::namedByTheCallOffline()
{
    JxCrashRun run;
    const QString capturedFile = run.root() + QStringLiteral("/captured.txt");
    const JxCrashRun::Result result = run.run(QStringLiteral(JX_NORETURN_HOST_PATH), {QStringLiteral("abort"), capturedFile});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result).constData());
    QString log = QString::fromUtf8(jxReadFile(run.crashFolder() + QStringLiteral("/crashinfo.xml")));
    const QRegularExpression caller(QStringLiteral("Function=\"callsAbort\\(\\)\" Offset=\"\\d+\"( Address=\"[^\"]+\") File=\"[^\"]+\" Line=\"\\d+\""));
    QVERIFY(caller.match(log).hasMatch());
    log.replace(caller, QStringLiteral("Function=\"nextAfterAbort(int)\" Offset=\"0\"\\1"));
    const QString unenriched = run.root() + QStringLiteral("/unenriched.xml");
    QFile file(unenriched);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(log.toUtf8());
    file.close();

    const JxCrashRun::Result symbolized = jxRunTool(QStringLiteral(JX_SYMBOLIZE_PATH), {QStringLiteral("--xml"), unenriched});
    QVERIFY2(symbolized.finished && symbolized.exitCode == 0, describe(symbolized).constData());
    const JxCrashLog offline = JxCrashLog::parse(symbolized.out);
    const int at = offline.findFrame(QStringLiteral("callsAbort()"));
    QVERIFY2(at >= 0, symbolized.out.constData());
    QVERIFY(jxValue(offline.frames[at], "Offset").toLongLong() > 0);
    QCOMPARE(jxValue(offline.frames[at], "Line").toInt(), callLine(QStringLiteral("abort")));
    QCOMPARE(offline.findFrame(QStringLiteral("nextAfterAbort")), -1);
}

// Frame 0 is the trapping instruction itself, at its function's first
// byte: named there, not a byte before it in the function in front.
void tst_NoReturnCallers::faultNamedAtItsInstruction()
{
    JxCrashRun run;
    const QString capturedFile = run.root() + QStringLiteral("/captured.txt");
    const JxCrashRun::Result result = run.run(QStringLiteral(JX_NORETURN_HOST_PATH), {QStringLiteral("trap"), capturedFile});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result).constData());
    const JxCrashLog log = JxCrashLog::read(run.crashFolder() + QStringLiteral("/crashinfo.xml"));
    QVERIFY(log.wellFormed);
    QVERIFY2(log.functions.value(0) == QLatin1String("trapsAtItsFirstByte()"), qPrintable(log.functions.join(QLatin1Char('\n'))));
    QCOMPARE(jxValue(log.frames[0], "Offset"), QStringLiteral("0"));
    QCOMPARE(log.findFrame(QStringLiteral("beforeTheTrap")), -1);
    QVERIFY(log.findFrame(QStringLiteral("main")) > 0);
}

QTEST_GUILESS_MAIN(tst_NoReturnCallers)
#include "tst_noreturncallers.moc"
