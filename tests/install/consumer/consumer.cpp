// SPDX-License-Identifier: MIT
// A host built against the library as a package or as a subproject.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <thread>

// Installs the crash handler in a small GUI host, then calls raiseSignalOnUnhandledException on a
// second thread, so that the line the callback prints tells which thread it ran on. main stores
// its own thread id in s_main before crInstall takes the callback, because the callback compares
// against it.
static Qt::HANDLE s_main;

static int callback(void *)
{
    std::printf("consumer callback on the %s thread\n", QThread::currentThreadId() == s_main ? "main" : "other");
    // Put out at once: a process that ends by a signal does not flush stdio.
    std::fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    s_main = QThread::currentThreadId();
    std::printf("version: %s %d.%d.%d\n", JXCRASHRPT_VERSION_STRING, JXCRASHRPT_VERSION_MAJOR,
                JXCRASHRPT_VERSION_MINOR, JXCRASHRPT_VERSION_PATCH);
    static_assert(JXCRASHRPT_VERSION >= JXCRASHRPT_VERSION_CHECK(1, 0, 0), "the version macros compare");
    // The embedded translations, found without a path.
    std::printf("translator installed: %s\n", crInstallTranslator(QLocale(QLocale::German)) ? "yes" : "no");
    PersistentSettingsService::setUserChoice(1);
    tagCR_INSTALL_INFO info;
    info.appName = QStringLiteral("Consumer");
    info.uploadAddress = QStringLiteral("127.0.0.1:9/crashupload");
    info.crashCallback = callback;
    crInstall(&info);
    // The zero timer fires once exec runs the event loop, so the main thread is serving events
    // when the other thread raises.
    QTimer::singleShot(0, [] { std::thread([] { CCrashHandler::raiseSignalOnUnhandledException(); }).detach(); });
    return app.exec();
}
