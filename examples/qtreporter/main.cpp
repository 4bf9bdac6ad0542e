// SPDX-License-Identifier: MIT
// A Qt host with the crash reporter as one object: its names come from
// QCoreApplication, its last words from a lambda, and the fate of reports
// that an earlier crash left pending arrives as signals.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <thread>

// Reads the command line into the reporter's options, connects the crash callback and the
// pending-report signals, and shows the editor window. A requested crash or quit is only queued as
// a timer, so it fires inside app.exec() with everything already in place. A normal exit removes
// the session log and returns the event loop's status.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Set before the reporter is constructed, because it takes its names from here.
    QCoreApplication::setApplicationName(QStringLiteral("Quill"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.1.4"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quill Writers"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A text editor that crashes on request."));
    parser.addHelpOption();
    const QCommandLineOption upload(QStringLiteral("upload"), QStringLiteral("The collection service."),
                                    QStringLiteral("address"), QStringLiteral("http://127.0.0.1:8000/crashupload"));
    const QCommandLineOption crash(QStringLiteral("crash"), QStringLiteral("Crash on the main or a worker thread."),
                                   QStringLiteral("main|worker"));
    const QCommandLineOption endBySignal(QStringLiteral("end-by-signal"),
                                         QStringLiteral("End a crash by its signal, for a core dump."));
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"), QStringLiteral("Quit after this many ms."),
                                       QStringLiteral("ms"));
    parser.addOptions({upload, crash, endBySignal, quitAfter});
    // Ends the process itself on --help or an unknown option, so neither reaches the reporter.
    parser.process(app);

    JxCrashReporter::Options options;
    // Without --upload this is the default value given to the option above.
    options.uploadAddress = parser.value(upload);
    options.mailTo = QStringLiteral("crashes@example.org");
    options.endBySignal = parser.isSet(endBySignal);
    JxCrashReporter reporter(options);

    QMainWindow window;
    auto *editor = new QPlainTextEdit(QStringLiteral("Once upon a time"));
    window.setCentralWidget(editor); // the window owns it

    // The editor's own log goes with the report, written as the crash is taken.
    const QString logPath = QDir::temp().filePath(QStringLiteral("quill-session-%1.log").arg(QCoreApplication::applicationPid()));
    // The reporter is captured by reference, which holds because it lives in main until after the
    // event loop; the editor pointer and the path are copied.
    reporter.setCrashCallback([&reporter, editor, logPath] {
        QFile log(logPath);
        // WriteOnly truncates, so a file left under the same process id is replaced. With the
        // starting text untouched the line ends in 16.
        if (log.open(QIODevice::WriteOnly))
            log.write("characters in the document: " + QByteArray::number(editor->toPlainText().size()) + '\n');
        reporter.addFile(logPath, QStringLiteral("Editor Log"));
    });

    QObject::connect(&reporter, &JxCrashReporter::pendingReportSent, [](const QString &guid) {
        std::printf("pending report sent: %s\n", qPrintable(guid));
        // Into a pipe or file stdout is fully buffered, and a later crash would lose the line.
        std::fflush(stdout);
    });
    QObject::connect(&reporter, &JxCrashReporter::pendingReportKept, [](const QString &guid, int attempts) {
        std::printf("pending report kept: %s after %d failed attempts\n", qPrintable(guid), attempts);
        std::fflush(stdout);
    });
    QObject::connect(&reporter, &JxCrashReporter::pendingReportsAwaitAgreement, [&reporter](int count) {
        // A real editor asks its user here.
        std::printf("%d pending reports await agreement\n", count);
        std::fflush(stdout);
        reporter.sendPendingReports();
    });

    window.show();

    // Empty without --crash; that, or any word but these two, starts no crash.
    const QString where = parser.value(crash);
    if (where == QLatin1String("main"))
        QTimer::singleShot(0, [] { *static_cast<volatile int *>(nullptr) = 1; });
    else if (where == QLatin1String("worker"))
        QTimer::singleShot(0, [] { std::thread([] { *static_cast<volatile int *>(nullptr) = 1; }).detach(); });
    // Text that is not a number converts to 0 and quits as soon as the loop runs.
    if (parser.isSet(quitAfter))
        QTimer::singleShot(parser.value(quitAfter).toInt(), &app, &QCoreApplication::quit);
    const int status = app.exec();
    // Reached only when the event loop returns, so a process that dies in a crash leaves its log
    // on disk.
    QFile::remove(logPath);
    return status;
}
