// SPDX-License-Identifier: MIT
#include "JxArchiveReader.h"
#include "JxDashboardPages.h"
#include "JxReportContent.h"
#include "JxTestArchives.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QtTest>

// Builds small report archives in memory, reads them with JxReportContent::read and checks the
// fields that come out. The same content then goes through details() and fromDetails(), and the
// restored copy is compared with the first one, either field by field or as the page
// JxDashboardPages::report makes of it. A slot ending in _data fills the table for the slot of the
// same name, which Qt Test then runs once for each row. The tests share no state: each builds its
// own archive or content. Sizes come mostly from the constants of JxReportContent, so that they
// follow when a bound changes.
class tst_ReportContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsReport();
    void descriptorTextInPieces();
    void hostileArchiveIsUnreadable_data();
    void hostileArchiveIsUnreadable();
    void fileViewIsCapped();
    void messageRegistersAndThreads();
    void detailsShowAsRead_data();
    void detailsShowAsRead();
    void detailsCutToTheirBound_data();
    void detailsCutToTheirBound();
    void kinds_data();
    void kinds();
};

namespace {

// A crash log with everything the report page shows beyond the stack.
QByteArray fullCrashLog(int threads, int framesPerThread)
{
    // The base log has a single frame, main, which stands for the crashing thread's stack. The
    // elements added below must not change that count.
    QByteArray log = JxTestArchives::crashLog({QStringLiteral("main")});
    QByteArray extra = "\n    <Message Kind=\"exception\" Text=\"model &lt;lost&gt;\" Type=\"std::runtime_error\"/>"
                       "\n    <Registers rip=\"0x0000000000401000\" rsp=\"0x00007ffd00000000\"/>\n    <Threads>";
    for (int t = 0; t < threads; ++t) {
        // The name is written with entities, so thread 0 reads back as "worker<0>" and the page
        // has to escape it again. Thread 0 alone is marked as crashed and carries a Problem, so a
        // page is made with both kinds of thread.
        extra += "\n        <Thread Id=\"" + QByteArray::number(100 + t) + "\" Name=\"worker&lt;" + QByteArray::number(t)
            + "&gt;\"" + (t == 0 ? " Crashed=\"true\" Problem=\"no unwind info\">" : ">");
        // Line numbers start at 1 and differ within a thread, so frames swapped or lost on the way
        // through the details would change the page.
        for (int f = 0; f < framesPerThread; ++f)
            extra += "<Frame ModuleName=\"/lib/libc.so.6\" Function=\"wait\" Offset=\"4\" Address=\"0x10\""
                     " File=\"wait.c\" Line=\"" + QByteArray::number(f + 1) + "\"/>";
        extra += "</Thread>";
    }
    // The additions go in before the last closing tag of Exception and so become its children. The
    // Threads element is closed here and not in the loop's text, which keeps the log well-formed
    // with zero threads too.
    log.insert(log.lastIndexOf("</Exception>"), extra + "\n    </Threads>");
    return log;
}

// Renders content under a fixed GUID, with the rest of the view left at its defaults. Two pages
// made here can therefore differ only by what differs in their content, which is what lets
// detailsShowAsRead compare them whole.
QByteArray page(const JxReportContent &content)
{
    JxDashboardPages::ReportView view;
    view.report.guid = QStringLiteral("6f1c0e52-1d5e-4c1e-9a0b-3f2e8d7c6b5a");
    view.content = content;
    return JxDashboardPages::report(view);
}

// Gives the paths alone, in the order of the modules, so that a shortened list can be compared
// with the start of the full one.
QStringList modulePaths(const JxReportContent &c)
{
    QStringList paths;
    for (const JxReportContent::Module &module : c.modules)
        paths << module.path;
    return paths;
}

} // namespace

