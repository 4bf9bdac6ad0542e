// SPDX-License-Identifier: MIT
// The backtrace collector: frame texts of both platforms, the crash log's
// reason and layout, and saving it.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamWriter>
#include <QtTest>
#include <csignal>

#include "CJxBacktrace.h"
#include "CJxEnvironmentUnix.h"
#include "JxCrashLog.h"
#include "JxFrameParser_p.h"
#include "JxXmlText_p.h"

// Captures the stack of the test process itself with CJxBacktrace, saves it as XML, and checks the
// result as raw bytes and through JxCrashLog. Two table-driven tests need no capture: one feeds
// ready-made frame lines to JxFrameParser, the other holds hand-written attribute text against
// QXmlStreamWriter. The others call generateStackTraceReport, then saveCrashReport, then read the
// file back; saveBeforeCapture skips the first step to pin down what an empty report looks like.
// The saving tests share one temporary folder and keep apart by file name.
class tst_Backtrace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs a slot named X_data first and then calls X once for each row it added, so the
    // two names must stay in step.
    void frameTexts_data();
    void frameTexts();
    void attributeEscaping_data();
    void attributeEscaping();
    void reason_data();
    void reason();
    void layout();
    void enrichedOnFirstSave();
    void secondCaptureReplacesFirst();
    void saveBeforeCapture();
    void saveIntoMissingFolder();

private:
    // QtTest runs all slots on one object, so the folder lives for the whole run and is removed
    // with its contents at the end. The rows of reason() overwrite the same file in it.
    QTemporaryDir m_dir;
};

void tst_Backtrace::frameTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("function");
    // Offsets are compared as decimal text, whatever form the frame line had: glibc's hexadecimal
    // +0x20d is expected as 525.
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("address");

    // Printed by backtrace_symbols on Debian 12, x86_64.
    QTest::newRow("glibc, mangled")
        << "/work/main/build/bin/jxcrashdemo(_ZN8JxFaults8busErrorEv+0x20d) [0x564887e4a8cd]" << true
        << "/work/main/build/bin/jxcrashdemo" << "JxFaults::busError()" << "525" << "0x564887e4a8cd";
    // Without a symbol the function stays empty, yet the line still counts as a match and keeps
    // its offset: 0x3c050 is 245840.
    QTest::newRow("glibc, no symbol")
        << "/lib/x86_64-linux-gnu/libc.so.6(+0x3c050) [0x7f9f7252e050]" << true
        << "/lib/x86_64-linux-gnu/libc.so.6" << "" << "245840" << "0x7f9f7252e050";
    // The offset here is a bare 0 without the 0x prefix, which the parser must accept as well.
    QTest::newRow("glibc, zero offset")
        << "/tmp/bt(_ZN1X3illEv+0) [0x55948d28d220]" << true
        << "/tmp/bt" << "X::ill()" << "0" << "0x55948d28d220";
    QTest::newRow("glibc, C symbol")
        << "/lib/x86_64-linux-gnu/libc.so.6(__libc_start_main+0x85) [0x7f9f72519305]" << true
        << "/lib/x86_64-linux-gnu/libc.so.6" << "__libc_start_main" << "133" << "0x7f9f72519305";
    QTest::newRow("glibc, relative module")
        << "./jxtesthost(main+0x1c) [0x55948d28d0bc]" << true
        << "./jxtesthost" << "main" << "28" << "0x55948d28d0bc";
    // A line without a module is refused. The empty columns of a refused row are never compared,
    // because frameTexts() returns before it reaches them.
    QTest::newRow("glibc, address only") << "[0x7f9f7252e050]" << false << "" << "" << "" << "";
    // The macOS form.
    QTest::newRow("macOS, C symbol")
        << "0   libsystem_kernel.dylib              0x00007fff8a1b2f06 __pthread_kill + 10" << true
        << "libsystem_kernel.dylib" << "__pthread_kill" << "10" << "0x00007fff8a1b2f06";
    // The address keeps its leading zeros, so it is carried over as text and not converted to a
    // number and back.
    QTest::newRow("macOS, mangled")
        << "3   Tessaline                           0x000000010000a1b2 _ZN3Foo3barEv + 42" << true
        << "Tessaline" << "Foo::bar()" << "42" << "0x000000010000a1b2";
    // Found by fuzzing: an offset too long for any integer stays as it is.
    QTest::newRow("macOS, huge offset")
        << "0 lib 0x1f sym + 49999999999999999999999999999" << true
        << "lib" << "sym" << "49999999999999999999999999999" << "0x1f";
    // The offset has 19 hexadecimal digits, 76 bits, so it has no 64-bit value to turn into
    // decimal and the whole line is refused. The macOS offset above is decimal already and can be
    // copied however long it is.
    QTest::newRow("glibc, offset beyond 64 bits")
        << "/lib/a.so(run_job+0x123456789abcdef0123) [0x10]" << false << "" << "" << "" << "";
    QTest::newRow("unknown form") << "no frame here" << false << "" << "" << "" << "";
}

