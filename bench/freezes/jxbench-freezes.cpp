// SPDX-License-Identifier: MIT
// What watching for freezes costs a busy application: the main thread's
// event-loop latency (a 1 ms timer's lateness, its 99th percentile) and the
// process's CPU, with the watch (and the run record) on against off, each
// round in a process of its own, sides alternated. Then the capture's pause:
// the longest a worker thread of a frozen application stands still while
// every thread's stack is taken, against the same freeze unwatched.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <thread>

namespace {

constexpr int s_rounds = 5;
constexpr int s_seconds = 3;

qint64 nowUs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

double cpuMs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Some work on every tick, as a busy application's main thread has.
void work(int us)
{
    const qint64 until = nowUs() + us;
    while (nowUs() < until) {
    }
}

void install(bool watched, int thresholdMs)
{
    if (watched)
        crRecordRunEnds(true);
    tagCR_INSTALL_INFO info;
    crInstall(&info);
    if (watched)
        crReportFreezes(thresholdMs);
}

// One round of the busy side: "p99_us cpu_percent".
int busyRound(bool watched)
{
    install(watched, 1000);
    QList<qint64> late;
    late.reserve(s_seconds * 1000);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    qint64 expected = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = nowUs();
        if (expected)
            late.append(std::max<qint64>(0, now - expected));
        expected = now + 1000;
        work(300);
    });
    const double cpuBefore = cpuMs();
    QElapsedTimer wall;
    wall.start();
    tick.start();
    QTimer::singleShot(s_seconds * 1000, qApp, &QCoreApplication::quit);
    qApp->exec();
    const double cpu = cpuMs() - cpuBefore;
    std::sort(late.begin(), late.end());
    const qint64 p99 = late.isEmpty() ? 0 : late[qsizetype(late.size() * 0.99)];
    std::printf("%lld %.3f\n", (long long)p99, 100.0 * cpu / double(wall.elapsed()));
    return 0;
}

// One round of the freeze side: the longest gap a worker saw, in ms.
int freezeRound(bool watched)
{
    install(watched, 200);
    std::atomic<bool> stop{false};
    std::atomic<qint64> longest{0};
    std::thread worker([&] {
        qint64 last = nowUs();
        while (!stop.load()) {
            const qint64 now = nowUs();
            longest.store(std::max(longest.load(), now - last));
            last = now;
        }
    });
    QTimer::singleShot(100, [] { work(1500 * 1000); });
    QTimer::singleShot(2000, qApp, &QCoreApplication::quit);
    qApp->exec();
    stop.store(true);
    worker.join();
    std::printf("%.3f\n", longest.load() / 1000.0);
    return 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

QList<double> runRound(const QString &mode, bool watched, const QString &root)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A world of its own: the reports and run files go there.
    env.insert(QStringLiteral("TMPDIR"), root);
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {mode, watched ? QStringLiteral("on") : QStringLiteral("off")});
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
        std::fprintf(stderr, "round %s %s failed\n", qPrintable(mode), watched ? "on" : "off");
        return {};
    }
    QList<double> values;
    for (const QByteArray &field : child.readAllStandardOutput().simplified().split(' '))
        values.append(field.toDouble());
    return values;
}

void row(const char *name, const char *input, const char *unit, const QList<double> &v, double reference)
{
    const double m = median(v);
    std::printf("%-40s %10s %6s %9.3f %9.3f %9.3f %8.2f\n", name, input, unit, m,
                v.isEmpty() ? 0 : *std::min_element(v.begin(), v.end()),
                v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end()), reference > 0 ? m / reference : 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3) {
        const bool watched = args[2] == QLatin1String("on");
        return args[1] == QLatin1String("busy") ? busyRound(watched) : freezeRound(watched);
    }
    QTemporaryDir root;
    QList<double> latency[2], cpu[2], pause[2];
    for (int r = 0; r < s_rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            // Which side goes first changes every round.
            const bool watched = r % 2 == 0 ? side == 1 : side == 0;
            const QList<double> busy = runRound(QStringLiteral("busy"), watched, root.path());
            if (busy.size() == 2) {
                latency[watched].append(busy[0] / 1000.0);
                cpu[watched].append(busy[1]);
            }
            const QList<double> frozen = runRound(QStringLiteral("freeze"), watched, root.path());
            if (frozen.size() == 1)
                pause[watched].append(frozen[0]);
        }
    }
    std::printf("Freeze watch on a busy main thread (1 ms timer, 0.3 ms of work a tick, %d s a round, %d rounds, "
                "sides alternated, each round a process of its own)\n",
                s_seconds, s_rounds);
    std::printf("%-40s %10s %6s %9s %9s %9s %8s\n", "measured", "input", "unit", "median", "fastest", "slowest", "ratio");
    row("loop lateness p99, watch off", "3000 ticks", "ms", latency[0], median(latency[0]));
    row("loop lateness p99, watch on (1 s)", "3000 ticks", "ms", latency[1], median(latency[0]));
    row("process CPU, watch off", "3 s", "%", cpu[0], median(cpu[0]));
    row("process CPU, watch on (1 s)", "3 s", "%", cpu[1], median(cpu[0]));
    row("longest worker stall, freeze unwatched", "1.5 s", "ms", pause[0], median(pause[0]));
    row("longest worker stall, freeze captured", "1.5 s", "ms", pause[1], median(pause[0]));
    std::printf("targets: watch on adds at most 1 %% CPU and 1 ms to the p99 lateness; the stall is the capture's pause\n");
    return 0;
}
