// SPDX-License-Identifier: MIT
// The bare application with the library installed before its event loop
// turns: against the bare one, what loading and installing the library
// adds to a start. The installation's own time goes to the file named
// first, in microseconds. With --walker, it waits instead for the thread
// walker the installation starts to wait in turn, and adds to the file its
// time from the installation to then, its processor time (both in
// microseconds) and the resident memory of its own (KiB).
#include <JXCrashRpt/JXCrashRpt.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstring>
#include <unistd.h>

#include "JxParkedWalker.h"

namespace {

// Processor time in microseconds and the resident KiB of a process's own
// (anonymous) memory: its files' pages are the page cache's, shared.
QByteArray costOf(pid_t pid)
{
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!schedstat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return {};
    const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong();
    QByteArray own;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            own = line.mid(8).trimmed().split(' ').value(0);
    return QByteArray::number(ns / 1000) + ' ' + own;
}

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QElapsedTimer timer;
    timer.start();
    tagCR_INSTALL_INFO info;
    info.appName = QStringLiteral("Bench");
    info.mailTo = QStringLiteral("crashes@example.org");
    info.uploadAddress = QStringLiteral("127.0.0.1:9/crashupload");
    crInstall(&info);
    const qint64 us = timer.nsecsElapsed() / 1000;
    QByteArray figures = QByteArray::number(us);
    if (argc > 2 && std::strcmp(argv[2], "--walker") == 0) {
        const pid_t walker = jxParkedWalker(5000);
        const qint64 readyUs = timer.nsecsElapsed() / 1000 - us;
        figures += walker > 0 ? ' ' + QByteArray::number(readyUs) + ' ' + costOf(walker) : QByteArray();
    }
    if (argc > 1) {
        QFile out(QString::fromLocal8Bit(argv[1]));
        if (out.open(QIODevice::WriteOnly))
            out.write(figures);
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
