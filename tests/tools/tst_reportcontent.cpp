// SPDX-License-Identifier: MIT
#include "JxArchiveReader.h"
#include "JxReportContent.h"
#include "JxTestArchives.h"

#include <QtTest>

class tst_ReportContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsReport();
    void hostileArchiveIsUnreadable_data();
    void hostileArchiveIsUnreadable();
    void fileViewIsCapped();
};

void tst_ReportContent::readsReport()
{
    // The function name holds angle brackets and the reason an ampersand, so both come back intact
    // only if XML escaping is undone on reading; the umlaut does the same for the encoding of the
    // descriptor.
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
    QCOMPARE(report.frames.at(0).file, QStringLiteral("/src/app/main.cpp"));
    QCOMPARE(report.frames.at(0).line, 42);
    QCOMPARE(report.modules.size(), 1);
    QCOMPARE(report.modules.at(0).buildId, QStringLiteral("4f2a"));
    QCOMPARE(report.files.size(), 3);
    // Files are listed in the order they were put into the archive, with their unpacked size.
    QCOMPARE(report.files.at(2), qMakePair(QStringLiteral("notes.txt"), qint64(3000)));
    QVERIFY(report.systemInfo.contains(qMakePair(QStringLiteral("Processor Architecture"), QStringLiteral("x86_64"))));
}

void tst_ReportContent::hostileArchiveIsUnreadable_data()
{
    QTest::addColumn<QByteArray>("archive");
    // One row per archive, named after its entry, so a failure tells which of them was accepted.
    for (const auto &entry : JxTestArchives::hostile())
        QTest::newRow(qPrintable(entry.first)) << entry.second;
}

void tst_ReportContent::hostileArchiveIsUnreadable()
{
    QFETCH(QByteArray, archive);
    const JxReportContent report = JxReportContent::read(archive);
    QVERIFY(!report.readable);
    // A refusal has to come with a reason, since callers have only this text to show.
    QVERIFY(!report.why.isEmpty());
    // The frame limit holds for a refused archive too, whatever was parsed before reading stopped.
    QVERIFY(report.frames.size() <= JxReportContent::MaxFrames);
}

void tst_ReportContent::fileViewIsCapped()
{
    const QByteArray big(200000, 'x');
    const QByteArray archive = JxTestArchives::zip({{QStringLiteral("big.txt"), big}});
    QByteArray data;
    bool truncated = false;
    // The limit cuts the data and still counts as success; only the flag tells a cut file from a
    // whole one.
    QVERIFY(JxReportContent::readFile(archive, QStringLiteral("big.txt"), 1000, &data, &truncated));
    QVERIFY(truncated);
    QCOMPARE(data, big.left(1000));
    // The limit equals the size, the boundary where nothing is cut. The same variables are passed
    // again, so this also shows that data is replaced, not appended to, and that the flag is
    // reset.
    QVERIFY(JxReportContent::readFile(archive, QStringLiteral("big.txt"), big.size(), &data, &truncated));
    QVERIFY(!truncated);
    QCOMPARE(data, big);
    // A name that is not in the archive is a failure, not an empty file.
    QVERIFY(!JxReportContent::readFile(archive, QStringLiteral("other.txt"), 1000, &data, &truncated));
}

QTEST_GUILESS_MAIN(tst_ReportContent)
#include "tst_reportcontent.moc"
