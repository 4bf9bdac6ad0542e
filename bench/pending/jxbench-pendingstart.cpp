// SPDX-License-Identifier: MIT
// How much a host's start-up and event loop feel the pending reports of
// earlier crashes when the service never answers: the time from installing
// the library to the first event-loop iteration, and the longest the loop
// stands still in the seconds after, each against a start with no report
// waiting. Each case runs in a child process of its own, several times.
#include <JXCrashRpt/JXCrashRpt.h>
#include "CJxZipWriter_p.h"
#include "JxPendingReports_p.h"
#include "JxReportDelivery_p.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int s_runs = 5;
const int s_watchMs = 3000;

// A loopback port that takes connections into its backlog and never
// accepts nor answers one.
int silentPort(int *fd)
{
    *fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (*fd < 0 || ::bind(*fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(*fd, 64) != 0
        || ::getsockname(*fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool keepReports(const QString &scratch, int count, int archiveBytes)
{
    const QString zip = scratch + QStringLiteral("/report.zip");
    QByteArray content(archiveBytes, Qt::Uninitialized);
    QRandomGenerator random(archiveBytes);
    for (char &c : content)
        c = char(random.bounded(256));
    {
        CJxZipWriter writer(zip, QIODevice::WriteOnly | QIODevice::Truncate);
        writer.addFile(QStringLiteral("crashinfo.xml"), content);
    }
    JxPendingReports store(JxReportDelivery::fallbackFolder());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        JxPendingReport report;
        report.guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        report.agreed = true;
        report.created = now.addSecs(i - count);
        report.nextAttempt = report.created;
        report.attempts = 1;
        if (!store.keep(zip, report))
            return false;
    }
    return true;
}

// One start: prints "first_ms stall_ms".
int child(int argc, char **argv)
{
    const int count = atoi(argv[2]);
    const int archiveBytes = atoi(argv[3]);
    QTemporaryDir scratch;
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    if (!scratch.isValid() || !keepReports(scratch.path(), count, archiveBytes))
        return 1;
    int fd = -1;
    const int port = silentPort(&fd);
    if (port == 0)
        return 1;

    QCoreApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();
    tagCR_INSTALL_INFO info;
    info.appName = QStringLiteral("Bench Host");
    info.uploadAddress = QStringLiteral("127.0.0.1:%1/crashupload").arg(port);
    crInstall(&info);
    double firstMs = -1;
    qint64 lastNs = 0;
    qint64 stallNs = 0;
    QTimer::singleShot(0, [&] {
        firstMs = clock.nsecsElapsed() / 1e6;
        lastNs = clock.nsecsElapsed();
    });
    // A timer that wants to run every millisecond: the gap between two of
    // its runs is how long the loop stood still.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastNs > 0)
            stallNs = std::max(stallNs, now - lastNs);
        lastNs = now;
    });
    tick.start(1);
    QTimer::singleShot(s_watchMs, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("%.3f %.3f\n", firstMs, stallNs / 1e6);
    ::close(fd);
    return 0;
}

struct Figures
{
    double firstMs = -1;
    double stallMs = -1;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

Figures measure(const QString &self, int count, int archiveBytes)
{
    std::vector<double> first, stall;
    for (int run = 0; run < s_runs; ++run) {
        QProcess process;
        process.start(self, {QStringLiteral("--child"), QString::number(count), QString::number(archiveBytes)});
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            continue;
        const QList<QByteArray> parts = process.readAllStandardOutput().trimmed().split(' ');
        if (parts.size() != 2)
            continue;
        first.push_back(parts[0].toDouble());
        stall.push_back(parts[1].toDouble());
    }
    return {median(first), median(stall)};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv);

    const QString self = QString::fromLocal8Bit(argv[0]);
    struct Case
    {
        const char *name;
        int count;
        int archiveBytes;
    };
    const Case cases[] = {{"none waiting (reference)", 0, 0},
                          {"20 waiting, 64 KiB each", 20, 64 * 1024},
                          {"20 waiting, 2.5 MiB each (50 MiB)", 20, 5 * 512 * 1024}};
    std::printf("Start-up with pending reports, service never answers (median of %d starts, %d s watched)\n",
                s_runs, s_watchMs / 1000);
    std::printf("%-36s %8s %14s %8s %16s %8s\n", "case", "reports", "first loop ms", "ratio", "longest stall ms",
                "ratio");
    Figures reference;
    for (const Case &c : cases) {
        const Figures f = measure(self, c.count, c.archiveBytes);
        if (c.count == 0)
            reference = f;
        std::printf("%-36s %8d %14.3f %8.2f %16.3f %8.2f\n", c.name, c.count, f.firstMs,
                    reference.firstMs > 0 ? f.firstMs / reference.firstMs : 0.0, f.stallMs,
                    reference.stallMs > 0 ? f.stallMs / reference.stallMs : 0.0);
    }
    return 0;
}
