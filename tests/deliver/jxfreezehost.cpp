// SPDX-License-Identifier: MIT
// A host for the freeze and run-end tests: installs with the options its
// command line names, then freezes, stays responsive, crashes or grows as
// asked, and prints what it was told (pid=, loop=) on its standard output.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "JxRefuseTracing.h"

namespace {

long long monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int option(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

} // namespace

// Exported, so that the reports name it. It spins rather than sleeps, and
// reads the clock seldom: the frozen main thread is in this function, not
// in the C library.
extern "C++" __attribute__((noinline, visibility("default"))) void jxFreezeHostBlock(int milliseconds)
{
    const long long until = milliseconds < 0 ? -1 : monotonicMs() + milliseconds;
    volatile unsigned spins = 0;
    do {
        for (unsigned i = 0; i < (1u << 22); ++i)
            spins = spins + 1;
    } while (until < 0 || monotonicMs() < until);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("jxfreezehost"));
    app.setApplicationVersion(QStringLiteral("4.2.1"));
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--record-runs")))
        crRecordRunEnds(true);
    tagCR_INSTALL_INFO info;
    const qsizetype upload = args.indexOf(QStringLiteral("--upload"));
    info.uploadAddress = upload >= 0 && upload + 1 < args.size() ? args[upload + 1] : QStringLiteral("127.0.0.1:9/crashupload");
    crInstall(&info);
    std::printf("pid=%d\nloop=%d\n", int(getpid()), crGetCrashLoopCount());
    std::fflush(stdout);
    for (int i = 0; i < option(args, QStringLiteral("--breadcrumbs"), 0); ++i)
        crAddBreadcrumb("test", QByteArray("step ").append(QByteArray::number(i)).constData());
    if (args.contains(QStringLiteral("--refuse-tracing")) && !jxRefuseTracing())
        return 4;
    const int threshold = option(args, QStringLiteral("--freeze-threshold"), 0);
    if (threshold > 0 && crReportFreezes(threshold) != 0)
        return 3;

    const int blockMs = option(args, QStringLiteral("--block-ms"), 0);
    const int runMs = option(args, QStringLiteral("--run-ms"), 1000);
    QTimer::singleShot(300, [&] {
        if (args.contains(QStringLiteral("--crash")))
            raise(SIGBUS);
        // The C library aborts, the heap in doubt: the crash helper reports.
        if (args.contains(QStringLiteral("--double-free"))) {
            crHandleSegvAndAbort(true);
            char *volatile block = static_cast<char *>(std::malloc(32));
            std::free(block);
            std::free(block);
        }
        if (args.contains(QStringLiteral("--grow"))) {
            // Until the out-of-memory killer comes; each page touched.
            std::vector<char *> chunks;
            for (;;) {
                char *chunk = new char[4 << 20];
                std::memset(chunk, 1, 4 << 20);
                chunks.push_back(chunk);
                usleep(20000);
            }
        }
        if (blockMs != 0)
            jxFreezeHostBlock(blockMs);
        QTimer::singleShot(runMs, &app, &QCoreApplication::quit);
    });
    return app.exec();
}
