// SPDX-License-Identifier: MIT
// Renders the crash report dialog and the report details dialog as a user
// sees them after a crash of a sample host, plus the crash dialog in German
// and at a large font.
//   jxdialog-screenshots OUTPUT_DIR TRANSLATIONS_DIR
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTableWidget>
#include <QScopeGuard>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>
#include <cstdio>
#include "CJxDlgCrashReport_p.h"
#include "CJxDlgCrashReportDetails_p.h"

namespace {

// Writes a made-up crash report to a temporary folder, hands its file list to the two dialogs and
// saves a picture of each dialog as a PNG. The results of the writing and drawing steps are joined
// in one flag, so the first failure skips the later pictures and ends in exit code 1. The dialogs
// get a pointer to the list, which main keeps alive for longer than them. The order counts: the
// large font is taken back after its picture, and German comes last because its translator stays
// installed.
const char sAPP_NAME[] = "Sketchbook";
const char sMAIL_TO[] = "crashes@example.org";

// The ampersands in the function signatures are escaped, because a bare one would make this XML
// ill-formed.
const char sCRASH_LOG[] =
    "<?xml version=\"1.0\"?>\n"
    "<Exception>\n"
    "    <ExceptionRecord DateTime=\"Tue Mar 4 14:02:51 2025\" Reason=\"Segmentation Violation\"/>\n"
    "    <OperatingSystem Name=\"Debian GNU/Linux 12\" System=\"Linux\" Release=\"6.1.0-18-amd64\" Version=\"#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1\"/>\n"
    "    <Processor Architecture=\"x86_64\"/>\n"
    "    <CallStack>\n"
    "        <Frame ModuleName=\"libJXCrashRpt.so.1\" Function=\"CJxBacktrace::generateStackTraceReport(int)\" Offset=\"78\" Address=\"0x7f3a1c2b4e1e\"/>\n"
    "        <Frame ModuleName=\"libJXCrashRpt.so.1\" Function=\"signal_handler\" Offset=\"52\" Address=\"0x7f3a1c2b1f34\"/>\n"
    "        <Frame ModuleName=\"libc.so.6\" Function=\"__restore_rt\" Offset=\"0\" Address=\"0x7f3a1b85af90\"/>\n"
    "        <Frame ModuleName=\"sketchbook\" Function=\"Canvas::saveLayer(Layer const&amp;)\" Offset=\"211\" Address=\"0x55d0e3a4c1d3\"/>\n"
    "        <Frame ModuleName=\"sketchbook\" Function=\"Document::save(QString const&amp;)\" Offset=\"96\" Address=\"0x55d0e3a49a60\"/>\n"
    "        <Frame ModuleName=\"libQt6Core.so.6\" Function=\"QObject::event(QEvent*)\" Offset=\"443\" Address=\"0x7f3a1bf4a2bb\"/>\n"
    "    </CallStack>\n"
    "</Exception>\n";

// Opening with WriteOnly empties an existing file, and a write that takes fewer bytes than given
// counts as a failure.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Grabs the widget and not the screen, so the picture holds no window frame. The path is printed
// only once the picture is saved.
bool render(QWidget *dialog, const QString &path)
{
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog))
        return false;
    // Being exposed does not mean being fully drawn: the wait runs the event loop so that pending
    // layout and paint events are handled before the grab.
    QTest::qWait(50);
    if (!dialog->grab().save(path, "PNG"))
        return false;
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(path)));
    return true;
}