void tst_Backtrace::frameTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    const JxFrameParser parser;
    JxFrame frame;
    // The verdict comes first: for a refused line the contents of the frame are left unchecked.
    QCOMPARE(parser.parse(text, &frame), matches);
    if (!matches)
        return;
    QTEST(frame.moduleName, "module");
    QTEST(frame.function, "function");
    QTEST(frame.offset, "offset");
    QTEST(frame.address, "address");
}

void tst_Backtrace::attributeEscaping_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "CJxBacktrace::generateStackTraceReport(int)";
    QTest::newRow("empty") << "";
    QTest::newRow("markup") << "std::vector<int, std::allocator<int> >::operator[](unsigned long) & \"x\"";
    QTest::newRow("white space") << "a\tb\nc\rd  e";
    QTest::newRow("entities only") << "<>&\"";
    // The last character lies beyond 16 bits and is stored as a surrogate pair, the valid
    // counterpart of the lone halves in a row below.
    QTest::newRow("non-ASCII") << QStringLiteral("f\u00fcr \u2013 \U0001F600");
    QTest::newRow("apostrophe") << "it's";
    QTest::newRow("control characters") << "a\x01b\x1f<c>\x0b";
    // A high half followed by a letter and a low half at the end: neither forms a pair, so neither
    // is a character that XML allows.
    QTest::newRow("lone surrogates") << (QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y") + QChar(0xDC00));
    QTest::newRow("non-characters") << (QStringLiteral("x") + QChar(0xFFFE) + QChar(0xFFFF) + QStringLiteral("y"));
}

// The crash log's frames are written by hand: byte for byte what the
// stream writer gives for the same text without its invalid characters.
void tst_Backtrace::attributeEscaping()
{
    QFETCH(QString, value);
    QString expected;
    QXmlStreamWriter writer(&expected);
    writer.writeStartElement(QStringLiteral("Frame"));
    // The stream writer gets text that is already filtered, while appendAttribute below gets the
    // raw value. The two can agree only if appendAttribute does the filtering itself.
    writer.writeAttribute(QStringLiteral("Function"), JxXmlText::withoutInvalidCharacters(value));
    writer.writeEndElement();
    QString ours = QStringLiteral("<Frame");
    JxXmlText::appendAttribute(ours, u"Function", value);
    // An element that ends without content is closed by the stream writer as "/>", so the
    // hand-made text has to close the same way to compare equal.
    ours += QLatin1String("/>");
    QCOMPARE(ours, expected);
}

void tst_Backtrace::reason_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("information");
    QTest::addColumn<QString>("reason");
    QTest::newRow("SIGBUS") << int(SIGBUS) << QString() << "Segmentation Violation";
    QTest::newRow("SIGFPE") << int(SIGFPE) << QString() << "Floating Point Exception";
    QTest::newRow("SIGILL") << int(SIGILL) << QString() << "Illegal Instruction";
    // A null information text means that reason() never calls the setter. The log must then give
    // an empty reason, not the "Unknown reason" text of other signals.
    QTest::newRow("SIGUSR1, never set") << int(SIGUSR1) << QString() << "";
    QTest::newRow("SIGUSR1, unhandled") << int(SIGUSR1) << "Unhandled Exception" << "Unhandled Exception";
    // The control character is dropped for good, but the angle brackets come back after reading,
    // since they are escaped in the file and not removed.
    QTest::newRow("SIGUSR1, control character") << int(SIGUSR1) << "bad\x01 <text>" << "bad <text>";
    // SIGSEGV has no text of its own and falls to the numbered form, on Linux "Unknown reason
    // (11)". SIGBUS is the signal that reads "Segmentation Violation".
    QTest::newRow("SIGSEGV") << int(SIGSEGV) << QString() << QStringLiteral("Unknown reason (%1)").arg(SIGSEGV);
    // The information text belongs to SIGUSR1; with another signal it must not reach the log.
    QTest::newRow("SIGUSR2, information unused") << int(SIGUSR2) << "Unhandled Exception"
                                                 << QStringLiteral("Unknown reason (%1)").arg(SIGUSR2);
}

