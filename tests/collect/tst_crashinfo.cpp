// SPDX-License-Identifier: MIT
// The upload summary: its exact layout, the type codes, what is left out,
// escaping, and the one failure it reports.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include "JxCrashRun.h"
#include "CJxCrashInfo.h"

namespace {

// Writes upload summaries with CJxCrashInfo::CreateSummary and checks them in two ways. The golden
// rows compare the whole file byte for byte, which fixes layout and order; the other tables read
// the file back through parse() into this structure and compare just the values they are about.
// listOf() turns plain paths into the list that CreateSummary takes, and the tests that succeed
// write to the same summaryPath(), so each row replaces the file of the row before. The last test
// covers a target folder that does not exist.
struct Summary
{
    // Stays false until parse() has reached the end without an error.
    bool wellFormed = false;
    QString productName;
    // File names and types are collected in document order into separate lists, so a file without
    // a name element would shift one against the other.
    QStringList fileNames;
    QStringList types;
};

// Picks the three elements out by name wherever they stand and does not check their nesting, which
// the golden rows cover. Values read before an error stay in the result, so callers check
// wellFormed first.
Summary parse(const QByteArray &bytes)
{
    Summary summary;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // readElementText() reads on through the end tag, so the loop goes on after the element.
        // It raises an error if the element has child elements.
        if (xml.name() == QLatin1String("ProductName"))
            summary.productName = xml.readElementText();
        else if (xml.name() == QLatin1String("FileName"))
            summary.fileNames << xml.readElementText();
        else if (xml.name() == QLatin1String("FileInfoType"))
            summary.types << xml.readElementText();
    }
    // An error also ends the loop, so the reason for stopping has to be asked for here; a file cut
    // off in the middle counts as not well formed.
    summary.wellFormed = !xml.hasError();
    return summary;
}

// Each path gets the same description. The golden texts do not contain it, so they also show that
// descriptions stay out of the summary.
JxReportFileList listOf(const QStringList &paths)
{
    JxReportFileList files;
    for (const QString &path : paths)
        files.append(qMakePair(path, QStringLiteral("some file")));
    return files;
}

} // namespace

class tst_CrashInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this before the other tests and skips them if it fails, so a folder that could
    // not be created does not show up as many unrelated failures.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void golden_data();
    void golden();
    void typeCode_data();
    void typeCode();
    void leftOut_data();
    void leftOut();
    void texts_data();
    void texts();
    void missingFolder();

