// SPDX-License-Identifier: MIT
// A host that ends in what Qt or the C++ runtime says before the abort: a
// fatal message, a failed assert, an exception nothing caught, on the main
// thread or another; or in a plain fault. Before it, Qt messages and
// breadcrumbs from several threads, for the report's message log.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QApplication>
#include <QTimer>
#include <stdexcept>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
volatile int s_documents = 0;
int *volatile s_nowhere = nullptr;

[[gnu::noinline]] void faultInDocument()
{
    *s_nowhere = 42;
}

void end(const QString &how)
{
    if (how == QLatin1String("qFatal"))
        qFatal("document model lost");
    if (how == QLatin1String("Q_ASSERT"))
        Q_ASSERT(s_documents > 0);
    if (how == QLatin1String("throw"))
        throw std::runtime_error("document model lost");
    if (how == QLatin1String("segv"))
        faultInDocument();
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString how = args.value(1);
    const QString where = args.value(2);

    tagCR_INSTALL_INFO info;
    info.appName = QStringLiteral("Message Host");
    info.mailTo = QStringLiteral("crashes@example.org");
    info.uploadAddress = QStringLiteral("127.0.0.1:9/crashupload");
    crInstall(&info);
    PersistentSettingsService::setUserChoice(1); // no dialog
    crHandleSegvAndAbort(true);
    // The main thread joins the worker that crashes and never takes the
    // workflow: the report is made without it, soon.
    crSetWorkflowStartTimeout(300);

    qWarning("opening the document");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
                crAddBreadcrumb("worker", QByteArray("thread " + QByteArray::number(t) + " step " + QByteArray::number(i)).constData());
        });
    for (std::thread &writer : writers)
        writer.join();

    // Named threads that wait, for the crash log's Threads.
    std::vector<std::thread> waiting;
    if (args.contains(QStringLiteral("--threads"))) {
        for (int i = 0; i < 40; ++i) {
            waiting.emplace_back([] {
                for (;;)
                    pause();
            });
            char name[16];
            std::snprintf(name, sizeof name, "worker-%02d", i % 100);
            pthread_setname_np(waiting.back().native_handle(), name);
        }
        for (std::thread &t : waiting)
            t.detach();
    }

    if (where == QLatin1String("worker")) {
        std::thread([how] { end(how); }).join();
    } else if (where == QLatin1String("worker-loop")) {
        // The main thread runs its event loop and takes the workflow.
        std::thread([how] {
            pthread_setname_np(pthread_self(), "crashing");
            end(how);
        }).detach();
        return app.exec();
    } else if (where == QLatin1String("slot")) {
        QTimer::singleShot(0, &app, [how] { end(how); });
        return app.exec();
    } else {
        end(how);
    }
    return 3;
}