void tst_ReportContent::readsReport()
{
    // Characters that XML reserves stand in the function name and in the reason, and the
    // application name starts with a letter beyond ASCII. Each must come back as given here, not
    // as its entity.
    const QByteArray archive = JxTestArchives::zip(
        {{QStringLiteral("crashinfo.xml"),
          JxTestArchives::crashLog({QStringLiteral("a<b>(int)"), QStringLiteral("main")}, QStringLiteral("Bus & more"))},
         {QStringLiteral("crashrpt.xml"), JxTestArchives::descriptor(QStringLiteral("Ü App"), QStringLiteral("2.5.1"))},
         {QStringLiteral("notes.txt"), QByteArray(3000, 'n')}});
    const JxReportContent report = JxReportContent::read(archive);
    QVERIFY2(report.readable, qPrintable(report.why));
    QCOMPARE(report.appName, QStringLiteral("Ü App"));
    QCOMPARE(report.appVersion, QStringLiteral("2.5.1"));
    QCOMPARE(report.operatingSystem, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    QCOMPARE(report.reason, QStringLiteral("Bus & more"));
    QCOMPARE(report.frames.size(), 2);
    QCOMPARE(report.frames.at(0).function, QStringLiteral("a<b>(int)"));
    // The file, the line and the module's build id are not passed in above: they are what
    // JxTestArchives::crashLog writes by itself. A change to that helper has to be followed here.
    QCOMPARE(report.frames.at(0).file, QStringLiteral("/src/app/main.cpp"));
    QCOMPARE(report.frames.at(0).line, 42);
    QCOMPARE(report.modules.size(), 1);
    QCOMPARE(report.modules.at(0).buildId, QStringLiteral("4f2a"));
    // The two XML files are listed along with the attachment, in the order they were put into the
    // archive, which is why notes.txt is at index 2. Its size is that of the content before any
    // packing.
    QCOMPARE(report.files.size(), 3);
    QCOMPARE(report.files.at(2), qMakePair(QStringLiteral("notes.txt"), qint64(3000)));
    QVERIFY(report.systemInfo.contains(qMakePair(QStringLiteral("Processor Architecture"), QStringLiteral("x86_64"))));
}

// Each piece of a text within the bound is no bound on the whole.
void tst_ReportContent::descriptorTextInPieces()
{
    // 2000 CDATA sections of ten characters make 20000 characters in one element. Each section
    // alone is far below the bound, so only a check on the collected text can stop it.
    QByteArray pieces;
    for (int i = 0; i < 2000; ++i)
        pieces += "<![CDATA[0123456789]]>";
    const JxReportContent report = JxReportContent::read(JxTestArchives::zip(
        {{QStringLiteral("crashrpt.xml"), "<CrashRpt><AppName>" + pieces + "</AppName><ImageName>" + pieces
                                              + "</ImageName></CrashRpt>"}}));
    QVERIFY2(report.readable, qPrintable(report.why));
    // The text is cut, not dropped: its first MaxTextLength characters are kept in order. The
    // bound has to stay at 20000 or less, or the input would be too short for the size compared
    // next.
    QCOMPARE(report.appName, QStringLiteral("0123456789").repeated(2000).left(JxReportContent::MaxTextLength));
    // A second long element shows that the bound applies to each text by itself: what AppName used
    // up leaves ImageName its full length.
    QCOMPARE(report.imageName.size(), JxReportContent::MaxTextLength);
}

void tst_ReportContent::hostileArchiveIsUnreadable_data()
{
    QTest::addColumn<QByteArray>("archive");
    // The helper gives pairs of a row name and an archive, so a case added there is tested here
    // without further change.
    for (const auto &entry : JxTestArchives::hostile())
        QTest::newRow(qPrintable(entry.first)) << entry.second;
}

void tst_ReportContent::hostileArchiveIsUnreadable()
{
    QFETCH(QByteArray, archive);
    const JxReportContent report = JxReportContent::read(archive);
    QVERIFY(!report.readable);
    QVERIFY(!report.why.isEmpty());
    // An unreadable report may still hold what was read before the failure, so the bound on frames
    // is checked here as well.
    QVERIFY(report.frames.size() <= JxReportContent::MaxFrames);
}

void tst_ReportContent::fileViewIsCapped()
{
    const QByteArray big(200000, 'x');
    const QByteArray archive = JxTestArchives::zip({{QStringLiteral("big.txt"), big}});
    QByteArray data;
    bool truncated = false;
    // The limit is in bytes and the call still succeeds when it cuts: 1000 of the 200000 bytes
    // come back, with the flag set.
    QVERIFY(JxReportContent::readFile(archive, QStringLiteral("big.txt"), 1000, &data, &truncated));
    QVERIFY(truncated);
    QCOMPARE(data, big.left(1000));
    // A limit of exactly the file's size is the edge where nothing is cut. The flag is still true
    // from the call before, so readFile has to clear it, not merely leave it alone.
    QVERIFY(JxReportContent::readFile(archive, QStringLiteral("big.txt"), big.size(), &data, &truncated));
    QVERIFY(!truncated);
    QCOMPARE(data, big);
    // A name the archive does not have is a failure, unlike a file that was cut.
    QVERIFY(!JxReportContent::readFile(archive, QStringLiteral("other.txt"), 1000, &data, &truncated));
}

// What the crash log says beyond the stack, read back and shown on the
// report page, escaped and bounded.
void tst_ReportContent::messageRegistersAndThreads()
{
    QByteArray log = JxTestArchives::crashLog({QStringLiteral("main")});
    QByteArray extra = "\n    <Message Kind=\"exception\" Text=\"model &lt;lost&gt;\" Type=\"std::runtime_error\"/>"
                       "\n    <Registers rip=\"0x0000000000401000\" rsp=\"0x00007ffd00000000\"/>\n    <Threads>";
    // Three threads more than the bound, so that the reader has something to leave out. Thread 0
    // is the crashed one, and thread 1 has five frames too many while the others have two, which
    // tests both bounds in one log.
    for (int t = 0; t < JxReportContent::MaxThreads + 3; ++t) {
        extra += "\n        <Thread Id=\"" + QByteArray::number(100 + t) + "\" Name=\"worker&lt;" + QByteArray::number(t) + "&gt;\"";
        extra += t == 0 ? " Crashed=\"true\">" : ">";
        for (int f = 0; f < (t == 1 ? JxReportContent::MaxThreadFrames + 5 : 2); ++f)
            extra += "<Frame ModuleName=\"/lib/libc.so.6\" Function=\"wait\" Offset=\"4\" Address=\"0x10\"/>";
        extra += "</Thread>";
    }
    extra += "\n    </Threads>";
    log.insert(log.lastIndexOf("</Exception>"), extra);
    const JxReportContent c = JxReportContent::read(JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), log}}));
    QVERIFY2(c.readable, qPrintable(c.why));
    QCOMPARE(c.frames.size(), 1); // the crashing thread's stack only
    QCOMPARE(c.message.kind, QStringLiteral("exception"));
    // The entities are resolved once in reading. The page, checked below, must turn them into
    // entities again.
    QCOMPARE(c.message.text, QStringLiteral("model <lost>"));
    QCOMPARE(c.message.type, QStringLiteral("std::runtime_error"));
    QCOMPARE(c.registers.size(), 2);
    QCOMPARE(c.registers.at(0), qMakePair(QStringLiteral("rip"), QStringLiteral("0x0000000000401000")));
    // The list stops at the bound, and threadsCut alone tells that there were more: without it a
    // log with exactly MaxThreads threads would look the same.
    QCOMPARE(c.threads.size(), JxReportContent::MaxThreads);
    QVERIFY(c.threadsCut);
    QVERIFY(c.threads.at(0).crashed);
    QCOMPARE(c.threads.at(1).frames.size(), JxReportContent::MaxThreadFrames);

    JxDashboardPages::ReportView view;
    view.content = c;
    const QString page = QString::fromUtf8(JxDashboardPages::report(view));
    QVERIFY(page.contains(QLatin1String("model &lt;lost&gt;")));
    QVERIFY(page.contains(QLatin1String("worker&lt;0&gt;")));
    QVERIFY(!page.contains(QLatin1String("worker<0>")));
    // The number is MaxThreads written out, and "cut" comes from threadsCut. Whoever changes the
    // constant has to change this text too.
    QVERIFY(page.contains(QLatin1String("<details class=\"threads\"><summary>Threads (256, cut)</summary>")));
    QVERIFY(page.contains(QLatin1String("<details class=\"registers\">")));
}