private:
    // The name has the form of a real summary, an identifier followed by "upload.xml".
    // leftOut_data() lists a file of this same name to see it dropped.
    QString summaryPath() const { return m_dir.filePath(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950eupload.xml")); }

    QTemporaryDir m_dir;
};

void tst_CrashInfo::golden_data()
{
    QTest::addColumn<QString>("productName");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArray>("expected");

    // A file listed twice is written twice, and the order of the list is kept. Of each path only
    // the last part appears, while the Path element stays empty.
    QTest::newRow("the files of a crash, a host file listed twice")
        << "Tessaline"
        << QStringList{"/home/u/host.log", "/home/u/host.log", "/tmp/crashinfo.xml", "/tmp/gl_info.txt",
                       "/tmp/printer_info.txt", "/tmp/mac_info.txt"}
        << QByteArray(R"(<IdInfo>
    <SerialNumber>-</SerialNumber>
    <MachineName>-</MachineName>
    <MachineIPName>-</MachineIPName>
    <UsageID>-</UsageID>
    <EmailAddress/>
    <ProductName>Tessaline</ProductName>
    <ProductVersion/>
    <Sender>JxCrashRpt.dylib</Sender>
    <FileList/>
    <GuidPrefix/>
    <FileInfoDataArray>
        <FileInfoData>
            <FileName>host.log</FileName>
            <Path/>
            <FileInfoType>1</FileInfoType>
        </FileInfoData>
        <FileInfoData>
            <FileName>host.log</FileName>
            <Path/>
            <FileInfoType>1</FileInfoType>
        </FileInfoData>
        <FileInfoData>
            <FileName>crashinfo.xml</FileName>
            <Path/>
            <FileInfoType>4</FileInfoType>
        </FileInfoData>
        <FileInfoData>
            <FileName>gl_info.txt</FileName>
            <Path/>
            <FileInfoType>8</FileInfoType>
        </FileInfoData>
        <FileInfoData>
            <FileName>printer_info.txt</FileName>
            <Path/>
            <FileInfoType>8</FileInfoType>
        </FileInfoData>
        <FileInfoData>
            <FileName>mac_info.txt</FileName>
            <Path/>
            <FileInfoType>8</FileInfoType>
        </FileInfoData>
    </FileInfoDataArray>
</IdInfo>
)");
    // Empty values collapse to a single tag: both the product name and the whole file array are
    // written as empty elements and not left out.
    QTest::newRow("no files, no product name") << "" << QStringList() << QByteArray(R"(<IdInfo>
    <SerialNumber>-</SerialNumber>
    <MachineName>-</MachineName>
    <MachineIPName>-</MachineIPName>
    <UsageID>-</UsageID>
    <EmailAddress/>
    <ProductName/>
    <ProductVersion/>
    <Sender>JxCrashRpt.dylib</Sender>
    <FileList/>
    <GuidPrefix/>
    <FileInfoDataArray/>
</IdInfo>
)");
}

void tst_CrashInfo::golden()
{
    QFETCH(QString, productName);
    QFETCH(QStringList, paths);
    QFETCH(QByteArray, expected);

    JxReportFileList files = listOf(paths);
    QVERIFY(CJxCrashInfo::CreateSummary(summaryPath(), productName, files));
    // Every byte counts, including the indentation and the line feed after the closing tag.
    QCOMPARE(jxReadFile(summaryPath()), expected);
    // The list is passed as a variable that the call could alter, so it is compared with a freshly
    // built one.
    QCOMPARE(files, listOf(paths)); // read only
}

void tst_CrashInfo::typeCode_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");

    // The type follows from the last three characters of the path, whatever their case; a path
    // that matches no known ending gets 0.
    QTest::newRow("xml") << "/tmp/crashrpt.xml" << "4";
    QTest::newRow("txt") << "/tmp/mac_info.txt" << "8";
    QTest::newRow("log, upper case") << "/var/HOST.LOG" << "1";
    QTest::newRow("dmp") << "/tmp/core.dmp" << "3";
    QTest::newRow("scr, mixed case") << "/tmp/shot.ScR" << "9";
    // No dot is needed: "ChangeLog" ends in "Log" and so counts as a log file, type 1.
    QTest::newRow("no dot, ends in log") << "/src/ChangeLog" << "1";
    QTest::newRow("no dot, ends in txt") << "/tmp/notestxt" << "8";
    // The last three characters are "bak", so the ".xml" before them has no effect and the type is
    // 0.
    QTest::newRow("the whole path, not the suffix") << "/tmp/a.xml.bak" << "0";
    QTest::newRow("unknown") << "/tmp/archive.zip" << "0";
    // A path of two characters has no three to compare and must fall to 0.
    QTest::newRow("shorter than three") << "lo" << "0";
    // The last three characters are "og/", which match nothing. The file is still listed, since
    // typeCode() expects exactly one type.
    QTest::newRow("no name after the folder") << "/tmp/log/" << "0";
}

void tst_CrashInfo::typeCode()
{
    QFETCH(QString, path);
    QFETCH(QString, type);

    JxReportFileList files = listOf({path});
    QVERIFY(CJxCrashInfo::CreateSummary(summaryPath(), QStringLiteral("P"), files));
    const Summary summary = parse(jxReadFile(summaryPath()));
    QVERIFY(summary.wellFormed);
    // Comparing whole lists also catches a file that is missing or written twice.
    QCOMPARE(summary.types, QStringList{type});
}

