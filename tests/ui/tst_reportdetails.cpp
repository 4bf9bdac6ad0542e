// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <sys/stat.h>
#include "CJxDlgCrashReportDetails_p.h"

namespace {

// Drives the crash report details dialog through its own widgets and compares what they show with
// files written just before. A test fills a temporary folder, hands the dialog a list of path and
// description pairs through setData, moves between rows with Details::select, and reads the table,
// the two boxes and the current text viewer. The list is declared ahead of the dialog, so it
// outlives the dialog that was given its address. Two tests are table driven: their _data slots
// supply rows for size texts and for the cutting of long contents.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short or failed write shows up as a count other than bytes.size(); an empty array passes
    // as 0 == 0. The file is flushed and closed when the QFile goes out of scope, so a caller can
    // have the dialog read it right after the return.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The details dialog with handles on the widgets the tests look at.
struct Details
{
    // Has to stay the first member: the initializers below run in declaration order and search
    // this dialog for its children.
    CJxDlgCrashReportDetails dialog{nullptr};
    // findChild matches both type and object name and gives null when either differs. The tests
    // use these pointers unchecked, so a widget renamed in the form has to be renamed here too.
    QTableWidget *table = dialog.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QLineEdit *name = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditName"));
    QLineEdit *description = dialog.findChild<QLineEdit *>(QStringLiteral("lineEditDescr"));
    QStackedWidget *stack = dialog.findChild<QStackedWidget *>(QStringLiteral("stackFileContent"));

    // Goes through the table's current cell, as a user's click would, but works on a dialog that
    // was never shown. Choosing the row that is already current changes nothing, so tests that
    // want a row shown again go to another row in between.
    void select(int row) { table->setCurrentCell(row, 0); }
    // The cast gives null for a page of another type, and shownText dereferences the result. A row
    // without content therefore still needs a plain text page, only an empty one.
    QPlainTextEdit *viewer() const { return qobject_cast<QPlainTextEdit *>(stack->currentWidget()); }
    QString shownText() const { return viewer()->toPlainText(); }
};

// Taken from the dialog, so the rows built from it follow a change of the limit. It has to remain
// a multiple of 64, or lines(MiB4) would come out shorter than the limit.
const qint64 MiB4 = CJxDlgCrashReportDetails::MaxShownBytes;
// Counted in UTF-16 code units, the unit of QString::size(), not in bytes or whole characters.
const qsizetype MaxLine = CJxDlgCrashReportDetails::MaxShownLineLength;

// Lines of 63 characters and a line feed, size bytes in all.
QByteArray lines(qint64 size)
{
    QByteArray line(63, 'a');
    line += '\n';
    // Integer division drops a remainder: lines(100) would give one line of 64 bytes. Callers pass
    // multiples of 64 to get exactly the size they ask for.
    return line.repeated(size / line.size());
}

} // namespace

// QtTest runs the private slots in the order declared here. A slot whose name ends in _data is no
// test itself; it fills the table for the slot of the same name without the suffix.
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
    void reselectionKeepsLayout();
    void keyboard();
    void cellsNotEditableWholeRowsSelected();
    void notResizable();
};

