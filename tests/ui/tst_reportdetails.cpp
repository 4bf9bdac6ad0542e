#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <sys/stat.h>
#include "CJxDlgCrashReportDetails.h"

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The details dialog with handles on the widgets the tests look at.
struct Details
{
    CJxDlgCrashReportDetails dialog{nullptr};
    QTableWidget *table = dialog.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QLineEdit *name = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditName"));
    QLineEdit *description = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditDescr"));
    QTextEdit *content = dialog.findChild<QTextEdit *>(QStringLiteral("teFileContent"));

    void select(int row) { table->setCurrentCell(row, 0); }
};

const qint64 MiB4 = CJxDlgCrashReportDetails::MaxShownBytes;

} // namespace

class tst_ReportDetails : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowTexts_data();
    void rowTexts();
    void firstRowShownAtOpen();
    void eachRowShowsItsOwnFile();
    void contentReadOnce();
    void emptyFileReadAgain();
    void missingFile();
    void fifoNeverBlocks();
    void shownText_data();
    void shownText();
    void markupShownAsCharacters();
    void cellsNotEditableWholeRowsSelected();
    void notResizable();
};

void tst_ReportDetails::rowTexts_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("sizeText");

    QTest::newRow("empty") << "crashinfo.xml" << qint64(0) << "XML file type" << "0 Bytes";
    QTest::newRow("1023 bytes") << "gl_info.txt" << qint64(1023) << "TXT file type" << "1023 Bytes";
    QTest::newRow("1024 bytes") << "a.log" << qint64(1024) << "LOG file type" << "1 KB";
    QTest::newRow("2047 bytes") << "b.log" << qint64(2047) << "LOG file type" << "1 KB";
    QTest::newRow("16 MiB: whole") << "c.log" << (qint64(16) << 20) << "LOG file type" << "16384 KB";
    QTest::newRow("over 16 MiB: the part the archive keeps")
        << "d.log" << (qint64(16) << 20) + 1 << "LOG file type" << "16384 KB, last 16384 KB kept";
    QTest::newRow("several gigabytes, sparse") << "core.dump" << (qint64(5) << 30) << "DUMP file type"
                                               << "5242880 KB, last 16384 KB kept";
    QTest::newRow("no dot") << "README" << qint64(10) << " file type" << "10 Bytes";
    QTest::newRow("two dots") << "report.tar.gz" << qint64(10) << "TAR.GZ file type" << "10 Bytes";
}

void tst_ReportDetails::rowTexts()
{
    QFETCH(QString, fileName);
    QFETCH(qint64, size);
    QFETCH(QString, type);
    QFETCH(QString, sizeText);

    QTemporaryDir dir;
    QFile file(dir.filePath(fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size)); // sparse where the file system allows
    file.close();

    const JxReportFileList list = {{file.fileName(), QStringLiteral("Some File")}};
    Details details;
    details.dialog.setData(&list);
    QCOMPARE(details.table->rowCount(), 1);
    QCOMPARE(details.table->item(0, 0)->text(), fileName);
    QCOMPARE(details.table->item(0, 1)->text(), QStringLiteral("Some File"));
    QCOMPARE(details.table->item(0, 2)->text(), type);
    QCOMPARE(details.table->item(0, 3)->text(), sizeText);
    // 17 pixels, unless the font needs more.
    QCOMPARE(details.table->rowHeight(0), qMax(17, details.table->verticalHeader()->minimumSectionSize()));
}