void tst_CrashInfo::leftOut_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("fileNames");

    // The entry to drop stands between two others, which must both remain and keep their order.
    QTest::newRow("a summary of this crash")
        << QStringList{"/tmp/a.txt", "/tmp/0f8fad5b-d9cb-469f-a165-70867728950eupload.xml", "/tmp/b.txt"}
        << QStringList{"a.txt", "b.txt"};
    // The ending is compared without regard to case. With its one file dropped, the summary lists
    // none.
    QTest::newRow("upper case") << QStringList{"/tmp/UPLOAD.XML"} << QStringList();
    // The rule looks at the ending alone, so "myupload.xml" is dropped too although it is a
    // different name.
    QTest::newRow("tail of a longer name") << QStringList{"/tmp/myupload.xml", "/tmp/c.log"} << QStringList{"c.log"};
    // Here "upload.xml" is followed by ".bak", so the file is kept.
    QTest::newRow("upload.xml not at the end") << QStringList{"/tmp/upload.xml.bak"} << QStringList{"upload.xml.bak"};
}

void tst_CrashInfo::leftOut()
{
    QFETCH(QStringList, paths);
    QFETCH(QStringList, fileNames);

    JxReportFileList files = listOf(paths);
    QVERIFY(CJxCrashInfo::CreateSummary(summaryPath(), QStringLiteral("P"), files));
    const Summary summary = parse(jxReadFile(summaryPath()));
    QVERIFY(summary.wellFormed);
    QCOMPARE(summary.fileNames, fileNames);
}

void tst_CrashInfo::texts_data()
{
    QTest::addColumn<QString>("productName");
    QTest::addColumn<QString>("path");
    // The expected values are those after reading back. Escaped markup therefore returns
    // unchanged, while characters that were left out are missing.
    QTest::addColumn<QString>("readProductName");
    QTest::addColumn<QString>("readFileName");

    QTest::newRow("markup characters")
        << "A <b> & \"c\" 'd'" << "/tmp/x&y<z>.txt" << "A <b> & \"c\" 'd'" << "x&y<z>.txt";
    // U+0001, U+001F and U+FFFE vanish without a replacement, so the letters around them close up
    // to "BadName".
    QTest::newRow("characters XML does not allow are left out")
        << QStringLiteral("Bad\x01Na\x1Fme\uFFFE") << QStringLiteral("/tmp/we\x02ird.txt") << "BadName" << "weird.txt";
    // A name made up of one forbidden character ends up empty, and the summary must still be well
    // formed.
    QTest::newRow("nothing left of the name") << QStringLiteral("\x01") << "/tmp/a.txt" << "" << "a.txt";
    QTest::newRow("beyond Latin-1") << QStringLiteral("Tessa\u00E9line \U0001F600") << "/tmp/\u00FC.txt"
                                    << QStringLiteral("Tessa\u00E9line \U0001F600") << "\u00FC.txt";
}

void tst_CrashInfo::texts()
{
    QFETCH(QString, productName);
    QFETCH(QString, path);
    QFETCH(QString, readProductName);
    QFETCH(QString, readFileName);

    JxReportFileList files = listOf({path});
    QVERIFY(CJxCrashInfo::CreateSummary(summaryPath(), productName, files));
    const QByteArray bytes = jxReadFile(summaryPath());
    // Checked on the raw bytes because the XML reader accepts such a mark and parse() would not
    // show it.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF")); // no byte-order mark
    const Summary summary = parse(bytes);
    // On failure the whole file is printed, since the parsed values say little about broken XML.
    QVERIFY2(summary.wellFormed, bytes.constData());
    QCOMPARE(summary.productName, readProductName);
    QCOMPARE(summary.fileNames, QStringList{readFileName});
}

void tst_CrashInfo::missingFolder()
{
    const QString path = m_dir.filePath(QStringLiteral("missing/upload.xml"));
    JxReportFileList files = listOf({QStringLiteral("/tmp/a.txt")});
    // A file that cannot be created must be reported as false. The checks below make sure that the
    // call neither leaves a file nor creates the folder to get its way.
    QVERIFY(!CJxCrashInfo::CreateSummary(path, QStringLiteral("P"), files));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("missing"))));
}

QTEST_GUILESS_MAIN(tst_CrashInfo)
#include "tst_crashinfo.moc"