void tst_ReportDetails::rowTexts_data()
{
    // The column types have to match those of QFETCH in rowTexts exactly. That is why the sizes
    // are wrapped in qint64: a plain 0 would be stored as an int and the fetch would fail.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("sizeText");

    QTest::newRow("empty") << "crashinfo.xml" << qint64(0) << "XML file type" << "0 Bytes";
    QTest::newRow("1023 bytes") << "gl_info.txt" << qint64(1023) << "TXT file type" << "1023 Bytes";
    QTest::newRow("1024 bytes") << "a.log" << qint64(1024) << "LOG file type" << "1 KB";
    // Kilobytes are rounded down: 2047 / 1024 is 1, the same text as for 1024 bytes.
    QTest::newRow("2047 bytes") << "b.log" << qint64(2047) << "LOG file type" << "1 KB";
    // 16 << 20 is 16777216 bytes, and divided by 1024 that is 16384 KB. The limit itself still
    // counts as whole; the next row is one byte longer and gets the note, though its rounded size
    // is the same.
    QTest::newRow("16 MiB: whole") << "c.log" << (qint64(16) << 20) << "LOG file type" << "16384 KB";
    QTest::newRow("over 16 MiB: the part the archive keeps")
        << "d.log" << (qint64(16) << 20) + 1 << "LOG file type" << "16384 KB, last 16384 KB kept";
    // 5 << 30 is 5368709120 bytes, more than 32 bits hold, so a size narrowed to int on its way to
    // the table would show here.
    QTest::newRow("several gigabytes, sparse") << "core.dump" << (qint64(5) << 30) << "DUMP file type"
                                               << "5242880 KB, last 16384 KB kept";
    // Without a dot the type part is empty and the space before "file type" stays.
    QTest::newRow("no dot") << "README" << qint64(10) << " file type" << "10 Bytes";
    // The type begins after the first dot, not the last, and is put in upper case.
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
    // The list holds the full path, while the table shows only the file name.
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
    // The folder must exist before setData looks at the files: the system walks through sub to
    // resolve "sub/..", and without it the first path would lead nowhere. Building the list
    // earlier is harmless, as it only holds strings.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));

    Details details;
    details.dialog.setData(&list);
    // Nothing was selected by the test, so setData itself must have chosen the first row and
    // filled the boxes and the viewer.
    QCOMPARE(details.table->currentRow(), 0);
    // One selected row counts as four items, one for each column.
    QCOMPARE(details.table->selectedItems().size(), 4);
    // The expected path is made canonical as well, because the temporary folder may itself be
    // reached through a symbolic link.
    QCOMPARE(details.name->text(), QDir::toNativeSeparators(QFileInfo(dir.filePath("crashinfo.xml")).canonicalFilePath()));
    QCOMPARE(details.description->text(), QStringLiteral("Crash Log"));
    QCOMPARE(details.shownText(), QStringLiteral("<crash/>\n"));

    Details empty;
    // A null list is allowed and gives an empty table with no current row.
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
    // "a.txt" is the end of "data.txt", and the third path ends in the first one's file name.
    // Finding a row's content by a partial path or by the bare name would pick the wrong file.
    const JxReportFileList list = {
        {dir.filePath("data.txt"), QStringLiteral("first")},
        {dir.filePath("a.txt"), QStringLiteral("second")},
        {dir.filePath("other/data.txt"), QStringLiteral("third")},
    };
    Details details;
    details.dialog.setData(&list);
    const QStringList expected = {QStringLiteral("data"), QStringLiteral("a"), QStringLiteral("other data")};
    // Starts away from row 0, which is shown already, and comes back to row 2 so that a page made
    // earlier is checked as well as a new one.
    for (int row : {1, 2, 0, 2}) {
        details.select(row);
        QCOMPARE(details.shownText(), expected.at(row));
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
    QCOMPARE(details.shownText(), QStringLiteral("first text"));
    QVERIFY(writeFile(dir.filePath("log.txt"), "changed on disk"));
    // The detour over row 1 makes the return to row 0 a real change of selection. The old text
    // must still be there, which shows that the file was not read a second time.
    details.select(1);
    details.select(0);
    QCOMPARE(details.shownText(), QStringLiteral("first text"));
}

// The counterpart of contentReadOnce: an empty result does not count as read, so a log that gets
// its text only after the dialog has opened can still be seen.
void tst_ReportDetails::emptyFileReadAgain()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("late.txt"), ""));
    QVERIFY(writeFile(dir.filePath("other.txt"), "other"));
    const JxReportFileList list = {{dir.filePath("late.txt"), QString()}, {dir.filePath("other.txt"), QString()}};
    Details details;
    details.dialog.setData(&list);
    QCOMPARE(details.shownText(), QString());
    QVERIFY(writeFile(dir.filePath("late.txt"), "written later"));
    details.select(1);
    details.select(0);
    QCOMPARE(details.shownText(), QStringLiteral("written later"));
}

void tst_ReportDetails::missingFile()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("present.txt"), "present"));
    const JxReportFileList list = {{dir.filePath("present.txt"), QStringLiteral("here")},
                                   {dir.filePath("missing.txt"), QStringLiteral("gone")}};
    Details details;
    details.dialog.setData(&list);
    // A missing file keeps its row. The type comes from the name alone and the size reads as zero.
    QCOMPARE(details.table->item(1, 0)->text(), QStringLiteral("missing.txt"));
    QCOMPARE(details.table->item(1, 2)->text(), QStringLiteral("TXT file type"));
    QCOMPARE(details.table->item(1, 3)->text(), QStringLiteral("0 Bytes"));
    details.select(1);
    // A file that does not exist has no canonical path, so the name box is empty, while the
    // description comes from the list and stays.
    QCOMPARE(details.name->text(), QString());
    QCOMPARE(details.description->text(), QStringLiteral("gone"));
    QCOMPARE(details.shownText(), QString());
}

