// SPDX-License-Identifier: MIT
// A small host application: installs the crash reporter and crashes on request.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <thread>

#include "JxFaults.h"

// Null until main() stores its own id, before either install path runs, so the crash callback
// finds the id in place.
static Qt::HANDLE s_mainThread = nullptr;

// Given to both install paths. It compares thread ids because the workflow may call it on a thread
// other than the main one.
static int demoCrashCallback(void *)
{
    CCrashHandler *handler = CCrashHandler::GetInstance();
    const bool onMain = QThread::currentThreadId() == s_mainThread;
    // The cast makes the size match %lld, since the width of Qt's size type depends on the
    // platform.
    std::printf("crash callback: on the %s thread, crash pending: %s, files listed so far: %lld\n",
                onMain ? "main" : "other", handler->m_crashPending.load() ? "yes" : "no",
                static_cast<long long>(handler->m_reportFiles.size()));
    const QStringList frames = CJxBacktrace::instance()->stackTrace();
    std::printf("top frames of the crashing thread:\n");
    // Prints at most 12 frames: a trace of 30 stops after #11, one of 5 prints all five, an empty
    // one none.
    for (int i = 0; i < frames.size() && i < 12; ++i)
        std::printf("  #%-2d %s\n", i, qPrintable(frames.at(i)));
    // A process killed by a signal does not flush stdio, so lines still buffered for a pipe or
    // file would be lost.
    std::fflush(stdout);
    return 0;
}

// Not inlined, so the body is not merged into the thread's start code.
__attribute__((noinline)) void demoWorkerThread(JxFaults::Kind kind)
{
    JxFaults::trigger(kind);
}

__attribute__((noinline)) void demoMainThreadCrash(JxFaults::Kind kind)
{
    JxFaults::trigger(kind);
}

// The thread is detached because destroying a joinable std::thread calls std::terminate, which
// would replace the requested fault with an abort.
static void crash(JxFaults::Kind kind, bool onWorker)
{
    if (onWorker)
        std::thread(demoWorkerThread, kind).detach();
    else
        demoMainThreadCrash(kind);
}

// The order matters: the application object first, then the options, the install, and only then a
// crash, from the event loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jxcrashdemo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Crashes on request, to show the crash reporter."));
    parser.addHelpOption();
    const QCommandLineOption signalOption(QStringLiteral("signal"),
        QStringLiteral("Crash at once: bus, fpe, ill, usr1, unhandled, segv or abrt."), QStringLiteral("kind"));
    const QCommandLineOption threadOption(QStringLiteral("thread"),
        QStringLiteral("The thread that crashes: main or worker (default)."), QStringLiteral("thread"),
        QStringLiteral("worker"));
    const QCommandLineOption setupOption(QStringLiteral("setup-for-process"),
        QStringLiteral("Install through GetCrashManager()->SetupForProcess instead of crInstall."));
    const QCommandLineOption uploadOption(QStringLiteral("upload"),
        QStringLiteral("Address of the collection service, without a scheme."), QStringLiteral("address"),
        QStringLiteral("127.0.0.1:8080/crashupload"));
    const QCommandLineOption folderOption(QStringLiteral("report-folder"),
        QStringLiteral("Folder for the report files, ending with a separator."), QStringLiteral("folder"));
    const QCommandLineOption attachOption(QStringLiteral("attach"),
        QStringLiteral("A file of the host's to attach to every report."), QStringLiteral("file"));
    parser.addOptions({signalOption, threadOption, setupOption, uploadOption, folderOption, attachOption});
    // Exits the process itself on --help or an unknown option, so nothing below has been installed
    // in that case.
    parser.process(app);

    s_mainThread = QThread::currentThreadId();
    const QString appName = QStringLiteral("JX Crash Demo");
    const QString mailTo = QStringLiteral("crashes@example.org");
    const QString subject = QStringLiteral("JX Crash Demo crash report");
    // Both branches pass the same name, mail data, folder, address and callback; only the entry
    // point differs. Without --report-folder the folder is an empty string.
    if (parser.isSet(setupOption)) {
        GetCrashManager()->SetupForProcess(appName, QString(), demoCrashCallback, mailTo, subject,
                                           parser.value(uploadOption), nullptr, 0, QString(), QString(),
                                           parser.value(folderOption));
    } else {
        tagCR_INSTALL_INFO info;
        info.appName = appName;
        info.mailTo = mailTo;
        info.mailSubject = subject;
        info.reportFolder = parser.value(folderOption);
        info.uploadAddress = parser.value(uploadOption);
        info.crashCallback = demoCrashCallback;
        crInstall(&info);
    }
    // Most hosts want a report for these too; they are left to the host
    // because a host may have handlers of its own.
    crHandleSegvAndAbort(true);
    if (parser.isSet(attachOption))
        GetCrashManager()->AddFile(parser.value(attachOption), QStringLiteral("Demo Log"));

    // Only the exact word main selects the main thread; any other value, such as Main, crashes on
    // a worker.
    const bool onWorker = parser.value(threadOption) != QLatin1String("main");
    if (parser.isSet(signalOption)) {
        const JxFaults::Kind kind = JxFaults::kindFromName(parser.value(signalOption));
        // An unknown name ends the demo with status 2 before the event loop starts.
        if (kind == JxFaults::None) {
            std::fprintf(stderr, "unknown --signal %s\n", qPrintable(parser.value(signalOption)));
            return 2;
        }
        // A zero timer fires once exec() is running, so the crash comes from the event loop and
        // not from the middle of setup.
        QTimer::singleShot(0, &app, [kind, onWorker] { crash(kind, onWorker); });
        return app.exec();
    }

    QWidget window;
    window.setWindowTitle(appName);
    // The window owns the layout, and addWidget() makes the buttons its children, so they are
    // deleted with it.
    auto *layout = new QVBoxLayout(&window);
    // Seven kinds on two threads give 14 buttons.
    const JxFaults::Kind kinds[] = {JxFaults::Bus, JxFaults::Fpe, JxFaults::Ill, JxFaults::Usr1, JxFaults::Unhandled,
                                  JxFaults::Segv, JxFaults::Abrt};
    for (JxFaults::Kind kind : kinds) {
        for (bool worker : {false, true}) {
            auto *button = new QPushButton(QStringLiteral("%1 on the %2 thread")
                                               .arg(QLatin1String(JxFaults::nameOf(kind)),
                                                    worker ? QStringLiteral("worker") : QStringLiteral("main")));
            // Captured by value, because both loop variables are gone by the time a button is
            // clicked.
            QObject::connect(button, &QPushButton::clicked, [kind, worker] { crash(kind, worker); });
            layout->addWidget(button);
        }
    }
    window.show();
    return app.exec();
}