void tst_ReportDetails::firstRowShownAtOpen()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("crashinfo.xml"), "<crash/>\n"));
    QVERIFY(writeFile(dir.filePath("gl_info.txt"), "GL\n"));
    // The path as listed may be roundabout; the name box shows the real one.
    const JxReportFileList list = {
        {dir.path() + QStringLiteral("/./sub/../crashinfo.xml"), QStringLiteral("Crash Log")},
        {dir.filePath("gl_info.txt"), QStringLiteral("OpenGL Information")},
    };
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));

    Details details;
    details.dialog.setData(&list);
    QCOMPARE(details.table->currentRow(), 0);
    QCOMPARE(details.table->selectedItems().size(), 4);
    QCOMPARE(details.name->text(), QDir::toNativeSeparators(QFileInfo(dir.filePath("crashinfo.xml")).canonicalFilePath()));
    QCOMPARE(details.description->text(), QStringLiteral("Crash Log"));
    QCOMPARE(details.content->toPlainText(), QStringLiteral("<crash/>\n"));

    Details empty;
    empty.dialog.setData(nullptr);
    QCOMPARE(empty.table->rowCount(), 0);
    QCOMPARE(empty.table->currentRow(), -1);
    QCOMPARE(empty.name->text(), QString());
}

// Names that are parts of other paths, and one name in two folders.
void tst_ReportDetails::eachRowShowsItsOwnFile()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("other")));
    QVERIFY(writeFile(dir.filePath("data.txt"), "data"));
    QVERIFY(writeFile(dir.filePath("a.txt"), "a"));
    QVERIFY(writeFile(dir.filePath("other/data.txt"), "other data"));
    const JxReportFileList list = {
        {dir.filePath("data.txt"), QStringLiteral("first")},
        {dir.filePath("a.txt"), QStringLiteral("second")},
        {dir.filePath("other/data.txt"), QStringLiteral("third")},
    };
    Details details;
    details.dialog.setData(&list);
    const QStringList expected = {QStringLiteral("data"), QStringLiteral("a"), QStringLiteral("other data")};
    for (int row : {1, 2, 0, 2}) {
        details.select(row);
        QCOMPARE(details.content->toPlainText(), expected.at(row));
        QCOMPARE(details.description->text(), list.at(row).second);
        QCOMPARE(details.name->text(), QFileInfo(list.at(row).first).canonicalFilePath());
    }
}

void tst_ReportDetails::contentReadOnce()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("log.txt"), "first text"));
    QVERIFY(writeFile(dir.filePath("other.txt"), "other"));
    const JxReportFileList list = {{dir.filePath("log.txt"), QString()}, {dir.filePath("other.txt"), QString()}};
    Details details;
    details.dialog.setData(&list);
    QCOMPARE(details.content->toPlainText(), QStringLiteral("first text"));
    QVERIFY(writeFile(dir.filePath("log.txt"), "changed on disk"));
    details.select(1);
    details.select(0);
    QCOMPARE(details.content->toPlainText(), QStringLiteral("first text"));
}

void tst_ReportDetails::emptyFileReadAgain()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("late.txt"), ""));
    QVERIFY(writeFile(dir.filePath("other.txt"), "other"));
    const JxReportFileList list = {{dir.filePath("late.txt"), QString()}, {dir.filePath("other.txt"), QString()}};
    Details details;
    details.dialog.setData(&list);
    QCOMPARE(details.content->toPlainText(), QString());
    QVERIFY(writeFile(dir.filePath("late.txt"), "written later"));
    details.select(1);
    details.select(0);
    QCOMPARE(details.content->toPlainText(), QStringLiteral("written later"));
}

void tst_ReportDetails::missingFile()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("present.txt"), "present"));
    const JxReportFileList list = {{dir.filePath("present.txt"), QStringLiteral("here")},
                                   {dir.filePath("missing.txt"), QStringLiteral("gone")}};
    Details details;
    details.dialog.setData(&list);
    QCOMPARE(details.table->item(1, 0)->text(), QStringLiteral("missing.txt"));
    QCOMPARE(details.table->item(1, 2)->text(), QStringLiteral("TXT file type"));
    QCOMPARE(details.table->item(1, 3)->text(), QStringLiteral("0 Bytes"));
    details.select(1);
    QCOMPARE(details.name->text(), QString());
    QCOMPARE(details.description->text(), QStringLiteral("gone"));
    QCOMPARE(details.content->toPlainText(), QString());
}