// A FIFO with no writer would block the dialog forever if it were opened
// for reading; it shows no content, like a missing file.
void tst_ReportDetails::fifoNeverBlocks()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.log"));
    // The mode lets the owner read and write, so a refusal for lack of permission cannot stand in
    // for the check this test is after.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const JxReportFileList list = {{fifo, QStringLiteral("Pipe")}};
    Details details;
    // Row 0 is shown from within setData, so a blocking open would already hang here, before the
    // select below.
    details.dialog.setData(&list);
    details.select(0);
    QCOMPARE(details.description->text(), QStringLiteral("Pipe"));
    QCOMPARE(details.shownText(), QString());
    // Called directly too, so that the reading function itself has to refuse a FIFO and not just
    // the dialog around it.
    QCOMPARE(CJxDlgCrashReportDetails::readShownText(fifo), QString());
}

void tst_ReportDetails::shownText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const QString a = QStringLiteral("a");
    // Builds the note expected after a cut line; left is the number of code units of that line
    // that are not shown. The wording has to match the dialog's exactly.
    const auto cutNote = [](qsizetype left) {
        return QStringLiteral(" [line cut: %1 more characters not shown]").arg(left);
    };
    // The literal is split before the "e" because a hex escape takes in as many hex digits as
    // follow: "\x9fe" would be read as one escape.
    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\n") << QString::fromUtf8("Grüße €\n");
    // The length is given because the constructor would otherwise stop at the first NUL itself.
    // What follows the NUL is dropped without a note in a file below the byte limit.
    QTest::newRow("up to the first NUL") << QByteArray("abc\0def\0", 8) << "abc";
    QTest::newRow("NUL first") << QByteArray("\0abc", 4) << "";
    QTest::newRow("exactly the byte limit: whole") << lines(MiB4) << QString::fromLatin1(lines(MiB4));
    // The file has 10 bytes more than the limit. The last line shown is 64 characters without a
    // line feed, so one is put in before the note.
    QTest::newRow("over the byte limit: cut, with the note")
        << lines(MiB4 - 64) + QByteArray(74, 'a')
        << QString::fromLatin1(lines(MiB4 - 64)) + a.repeated(64) + "\n[10 more bytes not shown]";
    // Here the cut falls right after a line feed, and the note follows without another one.
    QTest::newRow("over the byte limit, at the end of a line")
        << lines(MiB4) + "bbbb" << QString::fromLatin1(lines(MiB4)) + "[4 more bytes not shown]";
    // The text before the three-byte character ends one byte short of the limit, so only its first
    // byte would fit. It is left out whole, and the note counts its 3 bytes and the "b": 4.
    QTest::newRow("byte limit inside a UTF-8 sequence: left out whole")
        << lines(MiB4 - 64) + QByteArray(63, 'a') + "\xe2\x82\xac" "b"
        << QString::fromLatin1(lines(MiB4 - 64)) + a.repeated(63) + "\n[4 more bytes not shown]";
    // The file is MaxShownBytes + 5 bytes long and 4 of them are shown, so the note counts the NUL
    // and what comes after it: MaxShownBytes + 1.
    QTest::newRow("NUL before the byte limit of a long file")
        << QByteArray("head\0", 5) + QByteArray(MiB4, 'x')
        << QStringLiteral("head\n[%1 more bytes not shown]").arg(MiB4 + 1);
    QTest::newRow("line of the length limit: whole")
        << QByteArray(MaxLine, 'a') + "\nnext" << a.repeated(MaxLine) + "\nnext";
    QTest::newRow("longer lines cut, the lines around them kept")
        << "s\n" + QByteArray(MaxLine + 1, 'a') + "\nt\n" + QByteArray(MaxLine + 2, 'a')
        << "s\n" + a.repeated(MaxLine) + cutNote(1) + "\nt\n" + a.repeated(MaxLine) + cutNote(2);
    // The byte limit applies first. The line note counts only what is left of the bytes within
    // that limit, and the 10 bytes beyond it appear in the second note alone.
    QTest::newRow("one line over the byte limit: both notes")
        << QByteArray(MiB4 + 10, 'a')
        << a.repeated(MaxLine) + cutNote(MiB4 - MaxLine) + "\n[10 more bytes not shown]";
    // The character needs two code units and only one is free before the limit. Both move to the
    // hidden part, which with the "z" makes 3.
    QTest::newRow("a character of two code units at the cut: left out whole")
        << QByteArray(MaxLine - 1, 'a') + "\xf0\x9f\x98\x80" "z"
        << a.repeated(MaxLine - 1) + cutNote(3);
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
    const QString shown = details.shownText();
    // The sizes are compared first and the texts with QVERIFY, so a failure reports two numbers
    // rather than megabytes of text.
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
    // Had the viewer taken this as rich text, toPlainText would give "bold & link" without the
    // tags.
    QCOMPARE(details.shownText(), QString::fromUtf8(markup));
}

