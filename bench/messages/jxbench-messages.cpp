// SPDX-License-Identifier: MIT
// What keeping the last Qt messages costs a host: a qDebug line with the
// log on, against the same line with the log off and with no log at all;
// and a breadcrumb against the floor of copying its bytes. Every side runs
// in a child process of its own, the sides alternating round by round.
// Then the time to walk every thread of a 40-thread process from outside,
// against eu-stack doing the same, alternated too.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "JxMessageLog_p.h"
#include "JxThreadUnwinder_p.h"
#include "crMessageLog.h"

namespace {

const int s_rounds = 9;
const int s_lines = 200000;
const int s_breadcrumbs = 2000000;

struct Side
{
    const char *name;
    const char *mode;
    const char *reference; // the mode this side is compared with
    const char *unit;
    int count;
};

const Side s_sides[] = {
    {"qDebug line, no message log", "plain", "plain", "ns/line", s_lines},
    {"qDebug line, log installed, off", "off", "plain", "ns/line", s_lines},
    {"qDebug line, log on (200)", "on", "plain", "ns/line", s_lines},
    {"copy of a breadcrumb's bytes (floor)", "copy", "copy", "ns/call", s_breadcrumbs},
    {"crAddBreadcrumb", "breadcrumb", "copy", "ns/call", s_breadcrumbs},
};

char s_sink[1024];
std::atomic<unsigned> s_sinkIndex{0};

// One round of one side, in this process; nanoseconds per operation.
double round(const QByteArray &mode, int count)
{
    // The default handler writes to stderr: to /dev/null here, as a GUI
    // host's stderr often goes nowhere, so the write is cheap and ours shows.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    if (mode != "plain" && mode != "copy")
        JxMessageLog::install();
    if (mode == "off")
        crSetMessageLogSize(0);
    const char *text = "opened document 42 of the session";
    QElapsedTimer timer;
    timer.start();
    if (mode == "copy") {
        for (int i = 0; i < count; ++i) {
            const unsigned at = s_sinkIndex.fetch_add(1, std::memory_order_relaxed) & 7;
            std::memcpy(s_sink + at * 64, text, std::strlen(text));
        }
    } else if (mode == "breadcrumb") {
        for (int i = 0; i < count; ++i)
            crAddBreadcrumb("ui", text);
    } else {
        for (int i = 0; i < count; ++i)
            qDebug("%s, line %d", text, i);
    }
    return double(timer.nsecsElapsed()) / count;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

#ifdef JX_THREADS_HOST_PATH
// Walks the 40 threads (and the main one) with names and lines, as the
// crash log gets them, against eu-stack printing the same with names.
void unwindThreads()
{
    QProcess host;
    host.start(QStringLiteral(JX_THREADS_HOST_PATH), {QStringLiteral("40")});
    if (!host.waitForReadyRead(10000)) {
        std::printf("the threads host did not start\n");
        return;
    }
    const qint64 pid = host.processId();
    QList<double> ours, theirs;
    int threads = 0;
    for (int r = 0; r < s_rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        bool cut = false;
        const QList<JxUnwoundThread> walked = JxThreadUnwinder::unwind(pid, pid, {}, &cut);
        QString xml;
        JxThreadUnwinder::appendThreads(xml, pid, walked, cut);
        ours << timer.nsecsElapsed() / 1e6;
        threads = int(walked.size());

        timer.restart();
        QProcess stack;
        stack.start(QStringLiteral("eu-stack"), {QStringLiteral("-s"), QStringLiteral("-p"), QString::number(pid)});
        stack.waitForFinished(30000);
        theirs << timer.nsecsElapsed() / 1e6;
    }
    host.closeWriteChannel();
    host.waitForFinished(10000);
    std::printf("\nEvery thread of a process walked from outside, with functions and lines (%d rounds, alternated)\n",
                s_rounds);
    std::printf("%-38s %10s %8s %9s %9s %9s %8s\n", "measured", "threads", "unit", "median", "fastest", "slowest",
                "ratio");
    const double reference = median(theirs);
    for (const auto &[name, v] : {std::pair<const char *, QList<double>>{"eu-stack -s -p (reference)", theirs},
                                  std::pair<const char *, QList<double>>{"the crash log's Threads", ours}})
        std::printf("%-38s %10d %8s %9.1f %9.1f %9.1f %8.2f\n", name, threads, "ms", median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                    median(v) / reference);
    std::printf("target: the crash log's Threads under 100 ms\n");
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--round")) {
        std::printf("%.3f\n", round(args[2].toLatin1(), args[3].toInt()));
        return 0;
    }

    QMap<QByteArray, QList<double>> results;
    for (int r = 0; r < s_rounds; ++r) {
        // Each round starts the sides in another order.
        const int n = int(std::size(s_sides));
        for (int i = 0; i < n; ++i) {
            const Side &side = s_sides[(i + r) % n];
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--round"), QString::fromLatin1(side.mode), QString::number(side.count)});
            if (!child.waitForFinished(120000) || child.exitCode() != 0) {
                std::fprintf(stderr, "round of %s failed\n", side.mode);
                return 1;
            }
            results[side.mode] << child.readAllStandardOutput().trimmed().toDouble();
        }
    }

    std::printf("Message log cost (%d rounds, sides alternated, each in a process of its own)\n", s_rounds);
    std::printf("%-38s %10s %8s %9s %9s %9s %8s\n", "measured", "input", "unit", "median", "fastest", "slowest",
                "ratio");
    for (const Side &side : s_sides) {
        const QList<double> &v = results[side.mode];
        const double m = median(v);
        std::printf("%-38s %10d %8s %9.1f %9.1f %9.1f %8.2f\n", side.name, side.count, side.unit, m,
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                    m / median(results[side.reference]));
    }
    std::printf("targets: log on at most 1.20 of no log; a breadcrumb under 100 ns\n");
#ifdef JX_THREADS_HOST_PATH
    unwindThreads();
#endif
    return 0;
}
