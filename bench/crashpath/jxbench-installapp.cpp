// SPDX-License-Identifier: MIT
// The bare application with the library installed before its event loop
// turns: against the bare one, what loading and installing the library
// adds to a start. The installation's own time goes to the file named
// first, in microseconds.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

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
    if (argc > 1) {
        QFile out(QString::fromLocal8Bit(argv[1]));
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray::number(us));
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
