// SPDX-License-Identifier: MIT
// A host as an application is built: it installs the reporter, sends
// reports without asking, and crashes in one of five ways, each in a
// function of its own that its report must be grouped by.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {
int *volatile s_nowhere = nullptr;
volatile int s_settings = 0;
}

struct DocumentView
{
    [[gnu::noinline]] static void paintCell(int row) { *s_nowhere = row; }
};

struct IndexWorker
{
    [[gnu::noinline]] static void scanFolder() { *s_nowhere = 7; }
};

struct Settings
{
    [[gnu::noinline]] static void verify()
    {
        if (s_settings == 0)
            std::abort();
    }
};

struct Printer
{
    [[gnu::noinline]] static void start()
    {
        if (s_settings == 0)
            qFatal("no printer left");
    }
};

struct Loader
{
    [[gnu::noinline]] static void open()
    {
        if (s_settings == 0)
            throw std::runtime_error("document model lost");
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString how = args.value(1);

    tagCR_INSTALL_INFO info;
    info.appName = QStringLiteral("Deployed Host");
    info.mailTo = QStringLiteral("crashes@example.org");
    info.uploadAddress = args.value(2);
    crInstall(&info);
    PersistentSettingsService::setUserChoice(1); // sent without asking
    crHandleSegvAndAbort(true);

    if (how == QLatin1String("segv-main"))
        DocumentView::paintCell(3);
    else if (how == QLatin1String("abort"))
        Settings::verify();
    else if (how == QLatin1String("qFatal"))
        Printer::start();
    else if (how == QLatin1String("throw"))
        Loader::open();
    else if (how == QLatin1String("segv-worker"))
        QTimer::singleShot(0, [] { std::thread(IndexWorker::scanFolder).detach(); });
    else
        return 2;
    return app.exec();
}