// A FIFO with no writer would block the dialog forever if it were opened
// for reading; it shows no content, like a missing file.
void tst_ReportDetails::fifoNeverBlocks()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.log"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const JxReportFileList list = {{fifo, QStringLiteral("Pipe")}};
    Details details;
    details.dialog.setData(&list);
    details.select(0);
    QCOMPARE(details.description->text(), QStringLiteral("Pipe"));
    QCOMPARE(details.content->toPlainText(), QString());
    QCOMPARE(CJxDlgCrashReportDetails::readShownText(fifo), QString());
}

void tst_ReportDetails::shownText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\n") << QString::fromUtf8("Grüße €\n");
    QTest::newRow("up to the first NUL") << QByteArray("abc\0def\0", 8) << "abc";
    QTest::newRow("NUL first") << QByteArray("\0abc", 4) << "";
    QTest::newRow("exactly the limit: whole")
        << QByteArray(MiB4, 'a') << QString(MiB4, QLatin1Char('a'));
    QTest::newRow("over the limit: cut, with the note")
        << QByteArray(MiB4 + 10, 'a') << QString(MiB4, QLatin1Char('a')) + "\n[10 more bytes not shown]";
    QTest::newRow("over the limit, ending a line")
        << QByteArray(MiB4 - 1, 'a') + "\nbbbb" << QString(MiB4 - 1, QLatin1Char('a')) + "\n[4 more bytes not shown]";
    QTest::newRow("limit inside a UTF-8 sequence: left out whole")
        << QByteArray(MiB4 - 1, 'a') + "\xe2\x82\xac" "b"
        << QString(MiB4 - 1, QLatin1Char('a')) + "\n[4 more bytes not shown]";
    QTest::newRow("NUL before the limit of a long file")
        << QByteArray("head\0", 5) + QByteArray(MiB4, 'x')
        << QStringLiteral("head\n[%1 more bytes not shown]").arg(MiB4 + 1);
}

void tst_ReportDetails::shownText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("log.txt"), bytes));
    const JxReportFileList list = {{dir.filePath("log.txt"), QString()}};
    Details details;
    details.dialog.setData(&list);
    const QString shown = details.content->toPlainText();
    QCOMPARE(shown.size(), expected.size());
    QVERIFY(shown == expected);
}

void tst_ReportDetails::markupShownAsCharacters()
{
    const QByteArray markup = "<html><body><b>bold</b> &amp; <a href=\"x\">link</a></body></html>\n";
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("host.log"), markup));
    const JxReportFileList list = {{dir.filePath("host.log"), QString()}};
    Details details;
    details.dialog.setData(&list);
    QCOMPARE(details.content->toPlainText(), QString::fromUtf8(markup));
}

void tst_ReportDetails::cellsNotEditableWholeRowsSelected()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("one.txt"), "1"));
    QVERIFY(writeFile(dir.filePath("two.txt"), "2"));
    const JxReportFileList list = {{dir.filePath("one.txt"), QStringLiteral("One")},
                                   {dir.filePath("two.txt"), QStringLiteral("Two")}};
    Details details;
    details.dialog.setData(&list);
    details.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&details.dialog));

    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column)
            QVERIFY(!(details.table->item(row, column)->flags() & Qt::ItemIsEditable));
    QTableWidgetItem *size = details.table->item(1, 3);
    const QRect cell = details.table->visualItemRect(size);
    QTest::mouseClick(details.table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(details.table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClick(details.table, Qt::Key_F2);
    QTest::keyClicks(details.table, QStringLiteral("99"));
    QCOMPARE(size->text(), QStringLiteral("1 Bytes"));
    QCOMPARE(details.table->currentRow(), 1);
    QCOMPARE(details.table->selectedItems().size(), 4);
    QCOMPARE(details.content->toPlainText(), QStringLiteral("2"));
}

void tst_ReportDetails::notResizable()
{
    Details details;
    QCOMPARE(details.dialog.size(), QSize(662, 451));
    details.dialog.resize(900, 700);
    QCOMPARE(details.dialog.size(), QSize(662, 451));
    details.dialog.resize(300, 200);
    QCOMPARE(details.dialog.size(), QSize(662, 451));
}

QTEST_MAIN(tst_ReportDetails)
#include "tst_reportdetails.moc"