// The index's details show on the page as the archive read just now would.
void tst_ReportContent::detailsShowAsRead_data()
{
    QTest::addColumn<QByteArray>("archive");
    // Everything the page can show from a crash log and a descriptor, with a file name that holds
    // quotes and angle brackets, which have to survive the details and still be escaped on the
    // page.
    QTest::newRow("every section") << JxTestArchives::zip(
        {{QStringLiteral("crashinfo.xml"), fullCrashLog(3, 4)},
         {QStringLiteral("crashrpt.xml"), JxTestArchives::descriptor(QStringLiteral("Ü App"), QStringLiteral("2.5.1"))},
         {QStringLiteral("logs/a \"<b>\".txt"), QByteArray(3000, 'n')}});
    // One thread too many makes the reader cut the list. That mark has to pass through the
    // details, yet it is not the same as detailsCut, which has to stay false for this row.
    QTest::newRow("threads cut by the reading")
        << JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), fullCrashLog(JxReportContent::MaxThreads + 1, 1)}});
    // The descriptor breaks off inside a closing tag while the file beside it is whole. What is
    // known of such a report has to show the same from its details.
    QTest::newRow("unreadable") << JxTestArchives::zip({{QStringLiteral("crashrpt.xml"), "<CrashRpt><AppName>x</Crash"},
                                                        {QStringLiteral("notes.txt"), "hello"}});
    QTest::newRow("not an archive") << QByteArray("PK not really");
}