// A row shown before keeps its laid-out text: no change of the document and
// no new layout when it is selected again.
void tst_ReportDetails::reselectionKeepsLayout()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("host.log"), lines(64 * 1000)));
    QVERIFY(writeFile(dir.filePath("other.txt"), "other"));
    const JxReportFileList list = {{dir.filePath("host.log"), QString()}, {dir.filePath("other.txt"), QString()}};
    Details details;
    details.dialog.setData(&list);
    details.dialog.show();
    // The text is laid out only once the viewer is painted, so the window has to be on screen
    // before the layout can be looked at.
    QVERIFY(QTest::qWaitForWindowExposed(&details.dialog));
    QTest::qWait(20);

    QPlainTextEdit *first = details.viewer();
    QTextDocument *document = first->document();
    // Makes sure there is a layout to lose; without this the checks at the end could pass on a
    // text that was never laid out.
    QVERIFY(document->firstBlock().layout()->lineCount() > 0);
    int changes = 0;
    // Connected after the first display, so that the initial layout is not counted. The three
    // signals cover an edit, a request to repaint and a change of the document's size.
    connect(document, &QTextDocument::contentsChange, this, [&] { ++changes; });
    connect(document->documentLayout(), &QAbstractTextDocumentLayout::update, this, [&] { ++changes; });
    connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [&] { ++changes; });

    details.select(1);
    QCOMPARE(details.shownText(), QStringLiteral("other"));
    QTest::qWait(20);
    details.select(0);
    QTest::qWait(20);
    // Getting the same viewer and document back means that a row has a page of its own; one shared
    // viewer with its text replaced would fail here.
    QCOMPARE(details.viewer(), first);
    QCOMPARE(first->document(), document);
    QCOMPARE(changes, 0);
    QVERIFY(document->firstBlock().layout()->lineCount() > 0);
}

// Tab goes from the table through the two boxes to the text and back;
// Escape closes the dialog.
void tst_ReportDetails::keyboard()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("one.txt"), "1"));
    QVERIFY(writeFile(dir.filePath("two.txt"), "2"));
    const JxReportFileList list = {{dir.filePath("one.txt"), QString()}, {dir.filePath("two.txt"), QString()}};
    Details details;
    details.dialog.setData(&list);
    details.select(1); // a viewer made after the form's keeps its place
    details.select(0);
    details.dialog.show();
    details.dialog.activateWindow();
    // Focus follows the active window: until this one is active, focusWidget() may be null and the
    // key clicks below would have no target.
    QVERIFY(QTest::qWaitForWindowActive(&details.dialog));
    details.table->setFocus();

    // The viewer is looked up here, so the row must not change before the end of the test. Tab has
    // to leave the table at once instead of going from cell to cell, and to leave the text instead
    // of being typed into it.
    const QList<QWidget *> chain = {details.name, details.description, details.viewer(), details.table};
    for (QWidget *next : chain) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // The loop ended on the table, so one step back must land on the viewer.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), details.viewer());

    // Sent to the viewer, which has the focus, so the key also has to pass through it to reach the
    // dialog.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!details.dialog.isVisible());
    QCOMPARE(details.dialog.result(), int(QDialog::Rejected));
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
    // The rectangle is in viewport coordinates, which is why the mouse events go to the viewport
    // and not to the table.
    const QRect cell = details.table->visualItemRect(size);
    QTest::mouseClick(details.table->viewport(), Qt::LeftButton, {}, cell.center());
    // Double click, F2 and plain typing are the usual ways to start an edit. If one of them
    // worked, the size cell would no longer read "1 Bytes".
    QTest::mouseDClick(details.table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClick(details.table, Qt::Key_F2);
    QTest::keyClicks(details.table, QStringLiteral("99"));
    QCOMPARE(size->text(), QStringLiteral("1 Bytes"));
    QCOMPARE(details.table->currentRow(), 1);
    // The click hit a single cell, and the four selected items show that the selection grew to the
    // whole row.
    QCOMPARE(details.table->selectedItems().size(), 4);
    QCOMPARE(details.shownText(), QStringLiteral("2"));
}

void tst_ReportDetails::notResizable()
{
    Details details;
    QCOMPARE(details.dialog.size(), QSize(662, 451));
    // Tried in both directions, since a minimum size alone would stop only the shrinking and a
    // maximum only the growing.
    details.dialog.resize(900, 700);
    QCOMPARE(details.dialog.size(), QSize(662, 451));
    details.dialog.resize(300, 200);
    QCOMPARE(details.dialog.size(), QSize(662, 451));
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the meta-object code, needed because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(tst_ReportDetails)
#include "tst_reportdetails.moc"