void tst_Backtrace::reason()
{
    QFETCH(int, signal);
    QFETCH(QString, information);
    CJxBacktrace backtrace;
    // Null and empty differ here: null leaves the object as constructed, whereas an empty text
    // would still be passed on.
    if (!information.isNull())
        backtrace.setExceptionInformation(information);
    backtrace.generateStackTraceReport(signal);
    const QString path = m_dir.filePath(QStringLiteral("reason.xml"));
    backtrace.saveCrashReport(path);
    const JxCrashLog log = JxCrashLog::read(path);
    QVERIFY(log.wellFormed);
    QTEST(log.attribute("ExceptionRecord", "Reason"), "reason");
}

void tst_Backtrace::layout()
{
    CJxBacktrace backtrace;
    backtrace.generateStackTraceReport(SIGILL);
    const QString path = m_dir.filePath(QStringLiteral("layout.xml"));
    backtrace.saveCrashReport(path);
    QCOMPARE(backtrace.reportFileName(), path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The bytes are checked directly because line breaks and the four-space indentation would be
    // lost in a parsed log.
    QVERIFY(text.startsWith("<?xml version=\"1.0\"?>\n<Exception>\n    <ExceptionRecord DateTime=\""));
    // The modules the frames lie in follow the call stack.
    QVERIFY(text.contains("\n    </CallStack>\n    <Modules>\n        <Module Path=\""));
    QVERIFY(text.endsWith("\n    </Modules>\n</Exception>\n\n"));

    const JxCrashLog log = JxCrashLog::read(path);
    QVERIFY(log.wellFormed);
    // Two words, a day of one or two digits, a time with seconds and a four-digit year, each
    // separated by exactly one space. A day padded with a second space would fail.
    const QRegularExpression textDate(QStringLiteral("^\\S+ \\S+ \\d{1,2} \\d\\d:\\d\\d:\\d\\d \\d{4}$"));
    QVERIFY(textDate.match(log.attribute("ExceptionRecord", "DateTime")).hasMatch());
    // The name depends on the machine, so it is compared with what the environment class reports
    // there. The system name is fixed, which ties this test to Linux.
    QCOMPARE(log.attribute("OperatingSystem", "Name"), CJxEnvironmentUnix::getMacOSVersion());
    QCOMPARE(log.attribute("OperatingSystem", "System"), QStringLiteral("Linux"));
    QVERIFY(!log.attribute("OperatingSystem", "Release").isEmpty());
    QVERIFY(!log.attribute("Processor", "Architecture").isEmpty());

    // One text line per frame; a matched frame reads "module: functionOFFSET  address".
    const QStringList lines = backtrace.stackTrace();
    QCOMPARE(lines.size(), log.functions.size());
    // Guards the comparison above, which two empty lists would also pass, and makes lines.first()
    // below valid.
    QVERIFY(log.functions.size() > 2);
    // Nothing separates function and offset: module "demo", function "main" and offset 28 read
    // "demo: main28  0x10". The function may be empty and the offset negative. The pattern is
    // applied to the first line alone.
    const QRegularExpression line(QStringLiteral("^.+: .*-?\\d+  0x[0-9a-fA-F]+$"));
    QVERIFY2(line.match(lines.first()).hasMatch(), qPrintable(lines.first()));
}

// The test program exports nothing: its own frames are named, and get their
// file and line, only when the log is first saved; the text lines follow.
void tst_Backtrace::enrichedOnFirstSave()
{
    CJxBacktrace backtrace;
    // Capture and __LINE__ share one source line so that captureLine is the line of the call.
    // Splitting them would make the Line check below fail.
    backtrace.generateStackTraceReport(SIGILL); const int captureLine = __LINE__;
    const QString self = QStringLiteral("tst_Backtrace::enrichedOnFirstSave()");
    // Before the save the frame must still lack its name; otherwise the test could not show that
    // saving is what adds it.
    QVERIFY(!backtrace.stackTrace().join(QLatin1Char('\n')).contains(self));
    const QString path = m_dir.filePath(QStringLiteral("enriched.xml"));
    backtrace.saveCrashReport(path);

    const JxCrashLog log = JxCrashLog::read(path);
    const int frame = log.findFrame(self);
    QVERIFY2(frame >= 0, qPrintable(log.functions.join(QLatin1Char('\n'))));
    const QXmlStreamAttributes &attributes = log.frames[frame];
    // The path in the log must equal __FILE__ exactly, so a shortened or otherwise rewritten path
    // fails.
    QCOMPARE(jxValue(attributes, "File"), QStringLiteral(__FILE__));
    QCOMPARE(jxValue(attributes, "Line").toInt(), captureLine);
    // Fetched again because the save has changed the text lines. They keep the order of the log's
    // frames, so one index serves both lists.
    const QStringList lines = backtrace.stackTrace();
    QCOMPARE(lines.size(), log.frames.size());
    QCOMPARE(lines[frame], jxValue(attributes, "ModuleName") + QStringLiteral(": ") + self + jxValue(attributes, "Offset")
                 + QStringLiteral("  ") + jxValue(attributes, "Address"));

    // Once per capture: a second save writes the same text.
    const QString again = m_dir.filePath(QStringLiteral("again.xml"));
    backtrace.saveCrashReport(again);
    QFile first(path), second(again);
    QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    // The comparison covers the DateTime attribute too, so a second save must not bring in a new
    // time.
    QCOMPARE(second.readAll(), first.readAll());
}

void tst_Backtrace::secondCaptureReplacesFirst()
{
    CJxBacktrace backtrace;
    backtrace.generateStackTraceReport(SIGILL);
    const QStringList first = backtrace.stackTrace();
    backtrace.generateStackTraceReport(SIGFPE);
    // Both captures start in this function at the same depth, so the frame counts agree. A capture
    // that added to the first would give twice as many.
    QCOMPARE(backtrace.stackTrace().size(), first.size());
    const QString path = m_dir.filePath(QStringLiteral("second.xml"));
    backtrace.saveCrashReport(path);
    const JxCrashLog log = JxCrashLog::read(path);
    QCOMPARE(log.exceptions, 1);
    QCOMPARE(log.functions.size(), first.size());
    QCOMPARE(log.attribute("ExceptionRecord", "Reason"), QStringLiteral("Floating Point Exception"));
}

void tst_Backtrace::saveBeforeCapture()
{
    CJxBacktrace backtrace;
    const QString path = m_dir.filePath(QStringLiteral("empty.xml"));
    backtrace.saveCrashReport(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // With nothing captured the save still creates the file, holding a single line feed and no
    // XML, and still records its name.
    QCOMPARE(file.readAll(), QByteArray("\n"));
    QCOMPARE(backtrace.reportFileName(), path);
}

void tst_Backtrace::saveIntoMissingFolder()
{
    CJxBacktrace backtrace;
    backtrace.generateStackTraceReport(SIGBUS);
    const QString good = m_dir.filePath(QStringLiteral("good.xml"));
    backtrace.saveCrashReport(good);
    const QString missing = m_dir.filePath(QStringLiteral("missing/crashinfo.xml"));
    backtrace.saveCrashReport(missing);
    QVERIFY(!QFile::exists(missing));
    // A failed save must leave the name of the last good report in place, so that the name keeps
    // pointing to a file that exists.
    QCOMPARE(backtrace.reportFileName(), good);
}

// The tests run with a QCoreApplication and need no display. The moc output is included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_Backtrace)
#include "tst_backtrace.moc"