void tst_ReportContent::detailsShowAsRead()
{
    QFETCH(QByteArray, archive);
    const JxReportContent read = JxReportContent::read(archive);
    JxReportContent restored;
    QVERIFY(JxReportContent::fromDetails(read.details(), &restored));
    QVERIFY(!restored.detailsCut);
    const QByteArray expected = page(read);
    // Comparing whole pages covers each field the page shows, so one that details() forgets is
    // noticed without being named here.
    QCOMPARE(page(restored), expected);
    QVERIFY(!expected.contains("cut here"));
}

// Lists beyond the bound lose their end, whatever their text costs in bytes,
// and the page says so; what is kept is as it was.
void tst_ReportContent::detailsCutToTheirBound_data()
{
    QTest::addColumn<QChar>("character");
    QTest::addColumn<int>("threads");
    // The rows differ in what a character costs: U+754C takes three bytes in UTF-8 where 'p' takes
    // one. A bound counted in characters would let that row grow past the limit in bytes.
    QTest::newRow("plain text") << QChar(u'p') << 0;
    QTest::newRow("control characters") << QChar(u'\x01') << 0;
    QTest::newRow("beyond ASCII") << QChar(u'\u754c') << 0;
    QTest::newRow("threads") << QChar(u'p') << 64;
}

void tst_ReportContent::detailsCutToTheirBound()
{
    QFETCH(QChar, character);
    QFETCH(int, threads);
    JxReportContent c;
    c.imageName = QStringLiteral("/opt/app");
    c.files = {{QStringLiteral("crashinfo.xml"), 1234}};
    // Without threads, 1000 long paths overflow the bound by themselves. With threads, ten modules
    // have to fit in full, so that the cut falls into the threads.
    const int modules = threads ? 10 : 1000;
    // The number makes each path distinct and takes at most three of the four characters left
    // free: the path of module 999 has MaxTextLength - 1 characters. No path is long enough to be
    // cut as a text.
    for (int i = 0; i < modules; ++i)
        c.modules.append({QString(JxReportContent::MaxTextLength - 4, character) + QString::number(i),
                          QStringLiteral("4f2a"), QStringLiteral("0x1000"), QStringLiteral("8192")});
    for (int t = 0; t < threads; ++t) {
        JxReportContent::Thread thread{QString::number(t), QStringLiteral("worker"), false, QString(), {}};
        for (int f = 0; f < JxReportContent::MaxThreadFrames; ++f) {
            JxCrashFrame frame;
            frame.function = QString(100, character) + QString::number(f);
            thread.frames.append(frame);
        }
        c.threads.append(thread);
    }

    const QByteArray details = c.details();
    QVERIFY(details.size() <= JxReportContent::MaxDetailsBytes);
    JxReportContent restored;
    QVERIFY(JxReportContent::fromDetails(details, &restored));
    QVERIFY(restored.detailsCut);
    // Short fields have to outlive the cut. Only the long lists may lose entries.
    QCOMPARE(restored.imageName, c.imageName);
    QCOMPARE(restored.files, c.files);
    QVERIFY(!restored.modules.isEmpty());
    // What is left must be the start of the list: with n modules restored, they are the first n of
    // the original, in order and with whole paths.
    QCOMPARE(modulePaths(restored), modulePaths(c).mid(0, restored.modules.size()));
    if (threads) {
        QCOMPARE(restored.modules.size(), modules);
        // Some threads are kept and some are lost, so the list is neither dropped as a whole nor
        // allowed past the bound.
        QVERIFY(!restored.threads.isEmpty() && restored.threads.size() < threads);
        for (int t = 0; t < restored.threads.size(); ++t) {
            const JxCrashFrames &frames = restored.threads.at(t).frames;
            QVERIFY(frames.size() <= JxReportContent::MaxThreadFrames);
            // A thread may have lost its last frames, or all of them. If n are left, the last must
            // equal frame n - 1 of the original, which would fail if frames went missing from the
            // front or the middle.
            if (!frames.isEmpty())
                QCOMPARE(frames.last().function, c.threads.at(t).frames.at(frames.size() - 1).function);
        }
    } else {
        QVERIFY(restored.modules.size() < modules);
    }
    QVERIFY(page(restored).contains("<p class=\"muted cut\">"));

    // Details that cannot be used are turned down by the return value: no bytes, bytes that are no
    // CBOR, CBOR that is an array and not a map, and a map whose "v" is 2.
    for (const QByteArray &none : {QByteArray(), QByteArray("not CBOR"), QCborValue(QCborArray{1}).toCbor(),
                                   QCborValue(QCborMap{{QStringLiteral("v"), 2}}).toCbor()})
        QVERIFY2(!JxReportContent::fromDetails(none, &restored), none.toHex().constData());
}