// Builds a new dialog on each call, so that it picks up the application font and the translator in
// force at that moment.
bool renderCrashDialog(const JxReportFileList &files, const QString &description, const QString &path)
{
    CJxDlgCrashReport dialog(nullptr);
    dialog.setTitle(QString::fromLatin1(sAPP_NAME));
    dialog.setAllowDebug(false); // as in the crash workflow
    dialog.setFiles(&files);
    dialog.setMailAddress(QString::fromLatin1(sMAIL_TO));
    // The text box is found by its object name, so a new name in the dialog has to be followed
    // here.
    dialog.findChild<QTextEdit *>(QStringLiteral("textDescr"))->setPlainText(description);
    return render(&dialog, path);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt takes its own options out of argc, so the check below counts only the rest: with
    // "-platform offscreen OUT TR" argc falls from 5 to 3.
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR TRANSLATIONS_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString translations = QString::fromLocal8Bit(argv[2]);

    // A fixed folder, so that the pictures do not change from run to run.
    QDir report(QDir::tempPath() + QStringLiteral("/sketchbook-crash"));
    report.removeRecursively();
    if (!report.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(report.path()));
        return 1;
    }
    // Runs on each return from here on, also when the translation is missing. It holds the folder
    // by reference, which works because the guard is declared later and so destroyed first.
    auto cleanup = qScopeGuard([&] { report.removeRecursively(); });
    const QString dir = report.path() + QLatin1Char('/');
    const QString guid = QStringLiteral("3f2b8c1e-9d4a-4e7b-b1c5-6a0d2e8f4b19");
    // The order is relied on below: the files are written by index, and row 1 of the details table
    // is meant to be the crash log.
    const JxReportFileList files = {
        {dir + QStringLiteral("sketchbook.log"), QStringLiteral("Application Log")},
        {dir + QStringLiteral("crashinfo.xml"), QStringLiteral("Crash Log")},
        {dir + QStringLiteral("gl_info.txt"), QStringLiteral("OpenGL Information")},
        {dir + QStringLiteral("printer_info.txt"), QStringLiteral("Printer Information")},
        {dir + QStringLiteral("mac_info.txt"), QStringLiteral("System Information")},
        {dir + guid + QStringLiteral("upload.xml"), QStringLiteral("Upload Summary")},
        {dir + QStringLiteral("crashrpt.xml"), QStringLiteral("Crash Description")},
    };
    // Stops at the first write that fails. The runs of one letter only give a file its size, such
    // as 2600 bytes for the third.
    bool ok = write(files.at(0).first,
                    "14:02:40 Sketchbook 2.5.1 started\n"
                    "14:02:47 opened ~/Drawings/harbour.skb (3 layers)\n"
                    "14:02:51 saving ~/Drawings/harbour.skb\n")
        && write(files.at(1).first, sCRASH_LOG)
        && write(files.at(2).first, QByteArray(2600, 'g'))
        && write(files.at(3).first, QByteArray(812, 'p'))
        && write(files.at(4).first, QByteArray(14500, 'm'))
        && write(files.at(5).first, QByteArray(690, 'u'))
        && write(files.at(6).first, QByteArray(1240, 'c'));

    ok = ok && renderCrashDialog(files, QStringLiteral("I was saving a drawing with three layers."),
                                 out.filePath(QStringLiteral("crash-report-dialog.png")));
    {
        // As a user who has set an 18 pt font sees it.
        const QFont appFont = QApplication::font();
        QFont large = appFont;
        large.setPointSizeF(18);
        // Set before the dialog is built, and put back afterwards so that the pictures that follow
        // have the normal font.
        QApplication::setFont(large);
        ok = ok && renderCrashDialog(files, QStringLiteral("I was saving a drawing with three layers."),
                                     out.filePath(QStringLiteral("crash-report-dialog-18pt.png")));
        QApplication::setFont(appFont);
    }
    {
        CJxDlgCrashReportDetails details(nullptr);
        // The table needs its rows before one of them can be made current.
        details.setData(&files);
        // The crash log, as the user sees it after clicking its row.
        details.findChild<QTableWidget *>(QStringLiteral("tableWidget"))->setCurrentCell(1, 0);
        ok = ok && render(&details, out.filePath(QStringLiteral("report-details-dialog.png")));
    }

    QTranslator german;
    // Tries names from the most to the least specific locale, so a file called jxcrashrpt_de.qm is
    // found. The pictures saved so far stay when this fails.
    if (!german.load(QLocale(QLocale::German), QStringLiteral("jxcrashrpt"), QStringLiteral("_"), translations)) {
        std::fprintf(stderr, "no German translation in %s\n", qPrintable(translations));
        return 1;
    }
    // Reaches the texts looked up from now on, which is why the dialog is built after it.
    QCoreApplication::installTranslator(&german);
    ok = ok && renderCrashDialog(files, QStringLiteral("Ich habe gerade eine Zeichnung gespeichert."),
                                 out.filePath(QStringLiteral("crash-report-dialog-de.png")));
    return ok ? 0 : 1;
}