// The kind the descriptor names and what its crash log tells of it, as read
// and as the index's details keep them.
void tst_ReportContent::kinds_data()
{
    // The first two columns are raw XML, put into the descriptor and the crash log; the others are
    // what must be read from them. Qt Test checks the types of the values, hence qint64(-1) in the
    // rows and not a plain -1.
    QTest::addColumn<QByteArray>("kindElement");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("freezeMs");
    QTest::addColumn<bool>("freezeEnded");
    QTest::addColumn<QString>("endCause");
    QTest::newRow("none named: a crash") << QByteArray() << QByteArray() << "crash" << qint64(-1) << false << QString();
    QTest::newRow("a hang that ended")
        << QByteArray("<ReportKind>hang</ReportKind>") << QByteArray("<Freeze DurationMs=\"3010\" Ended=\"true\"/>")
        << "hang" << qint64(3010) << true << QString();
    // Spaces around the kind do not count, so " hang " is still a hang.
    QTest::newRow("a hang killed while frozen")
        << QByteArray("<ReportKind> hang </ReportKind>") << QByteArray("<Freeze DurationMs=\"900\" Ended=\"false\"/>")
        << "hang" << qint64(900) << false << QString();
    // A negative duration counts as none, which reads as -1, just as when no Freeze element is
    // there. Ended is still taken from the same element.
    QTest::newRow("a duration that is no number")
        << QByteArray("<ReportKind>hang</ReportKind>") << QByteArray("<Freeze DurationMs=\"-5\" Ended=\"true\"/>")
        << "hang" << qint64(-1) << true << QString();
    QTest::newRow("ended unexpectedly")
        << QByteArray("<ReportKind>ended unexpectedly</ReportKind>")
        << QByteArray("<UnexpectedEnd Cause=\"out of memory\"/>") << "ended unexpectedly" << qint64(-1) << false
        << "out of memory";
    // The kind is matched by case: "Hang" is not "hang" and falls back to a crash.
    QTest::newRow("a kind not known: a crash")
        << QByteArray("<ReportKind>Hang</ReportKind>") << QByteArray() << "crash" << qint64(-1) << false << QString();
}

void tst_ReportContent::kinds()
{
    QFETCH(QByteArray, kindElement);
    QFETCH(QByteArray, extra);
    QFETCH(QString, kind);
    QFETCH(qint64, freezeMs);
    QFETCH(bool, freezeEnded);
    QFETCH(QString, endCause);
    QByteArray log = JxTestArchives::crashLog({QStringLiteral("main")});
    log.insert(log.lastIndexOf("</Exception>"), extra);
    QByteArray descriptor = JxTestArchives::descriptor(QStringLiteral("App"), QStringLiteral("1.0"));
    // The kind goes in just before the empty file list, so the helper's descriptor has to contain
    // exactly that tag. Otherwise nothing is replaced and the rows that name a kind fail.
    descriptor.replace("<FileList/>", kindElement + "<FileList/>");
    const JxReportContent read = JxReportContent::read(
        JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), log}, {QStringLiteral("crashrpt.xml"), descriptor}}));
    QVERIFY2(read.readable, qPrintable(read.why));
    JxReportContent restored;
    QVERIFY(JxReportContent::fromDetails(read.details(), &restored));
    // The cast gives both entries of the braced list the same pointer type, without which the loop
    // would not compile.
    for (const JxReportContent *c : {&read, const_cast<const JxReportContent *>(&restored)}) {
        QCOMPARE(c->kind, kind);
        QCOMPARE(c->freezeMs, freezeMs);
        QCOMPARE(c->freezeEnded, freezeEnded);
        QCOMPARE(c->endCause, endCause);
    }
}

QTEST_GUILESS_MAIN(tst_ReportContent)
#include "tst_reportcontent.moc"
